// Tunnel links: probes, receipt bitmaps, heartbeats, the silence rule and link preference.
#include "qmx_net/src/mlt/mlt_link.h"
#include "tests/qmx_net/mlt/tunnel_fabric.h"

#include <gtest/gtest.h>

namespace
{
using jxq::MLT_Link;
using jxq::MLT_Packet;
using mlt_test::TunnelFabric;

// A link toward a port where nobody listens: it sends, nothing answers.
const jxq::NetworkAddress NOBODY = fabric::Endpoint("10.9.0.9", 6000);

struct Captured
{
    bool connection_data;
    uint8_t body_flags;
    uint32_t probe_serial;
};
// The datagrams A sent, deciphered.
std::vector<Captured> Capture(TunnelFabric& f, std::function<void()> act)
{
    std::vector<Captured> out;
    f.net.tap = [&](const fabric::Host& from, const fabric::Host&, const uint8_t* data, uint32_t len)
    {
        if(&from != &f.a || len == 0 || data[0] != MLT_Packet::KIND)
            return;
        jxq::MLT_IncomingPacketParser p(data, uint16_t(len));
        if(p.ParseBody(mlt_test::TestKey()))
            out.push_back({p.HasConnectionData(), p.GetPlainHeader()->flags,
                           p.GetQosData() ? p.GetQosData()->probeSerial : 0u});
    };
    act();
    f.net.tap = nullptr;
    return out;
}

TEST(MltLink, FirstPacketIsATimedProbeWithConnectionData)
{
    TunnelFabric f(11);
    ASSERT_TRUE(f.start_ok);
    auto sent = Capture(f, [&] { f.ta->CreateLinkAndSendHandshake(NOBODY, nullptr); });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].connection_data);
    EXPECT_EQ(sent[0].body_flags, MLT_Packet::BODY_QOS | MLT_Packet::BODY_HEARTBEAT_REPLY_WANTED);
    EXPECT_EQ(sent[0].probe_serial, 0u);
    auto link = f.ta->FindLink(NOBODY);
    ASSERT_TRUE(link);
    os::CriticalSection::Holder hold(f.ta->GetLock());
    EXPECT_EQ(link->GetTimedProbeCount(), 1u);
    EXPECT_EQ(link->GetNextProbeSerial(), 1u);

    // The peer's block acknowledging probe 0 gives the latency and retires the probe.
    f.net.Clock().Advance(37);
    MLT_Packet::PKT_LINK_QOS_DATA ack{MLT_Packet::UNKNOWN_ID, 0, 1};
    link->_UpdateQoS(&ack);
    EXPECT_EQ(link->GetLatency(), 37);
    EXPECT_EQ(link->GetTimedProbeCount(), 0u);
    EXPECT_EQ(link->GetOwnReceiptBitmap(), 1u);
}

TEST(MltLink, ReceiptBitmapsUnderLateRepeatedAndFarAheadSerials)
{
    TunnelFabric f(12);
    ASSERT_TRUE(f.start_ok);
    f.ta->CreateLinkAndSendHandshake(NOBODY, nullptr);
    auto link = f.ta->FindLink(NOBODY);
    os::CriticalSection::Holder hold(f.ta->GetLock());
    auto probe = [&](uint32_t serial)
    {
        MLT_Packet::PKT_LINK_QOS_DATA q{serial, MLT_Packet::UNKNOWN_ID, 0};
        link->_UpdateQoS(&q);
    };
    probe(10);
    EXPECT_EQ(link->GetHighestPeerSerial(), 10u);
    EXPECT_EQ(link->GetPeerReceiptBitmap(), 1u);
    uint32_t sent = link->GetPacketsSent();
    probe(100); // receipt 10 would leave the window unreported: a bare packet reports it first
    EXPECT_EQ(link->GetPacketsSent(), sent + 1);
    EXPECT_EQ(link->GetHighestPeerSerial(), 100u);
    EXPECT_EQ(link->GetPeerReceiptBitmap(), 1u);
    EXPECT_EQ(link->GetUnreportedReceipts(), 1u);

    probe(98); // late, inside the window
    EXPECT_EQ(link->GetPeerReceiptBitmap(), 0b101u);
    EXPECT_EQ(link->GetUnreportedReceipts(), 0b101u);
    link->SendPacket(nullptr, 0, false, false); // reports them
    EXPECT_EQ(link->GetUnreportedReceipts(), 0u);
    probe(98); // repeated: nothing new to report
    probe(100);
    EXPECT_EQ(link->GetUnreportedReceipts(), 0u);
    probe(30); // older than 63 behind: ignored
    EXPECT_EQ(link->GetPeerReceiptBitmap(), 0b101u);

    sent = link->GetPacketsSent();
    probe(170); // 70 ahead with nothing unreported: no bare packet, only the new bit
    EXPECT_EQ(link->GetPacketsSent(), sent);
    EXPECT_EQ(link->GetPeerReceiptBitmap(), 1u);
    probe(171);
    EXPECT_EQ(link->GetPeerReceiptBitmap(), 0b11u);

    // A reported highest serial beyond our probes leaves the own bitmap alone.
    uint64_t own = link->GetOwnReceiptBitmap();
    MLT_Packet::PKT_LINK_QOS_DATA beyond{MLT_Packet::UNKNOWN_ID, 0xFFFFFFF0u, ~0ull};
    link->_UpdateQoS(&beyond);
    EXPECT_EQ(link->GetOwnReceiptBitmap(), own);
}

