// The reliable transport: serials and send records, BatchAck both ways, settling, RTT and the
// congestion window.
#include "tests/qmx_net/mlt/bulk_source.h"
#include "tests/qmx_net/mlt/tunnel_fabric.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
using jxq::MLT_Packet;
using jxq::MLT_Tunnel;
using mlt_test::TunnelFabric;

std::vector<uint8_t> Reliable(uint32_t size = 20)
{
    std::vector<uint8_t> d(size, 0);
    d[8] = MLT_Packet::TDT_UNDEFINED;
    return d;
}

// Data as the peer sends it: a type-5 packet with the given serial and ack.
std::vector<uint8_t> Incoming(uint32_t serial, uint32_t ack = 0)
{
    std::vector<uint8_t> d = Reliable();
    std::memcpy(d.data(), &serial, 4);
    std::memcpy(d.data() + 4, &ack, 4);
    return d;
}

// A connected pair whose acknowledgements no longer reach A, once the access points both sent
// are settled.
bool ConnectThenCutAcks(TunnelFabric& f)
{
    if(!f.start_ok || !f.ConnectDirect())
        return false;
    f.net.Run(500);
    f.net.Partition(f.b, f.a, false);
    return true;
}

void Feed(MLT_Tunnel& tunnel, mlt_test::BulkSource& source)
{
    tunnel._SetQueuedDataSource(&source);
    tunnel._SendQueuedData();
}

struct Locked
{
    explicit Locked(const std::shared_ptr<MLT_Tunnel>& t) : hold(t->GetLock()), tunnel(*t) {}
    os::CriticalSection::Holder hold;
    MLT_Tunnel& tunnel;
};

TEST(MltTransport, FailedSendSpendsNoSerial)
{
    TunnelFabric f(31);
    ASSERT_TRUE(f.start_ok);
    Locked t(f.ta);
    auto data = Reliable();
    EXPECT_FALSE(t.tunnel._SendTunnelData(data.data(), uint16_t(data.size()), true, false, 256, 0));
    EXPECT_FALSE(t.tunnel._SendTunnelData(data.data(), uint16_t(data.size()), true, true, 256, 0));
    EXPECT_EQ(t.tunnel.GetNextSerial(), 0u);
    EXPECT_EQ(t.tunnel.GetInFlight(), 0u);
}

// With 10240 packets unsettled a further reliable send waits instead of overwriting the record
// of serial 0, which still settles when its acknowledgement comes.
TEST(MltTransport, FullSendWindowRefusesInsteadOfReusingARecord)
{
    mlt_test::BulkSource source(0, 20);
    TunnelFabric f(32);
    ASSERT_TRUE(f.start_ok);
    ASSERT_TRUE(f.ConnectDirect());
    f.net.Run(500); // the access points the tunnels sent are settled
    f.net.Run(500);
    f.net.Partition(f.b, f.a, false); // no acknowledgement comes back
    uint32_t base;
    {
        Locked t(f.ta);
        base = t.tunnel.GetWindowBase();
        ASSERT_EQ(t.tunnel.GetNextSerial(), base);
        t.tunnel._SetQueuedDataSource(&source);
        auto data = Reliable();
        for(uint32_t i = 0; i < MLT_Tunnel::WINDOW_SLOTS; i++)
            ASSERT_TRUE(t.tunnel._SendTunnelData(data.data(), uint16_t(data.size()), true, false, 256, i))
                << i;
        EXPECT_FALSE(t.tunnel._SendTunnelData(data.data(), uint16_t(data.size()), true, false, 256, 99999));
        EXPECT_EQ(t.tunnel.GetNextSerial(), base + MLT_Tunnel::WINDOW_SLOTS);
        // Unreliable packets still go.
        EXPECT_TRUE(t.tunnel._SendTunnelData(data.data(), uint16_t(data.size()), false, false, 5, 0));
    }
    // Healed, B's acknowledgement of 10240 serials from an unaligned base would need 161 words:
    // it goes out bare, and the packets settle by timeout instead; the window moves on.
    f.net.Heal(f.b, f.a);
    f.net.tracing = false;
    f.net.Run(25000);
    Locked t(f.ta);
    EXPECT_GE(t.tunnel.GetWindowBase(), base + MLT_Tunnel::WINDOW_SLOTS);
    EXPECT_EQ(t.tunnel.GetWindowBase(), t.tunnel.GetNextSerial());
    EXPECT_EQ(source.acks, 0u) << "aux beyond its count: the source knows none of them";
    t.tunnel._SetQueuedDataSource(nullptr);
}

