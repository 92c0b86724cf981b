// Two tunnel ends on the datagram fabric: handshake, life cycle, links and their backups.
#include "tests/qmx_net/mlt/bulk_source.h"
#include "tests/qmx_net/mlt/tunnel_fabric.h"

#include <gtest/gtest.h>

namespace
{
using jxq::MLT_Tunnel;
using mlt_test::TunnelFabric;

TEST(MltTunnelFabric, ThreePacketHandshakeConnectsBothEnds)
{
    TunnelFabric f(1);
    ASSERT_TRUE(f.start_ok);
    ASSERT_TRUE(f.ta->CreateLinkAndSendHandshake(TunnelFabric::B(), nullptr));
    f.net.Deliver(10); // no tick runs: only the handshake's own packets
    EXPECT_EQ(f.ta->GetState(), MLT_Tunnel::STATE_CONNECTED);
    EXPECT_EQ(f.tb->GetState(), MLT_Tunnel::STATE_CONNECTED);
    EXPECT_EQ(f.net.Counters(f.a, f.b).sent, 2u);
    EXPECT_EQ(f.net.Counters(f.b, f.a).sent, 1u);
    EXPECT_EQ(f.ea.Lines(), (std::vector<std::string>{"link+ 10.0.1.2:5000", "connected"}));
    EXPECT_EQ(f.eb.Lines(), (std::vector<std::string>{"link+ 10.0.1.1:5000", "connected"}));
    EXPECT_EQ(f.ta->GetPeerTunnelId(), 7u);
    EXPECT_EQ(f.tb->GetPeerTunnelId(), 3u);
}

TEST(MltTunnelFabric, BulkTransferUnderLossDelayDuplicationAndReordering)
{
    mlt_test::BulkSource source(20000, 1000);
    TunnelFabric f(2);
    ASSERT_TRUE(f.start_ok);
    ASSERT_TRUE(f.ConnectDirect());
    f.net.tracing = false;
    fabric::LinkSettings bad;
    bad.delay_ms = 10, bad.jitter_ms = 5, bad.loss = 0.02, bad.duplicate = 0.02, bad.reorder = 0.05;
    f.net.Link(f.a, f.b) = bad;
    f.net.Link(f.b, f.a) = bad;
    {
        os::CriticalSection::Holder hold(f.ta->GetLock());
        f.ta->_SetQueuedDataSource(&source);
        f.ta->_SendQueuedData();
    }
    for(int i = 0; i < 12000; i++)
    {
        f.net.Run(100);
        os::CriticalSection::Holder hold(f.ta->GetLock());
        if(source.Done())
            break;
    }
    os::CriticalSection::Holder hold(f.ta->GetLock());
    EXPECT_TRUE(source.Done()) << source.acks << " acks, " << source.losses << " losses";
    EXPECT_EQ(source.NotOnce(), 0u);
    EXPECT_EQ(source.sends, source.acks + source.losses + f.ta->GetInFlight());
    EXPECT_EQ(f.ta->GetState(), MLT_Tunnel::STATE_CONNECTED);
    std::printf("bulk: %llu sends, %llu losses, %u window, %u srtt, %lld ms\n",
                (unsigned long long)source.sends, (unsigned long long)source.losses,
                f.ta->GetCongestionWindow(), f.ta->GetSmoothedRtt(), (long long)f.net.Clock().Elapsed());
    f.ta->_SetQueuedDataSource(nullptr);
}
} // namespace