// A link that never connects keeps probing every second, but keeps only 10 unacknowledged probes.
TEST(MltLink, NeverConnectedLinkKeepsAtMostTenTimedProbes)
{
    TunnelFabric f(13);
    ASSERT_TRUE(f.start_ok);
    f.ta->CreateLinkAndSendHandshake(NOBODY, nullptr);
    f.net.Run(30000);
    auto link = f.ta->FindLink(NOBODY);
    os::CriticalSection::Holder hold(f.ta->GetLock());
    EXPECT_GE(link->GetNextProbeSerial(), 25u);
    EXPECT_LE(link->GetTimedProbeCount(), MLT_Link::TIMED_PROBES_KEPT);
    EXPECT_FALSE(link->IsConnected());
}

// Connected and idle, a link sends a timed probe every 5 s and stays connected.
TEST(MltLink, HeartbeatsKeepAnIdleLinkConnected)
{
    TunnelFabric f(14);
    ASSERT_TRUE(f.start_ok);
    ASSERT_TRUE(f.ConnectDirect());
    auto link = f.ta->FindLink(TunnelFabric::B());
    uint32_t before;
    {
        os::CriticalSection::Holder hold(f.ta->GetLock());
        before = link->GetNextProbeSerial();
    }
    f.net.Run(60000);
    os::CriticalSection::Holder hold(f.ta->GetLock());
    EXPECT_TRUE(link->IsConnected());
    uint32_t probes = link->GetNextProbeSerial() - before;
    // One heartbeat per 5 s, and one per access-points packet of the peer, whose handshakes to
    // the endpoints it names carry a probe too.
    EXPECT_GE(probes, 10u);
    EXPECT_LE(probes, 26u);
    EXPECT_EQ(f.ea.CountPrefix("link-"), 0u);
}

TEST(MltLink, SilenceOfMoreThanTenSecondsLosesTheLink)
{
    TunnelFabric f(15);
    ASSERT_TRUE(f.start_ok);
    ASSERT_TRUE(f.ConnectDirect());
    auto link = f.ta->FindLink(TunnelFabric::B());
    os::CriticalSection::Holder hold(f.ta->GetLock());
    uint64_t last = std::max(link->GetLastReceiveTime(), uint64_t(0));
    f.net.Clock().Advance(int64_t(last + 10000 - f.ta->_Now()));
    link->OnTick(0, 0);
    EXPECT_TRUE(link->IsConnected()) << "10000 ms";
    f.net.Clock().Advance(1);
    link->OnTick(0, 0);
    EXPECT_FALSE(link->IsConnected()) << "10001 ms";
    EXPECT_EQ(f.ea.Count("link- 10.0.1.2:5000"), 1u);
    EXPECT_EQ(f.ea.Count("disconnected"), 1u);
}

// A direct link wins over a relayed one whatever the latencies; then the smaller latency wins.
TEST(MltLink, PreferenceDirectFirstThenLatency)
{
    TunnelFabric f(16);
    ASSERT_TRUE(f.start_ok);
    f.net.Link(f.a, f.b).delay_ms = f.net.Link(f.b, f.a).delay_ms = 150;
    ASSERT_TRUE(f.ta->CreateLinkAndSendHandshake(TunnelFabric::B(), nullptr));
    jxq::NetworkAddress relay = TunnelFabric::R();
    ASSERT_TRUE(f.ta->CreateLinkAndSendHandshake(TunnelFabric::B(), &relay));
    f.net.Run(3000);
    auto direct = f.ta->FindLink(TunnelFabric::B()), relayed = f.ta->FindLink(relay);
    ASSERT_TRUE(direct && relayed);
    os::CriticalSection::Holder hold(f.ta->GetLock());
    ASSERT_TRUE(direct->IsConnected() && relayed->IsConnected());
    EXPECT_GE(direct->GetLatency(), 300);
    EXPECT_LT(relayed->GetLatency(), 50);
    EXPECT_EQ(f.ea.Count("link+ 10.0.1.2:5000 via 10.0.1.9:5000"), 1u);
    EXPECT_TRUE(jxq::PreferLinkA(direct, relayed));
    EXPECT_FALSE(jxq::PreferLinkA(relayed, direct));
    EXPECT_FALSE(jxq::PreferLinkA(direct, direct)); // equal latency: neither
    EXPECT_FALSE(jxq::PreferLinkA(nullptr, direct));
    EXPECT_TRUE(jxq::PreferLinkA(relayed, nullptr));
    auto slow = std::make_shared<MLT_Link>(TunnelFabric::B(), &relay, f.ta.get(), 99);
    EXPECT_TRUE(jxq::PreferLinkA(relayed, slow)); // measured beats unmeasured
}
} // namespace