TEST(MltTransport, BatchAckTimingAndArrivalCount)
{
    TunnelFabric f(33);
    ASSERT_TRUE(f.start_ok);
    ASSERT_TRUE(f.ConnectDirect());
    f.net.Run(1000);
    auto acks_sent = [&] { return f.net.Counters(f.b, f.a).sent; };
    Locked t(f.tb);
    uint64_t before = acks_sent();
    const uint32_t s0 = t.tunnel.GetHighestReceived() + 1;
    auto d = Incoming(s0);
    t.tunnel._OnRecvTunnelData(d.data(), uint16_t(d.size())); // more than 50 ms after the last: at once
    EXPECT_EQ(acks_sent(), before + 1);
    EXPECT_EQ(t.tunnel.GetWaitingArrivals(), 0u);
    for(uint32_t s = 1; s <= 15; s++)
    {
        d = Incoming(s0 + s);
        t.tunnel._OnRecvTunnelData(d.data(), uint16_t(d.size()));
    }
    EXPECT_EQ(acks_sent(), before + 1) << "within 50 ms they wait";
    EXPECT_EQ(t.tunnel.GetWaitingArrivals(), 15u);
    t.tunnel._OnRecvTunnelData(d.data(), uint16_t(d.size())); // a repeat counts nothing
    EXPECT_EQ(t.tunnel.GetWaitingArrivals(), 15u);
    d = Incoming(s0 + 16);
    t.tunnel._OnRecvTunnelData(d.data(), uint16_t(d.size())); // the 16th goes at once
    EXPECT_EQ(acks_sent(), before + 2);
    d = Incoming(s0 + 17);
    t.tunnel._OnRecvTunnelData(d.data(), uint16_t(d.size()));
    EXPECT_EQ(t.tunnel.GetWaitingArrivals(), 1u);
    f.net.Clock().Advance(51);
    t.tunnel._SendBatchAckPacket(false); // the next tick after 50 ms
    EXPECT_EQ(acks_sent(), before + 3);
}

TEST(MltTransport, FarAheadAndOldSerials)
{
    TunnelFabric f(34);
    ASSERT_TRUE(f.start_ok);
    ASSERT_TRUE(f.ConnectDirect());
    Locked t(f.tb);
    f.net.Clock().Advance(100);
    auto d = Incoming(5);
    t.tunnel._OnRecvTunnelData(d.data(), uint16_t(d.size()));
    d = Incoming(6);
    t.tunnel._OnRecvTunnelData(d.data(), uint16_t(d.size()));
    EXPECT_EQ(t.tunnel.GetWaitingArrivals(), 1u);
    uint64_t before = f.net.Counters(f.b, f.a).sent;
    d = Incoming(20000, 9000); // 10240 or more past the window start: the waiting one is flushed first
    t.tunnel._OnRecvTunnelData(d.data(), uint16_t(d.size()));
    EXPECT_EQ(f.net.Counters(f.b, f.a).sent, before + 1);
    EXPECT_EQ(t.tunnel.GetHighestReceived(), 20000u);
    EXPECT_EQ(t.tunnel.GetRecvWindowStart(), 20000u - MLT_Tunnel::WINDOW_SLOTS);
    EXPECT_EQ(t.tunnel.GetWaitingArrivals(), 1u);
    d = Incoming(7); // below the window start: logged, not acknowledged
    t.tunnel._OnRecvTunnelData(d.data(), uint16_t(d.size()));
    EXPECT_EQ(t.tunnel.GetWaitingArrivals(), 1u);
}

// A BatchAck of the wrong length, or whose last is below its first, changes nothing.
TEST(MltTransport, BatchAckLengthRule)
{
    TunnelFabric f(35);
    ASSERT_TRUE(ConnectThenCutAcks(f));
    Locked t(f.ta);
    const uint32_t base = t.tunnel.GetWindowBase();
    ASSERT_EQ(t.tunnel.GetInFlight(), 0u);
    ASSERT_LT(base % 64, 60u);
    auto data = Reliable();
    for(int i = 0; i < 3; i++)
        ASSERT_TRUE(t.tunnel._SendTunnelData(data.data(), uint16_t(data.size()), true, false, 256, i));
    auto batch = [](uint32_t first, uint32_t last, uint32_t words, uint32_t extra)
    {
        std::vector<uint8_t> b(29 + 8 * words + extra, 0);
        b[0] = b[1] = b[2] = b[3] = 0xFF;
        b[8] = MLT_Packet::TDT_BATCH_ACK;
        std::memcpy(b.data() + 9, &first, 4);
        std::memcpy(b.data() + 13, &last, 4);
        std::memcpy(b.data() + 17, &last, 4);
        std::memcpy(b.data() + 23, &first, 4);
        for(uint32_t k = 0; k < words; k++)
            std::memset(b.data() + 29 + 8 * k, 0xFF, 8);
        return b;
    };
    for(auto b : {batch(base, base + 2, 1, 1), batch(base, base + 2, 2, 0), batch(base + 2, base, 1, 0),
                  batch(base, base + 64, 1, 0)})
    {
        t.tunnel._OnRecvTunnelData(b.data(), uint16_t(b.size()));
        EXPECT_EQ(t.tunnel.GetWindowBase(), base);
        EXPECT_EQ(t.tunnel.GetInFlight(), 3u);
    }
    auto good = batch(base, base + 2, 1, 0);
    f.net.Clock().Advance(30);
    t.tunnel._OnRecvTunnelData(good.data(), uint16_t(good.size()));
    EXPECT_EQ(t.tunnel.GetWindowBase(), base + 3);
    EXPECT_EQ(t.tunnel.GetInFlight(), 0u);
    EXPECT_GE(t.tunnel.GetSmoothedRtt(), 1u) << "a round-trip sample from the earliest serial";
}

TEST(MltTransport, RoundTripEstimateAndItsBounds)
{
    struct Case
    {
        std::vector<uint32_t> samples;
        uint32_t srtt, deviation, rto;
    } cases[] = {
        {{}, 0, 0, 10000},   {{0}, 0, 0, 10000},         {{40}, 40, 20, 120},
        {{20}, 20, 10, 100}, {{100, 170}, 110, 55, 330}, {{100000}, 100000, 50000, 60000},
    };
    for(const Case& k : cases)
    {
        TunnelFabric f(36);
        Locked t(f.ta);
        for(uint32_t s : k.samples)
            t.tunnel._UpdateRTT(s);
        EXPECT_EQ(t.tunnel.GetSmoothedRtt(), k.srtt);
        EXPECT_EQ(t.tunnel.GetRttDeviation(), k.deviation);
        EXPECT_EQ(t.tunnel.GetRto(), k.rto);
    }
}

// A packet is lost by timeout only after twice the RTO.
TEST(MltTransport, TimeoutIsTwiceTheRto)
{
    mlt_test::BulkSource source(1, 20);
    TunnelFabric f(37);
    ASSERT_TRUE(ConnectThenCutAcks(f));
    Locked t(f.ta);
    Feed(t.tunnel, source);
    ASSERT_EQ(source.sends, 1u);
    f.net.Clock().Advance(2 * t.tunnel.GetRto());
    t.tunnel._PerformNextAckCheck(false, false);
    EXPECT_EQ(source.losses, 0u);
    f.net.Clock().Advance(1);
    t.tunnel._PerformNextAckCheck(false, false);
    EXPECT_EQ(source.losses, 1u);
    t.tunnel._SetQueuedDataSource(nullptr);
}

TEST(MltTransport, CloseSettlesEverythingAsLost)
{
    mlt_test::BulkSource source(50, 200);
    TunnelFabric f(38);
    ASSERT_TRUE(ConnectThenCutAcks(f));
    Locked t(f.ta);
    Feed(t.tunnel, source);
    uint64_t sent = source.sends;
    ASSERT_GT(sent, 0u);
    t.tunnel.Close(false, false);
    EXPECT_EQ(source.losses, sent);
    EXPECT_EQ(t.tunnel.GetInFlight(), 0u);
    EXPECT_EQ(t.tunnel.GetWindowBase(), t.tunnel.GetNextSerial());
    uint32_t latency, loss;
    t.tunnel.GetTunnelLatencyAndPacketLossRate(60, latency, loss);
    EXPECT_EQ(loss, 0u) << "losses by closing are not counted";
    t.tunnel._SetQueuedDataSource(nullptr);
}

// The window outside recovery: one more per 4 × window acknowledgements up to 32, then per window.
TEST(MltTransport, WindowGrowthAndLossReaction)
{
    TunnelFabric f(39);
    Locked t(f.ta);
    EXPECT_EQ(t.tunnel.GetCongestionWindow(), 2u);
    EXPECT_TRUE(t.tunnel.IsInRecovery());
    f.net.Clock().Advance(1001);
    t.tunnel._CalcCongestionWindow(0, MLT_Tunnel::PLS_FAST); // a loss: w / 2 + 1, recovery ends
    EXPECT_EQ(t.tunnel.GetCongestionWindow(), 2u);
    EXPECT_FALSE(t.tunnel.IsInRecovery());
    auto acks_to_grow = [&]
    {
        uint32_t w = t.tunnel.GetCongestionWindow(), n = 0;
        while(t.tunnel.GetCongestionWindow() == w)
            t.tunnel._CalcCongestionWindow(1, MLT_Tunnel::PLS_NONE), n++;
        return n;
    };
    EXPECT_EQ(acks_to_grow(), 8u);
    while(t.tunnel.GetCongestionWindow() < 40)
        acks_to_grow();
    EXPECT_EQ(acks_to_grow(), 40u);

    // A second loss within 1000 ms of the change does nothing.
    f.net.Clock().Advance(1001);
    t.tunnel._CalcCongestionWindow(0, MLT_Tunnel::PLS_FAST);
    EXPECT_EQ(t.tunnel.GetCongestionWindow(), 21u);
    EXPECT_EQ(t.tunnel.GetSavedWindow(), 41u);
    f.net.Clock().Advance(500);
    t.tunnel._CalcCongestionWindow(0, MLT_Tunnel::PLS_TIMEOUT);
    EXPECT_EQ(t.tunnel.GetCongestionWindow(), 21u);
}
} // namespace
