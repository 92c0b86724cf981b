// The reliable transport: serials and send records, BatchAck both ways, settling, RTT and the
// congestion window.
#include "tests/qmx_net/mlt/bulk_source.h"
#include "tests/qmx_net/mlt/tunnel_fabric.h"

#include <gtest/gtest.h>

#include <cerrno>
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

// A BatchAck from the peer acknowledging `received` (each between first and last), carrying a
// round-trip sample only when given an earliest serial, which the peer held for `hold` ms.
std::vector<uint8_t> BatchAckOf(uint32_t first, uint32_t last, const std::vector<uint32_t>& received,
                                uint32_t earliest = MLT_Packet::UNKNOWN_ID, uint16_t hold = 0)
{
    const uint32_t words = last / 64 - first / 64 + 1, none = MLT_Packet::UNKNOWN_ID;
    std::vector<uint8_t> b(29 + 8 * words, 0);
    std::memcpy(b.data(), &none, 4);
    b[8] = MLT_Packet::TDT_BATCH_ACK;
    std::memcpy(b.data() + 9, &first, 4);
    std::memcpy(b.data() + 13, &last, 4);
    std::memcpy(b.data() + 17, &last, 4);
    std::memcpy(b.data() + 23, &earliest, 4);
    std::memcpy(b.data() + 27, &hold, 2);
    for(uint32_t s : received)
        b[29 + 8 * (s / 64 - first / 64) + s % 64 / 8] |= uint8_t(1u << (s % 8));
    return b;
}

void Receive(MLT_Tunnel& tunnel, const std::vector<uint8_t>& data)
{
    tunnel._OnRecvTunnelData(data.data(), uint16_t(data.size()));
}

// Sends `count` reliable packets; returns the serial of the first.
uint32_t SendReliable(MLT_Tunnel& tunnel, uint32_t count)
{
    const uint32_t first = tunnel.GetNextSerial();
    auto data = Reliable();
    for(uint32_t i = 0; i < count; i++)
        EXPECT_TRUE(tunnel._SendTunnelData(data.data(), uint16_t(data.size()), true, false, 256, i));
    return first;
}

// Steers the smoothed RTT to exactly `target`: one sample reaches it when the estimate is not too
// far above, samples of 1 ms pull it down first.
void SteerRtt(MLT_Tunnel& tunnel, uint32_t target)
{
    for(int i = 0; i < 100 && tunnel.GetSmoothedRtt() != target; i++)
    {
        const uint64_t x = tunnel.GetSmoothedRtt(), reach = 7ull * target;
        tunnel._UpdateRTT(x == 0 ? target : reach > 6 * x ? uint32_t(reach - 6 * x) : 1);
    }
    EXPECT_EQ(tunnel.GetSmoothedRtt(), target);
}

// Ten minutes of ticks: every slot of the minimum-RTT ring takes the current smoothed RTT.
uint32_t FillMinimumRttRing(MLT_Tunnel& tunnel)
{
    for(uint32_t minute = 1; minute <= 10; minute++)
        tunnel.OnTick(600 * minute, 0);
    return tunnel._GetLast10MinMinimalRTT();
}

// Out of recovery (a loss reaction, which is the last window change) and grown to `window`
// without delay.
void ReachWindow(TunnelFabric& f, MLT_Tunnel& tunnel, uint32_t window)
{
    do
    {
        f.net.Clock().Advance(1001);
        tunnel._CalcCongestionWindow(0, MLT_Tunnel::PLS_FAST);
    } while(tunnel.GetCongestionWindow() > window);
    ASSERT_FALSE(tunnel.IsInRecovery());
    while(tunnel.GetCongestionWindow() < window)
        tunnel._CalcCongestionWindow(1, MLT_Tunnel::PLS_NONE);
}

constexpr uint32_t LEAST_RTT = 40;

// A connected tunnel (acknowledgements cut) whose minimum RTT is LEAST_RTT in every slot.
bool ConnectWithLeastRtt(TunnelFabric& f)
{
    if(!ConnectThenCutAcks(f))
        return false;
    Locked t(f.ta);
    SteerRtt(t.tunnel, LEAST_RTT);
    return FillMinimumRttRing(t.tunnel) == LEAST_RTT;
}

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

// The bulk goes out in batches of datagrams. One failing part way (at the fail_at-th datagram):
// the serials spent are those of the datagrams that went, the rest come back to the source unsent
// and uncounted as losses, and the transfer still ends with each packet acknowledged once.
TEST(MltTransport, ABatchFailingPartWaySpendsOnlyTheSerialsThatWent)
{
    for(uint32_t fail_at : {0u, 1u, 63u, 64u, 100u, 140u})
    {
        mlt_test::BulkSource source(400, 100);
        TunnelFabric f(40 + fail_at);
        ASSERT_TRUE(f.start_ok && f.ConnectDirect());
        f.net.Run(1000);
        {
            Locked t(f.ta);
            ReachWindow(f, t.tunnel, 150); // 150 packets at once: batches of 64, 64 and 22
            const uint32_t first = t.tunnel.GetNextSerial();
            ASSERT_EQ(t.tunnel.GetInFlight(), 0u);
            const uint64_t on_link = f.net.Counters(f.a, f.b).sent;
            uint32_t sends = 0;
            f.net.send_error = [&](const fabric::Host& from)
            { return &from == &f.a && sends++ == fail_at ? ENOBUFS : 0; };
            Feed(t.tunnel, source);
            f.net.send_error = nullptr;
            const uint32_t went = uint32_t(f.net.Counters(f.a, f.b).sent - on_link);
            EXPECT_EQ(went, fail_at);
            EXPECT_EQ(t.tunnel.GetNextSerial() - first, went) << fail_at;
            EXPECT_EQ(t.tunnel.GetInFlight(), went) << fail_at;
            EXPECT_EQ(source.sends - source.losses, went) << fail_at;
            EXPECT_EQ(source.failed_sends, fail_at < 128 ? 1u : 0u) << "refused after the failure";
            uint32_t latency, loss;
            t.tunnel.GetTunnelLatencyAndPacketLossRate(60, latency, loss);
            EXPECT_EQ(loss, 0u) << fail_at;
        }
        for(int i = 0; i < 600; i++)
        {
            f.net.Run(100);
            Locked t(f.ta);
            if(source.Done())
                break;
        }
        Locked t(f.ta);
        EXPECT_TRUE(source.Done()) << fail_at << ": " << source.acks << " acks";
        EXPECT_EQ(source.NotOnce(), 0u) << fail_at;
        EXPECT_EQ(source.sends, source.acks + source.losses + t.tunnel.GetInFlight()) << fail_at;
        t.tunnel._SetQueuedDataSource(nullptr);
    }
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

// The time the peer held the earliest arrival back to batch it is not part of the round trip.
TEST(MltTransport, RoundTripSampleLeavesOutThePeersHold)
{
    struct Case
    {
        int64_t waited;
        uint16_t hold;
        uint32_t srtt; // 0: no sample
    } cases[] = {{70, 50, 20}, {70, 0, 70}, {70, 69, 1}, {70, 70, 0}, {70, 90, 0}};
    for(const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message() << k.waited << " ms, held " << k.hold);
        TunnelFabric f(44);
        f.net.Defaults().delay_ms = 0; // no sample while connecting
        ASSERT_TRUE(ConnectThenCutAcks(f));
        Locked t(f.ta);
        ASSERT_EQ(t.tunnel.GetSmoothedRtt(), 0u);
        const uint32_t p = SendReliable(t.tunnel, 1);
        f.net.Clock().Advance(k.waited);
        Receive(t.tunnel, BatchAckOf(p, p, {p}, p, k.hold));
        EXPECT_EQ(t.tunnel.GetSmoothedRtt(), k.srtt);
        EXPECT_EQ(t.tunnel.GetInFlight(), 0u) << "acknowledged either way";
    }
}

// Fewer than 16 packets at a time wait at the receiver for its tick, up to 150 ms; over a 20 ms
// round trip the estimate stays at 20 ms all the same.
TEST(MltTransport, HeldAcknowledgementsLeaveTheEstimateAtTheRoundTrip)
{
    mlt_test::BulkSource source(40, 200);
    TunnelFabric f(45);
    ASSERT_TRUE(f.start_ok);
    f.net.Defaults().delay_ms = 10;
    ASSERT_TRUE(f.ConnectDirect());
    f.net.Run(1000);
    {
        Locked t(f.ta);
        Feed(t.tunnel, source);
    }
    bool done = false;
    for(int i = 0; i < 100 && !done; i++)
    {
        f.net.Run(100);
        Locked t(f.ta);
        EXPECT_LE(t.tunnel.GetSmoothedRtt(), 21u);
        done = source.Done();
    }
    ASSERT_TRUE(done);
    Locked t(f.ta);
    EXPECT_GE(t.tunnel.GetSmoothedRtt(), 20u);
    EXPECT_EQ(t.tunnel.GetRto(), 100u);
    t.tunnel._SetQueuedDataSource(nullptr);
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

// The delay of the smoothed RTT over the 10-minute minimum cuts the window, at most once per
// 100 ms after the last change and never below 2.
TEST(MltTransport, DelayCutsTheWindow)
{
    struct Case
    {
        uint32_t window, delay;
        uint64_t wait_ms;
        uint32_t after;
        bool recovery;
    } cases[] = {
        {10, 150, 100, 10, false},   // exactly the threshold: no cut
        {10, 300, 100, 5, false},    // 1 - (2 - 1) x 10 = -9, limited to -5
        {10, 300, 99, 10, false},    // within 100 ms of the last change
        {100, 151, 100, 100, false}, // 1 - (151 / 150 - 1) x 100 truncates to 0
        {2, 1500, 100, 2, true},     // 2 - 1 leaves 1: back to 2, in recovery
    };
    for(const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "window " << k.window << ", delay " << k.delay << ", after " << k.wait_ms << " ms");
        TunnelFabric f(40);
        ASSERT_TRUE(ConnectWithLeastRtt(f));
        Locked t(f.ta);
        ReachWindow(f, t.tunnel, k.window);
        ASSERT_EQ(t.tunnel.GetCongestionWindow(), k.window);
        SteerRtt(t.tunnel, LEAST_RTT + k.delay);
        f.net.Clock().Advance(int64_t(k.wait_ms));
        t.tunnel._CalcCongestionWindow(1, MLT_Tunnel::PLS_NONE);
        EXPECT_EQ(t.tunnel.GetCongestionWindow(), k.after);
        EXPECT_EQ(t.tunnel.IsInRecovery(), k.recovery);
    }
}

// A cut that truncates to 0 still restarts the count of acknowledgements towards the next growth.
TEST(MltTransport, ZeroCutRestartsTheGrowthCount)
{
    TunnelFabric f(41);
    ASSERT_TRUE(ConnectWithLeastRtt(f));
    Locked t(f.ta);
    ReachWindow(f, t.tunnel, 100);
    for(int i = 0; i < 99; i++)
        t.tunnel._CalcCongestionWindow(1, MLT_Tunnel::PLS_NONE);
    SteerRtt(t.tunnel, LEAST_RTT + 151);
    f.net.Clock().Advance(100);
    t.tunnel._CalcCongestionWindow(1, MLT_Tunnel::PLS_NONE); // the 100th: counted, then the cut
    EXPECT_EQ(t.tunnel.GetCongestionWindow(), 100u);
    SteerRtt(t.tunnel, LEAST_RTT);
    t.tunnel._CalcCongestionWindow(1, MLT_Tunnel::PLS_NONE);
    EXPECT_EQ(t.tunnel.GetCongestionWindow(), 100u) << "one acknowledgement since the cut";
}

// In recovery the window grows by each acknowledgement up to the saved window; it leaves recovery
// past the saved window (unchanged) or on a delay over 0.9 x 150 ms (saving the window).
TEST(MltTransport, RecoveryExitRules)
{
    struct Case
    {
        uint32_t delay, target;
        bool recovery, saves;
    } cases[] = {
        {0, 20, true, false},   {0, 64, true, false},   // up to the saved window 64
        {0, 65, false, false},  {135, 20, true, false}, // past it; a delay of exactly 0.9 x 150
        {136, 20, false, true},
    };
    for(const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message() << "delay " << k.delay << ", target " << k.target);
        TunnelFabric f(42);
        ASSERT_TRUE(ConnectWithLeastRtt(f));
        Locked t(f.ta);
        ASSERT_TRUE(t.tunnel.IsInRecovery());
        ASSERT_EQ(t.tunnel.GetSavedWindow(), 64u);
        const uint32_t w0 = t.tunnel.GetCongestionWindow();
        ASSERT_LT(w0, 20u);
        SteerRtt(t.tunnel, LEAST_RTT + k.delay);
        t.tunnel._CalcCongestionWindow(k.target - w0, MLT_Tunnel::PLS_NONE);
        EXPECT_EQ(t.tunnel.IsInRecovery(), k.recovery);
        EXPECT_EQ(t.tunnel.GetCongestionWindow(), k.recovery ? k.target : w0);
        EXPECT_EQ(t.tunnel.GetSavedWindow(), k.saves ? w0 : 64u);
        if(k.recovery)
            continue;
        t.tunnel._CalcCongestionWindow(1, MLT_Tunnel::PLS_NONE);
        EXPECT_EQ(t.tunnel.GetCongestionWindow(), w0) << "acknowledgements in recovery count nothing";
    }
}

// Seventy packets; BatchAcks acknowledge the 2nd, then the 2nd and 3rd, and so on, while the
// first stands still. From the 67th stalled BatchAck on, packets older than one RTO and below the
// highest acknowledged serial are lost (the first), not counted in the loss rate; the 70th, never
// covered by a BatchAck, stays.
TEST(MltTransport, FastLossRule)
{
    struct Case
    {
        uint32_t batch_acks;
        int64_t past_rto;
        bool batch_ack_before_sending;
        uint32_t in_flight;
        bool first_lost;
    } cases[] = {
        {67, 1, false, 3, false}, // 66 stalls
        {68, 1, false, 1, true},
        {68, 0, false, 2, false}, // exactly one RTO old
        // A BatchAck received before anything was sent leaves no highest serial behind.
        {68, 1, true, 1, true},
    };
    for(const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message() << k.batch_acks << " BatchAcks, RTO + " << k.past_rto << " ms"
                                        << (k.batch_ack_before_sending ? ", one before sending" : ""));
        TunnelFabric f(43);
        ASSERT_TRUE(f.start_ok);
        if(k.batch_ack_before_sending)
        {
            Locked t(f.ta);
            Receive(t.tunnel, BatchAckOf(0, 5, {0, 1, 2, 3, 4, 5}));
        }
        ASSERT_TRUE(ConnectThenCutAcks(f));
        Locked t(f.ta);
        const uint32_t p = SendReliable(t.tunnel, 70);
        f.net.Clock().Advance(int64_t(t.tunnel.GetRto()) + k.past_rto);
        std::vector<uint32_t> acked;
        for(uint32_t j = 1; j <= k.batch_acks; j++)
        {
            acked.push_back(p + j);
            Receive(t.tunnel, BatchAckOf(p, p + j, acked));
        }
        EXPECT_EQ(t.tunnel.GetInFlight(), k.in_flight);
        EXPECT_EQ(t.tunnel.GetWindowBase(), k.first_lost ? p + 69 : p);
        uint32_t latency, loss;
        t.tunnel.GetTunnelLatencyAndPacketLossRate(1, latency, loss);
        EXPECT_EQ(loss, 0u);
    }
}

// The loss rate over the last second, in 1/10000: 3 lost by timeout and 97 acknowledged give 300.
TEST(MltTransport, LossRateOfTheLastSecond)
{
    TunnelFabric f(44);
    ASSERT_TRUE(ConnectThenCutAcks(f));
    Locked t(f.ta);
    f.net.Clock().Advance(3000); // the access points' acknowledgements fall out of the period
    const uint32_t p = SendReliable(t.tunnel, 100);
    std::vector<uint32_t> received;
    for(uint32_t i = 0; i < 99; i++)
        if(i != 10 && i != 50)
            received.push_back(p + i);
    Receive(t.tunnel, BatchAckOf(p, p + 98, received));
    EXPECT_EQ(t.tunnel.GetInFlight(), 3u);
    f.net.Clock().Advance(2 * int64_t(t.tunnel.GetRto()) + 1);
    t.tunnel._PerformNextAckCheck(false, false);
    EXPECT_EQ(t.tunnel.GetInFlight(), 0u);
    uint32_t latency, loss;
    t.tunnel.GetTunnelLatencyAndPacketLossRate(1, latency, loss);
    EXPECT_EQ(loss, 300u);
    EXPECT_EQ(latency, t.tunnel.GetSmoothedRtt());
}

// The minimum-RTT ring: a sample on every 10th tick, a new (cleared) slot on every 600th, ten
// slots, each keeping the smallest smoothed RTT of its minute.
TEST(MltTransport, MinimumRttRingKeepsTenMinutes)
{
    TunnelFabric f(45);
    ASSERT_TRUE(ConnectThenCutAcks(f));
    Locked t(f.ta);
    for(uint32_t minute = 1; minute <= 10; minute++)
    {
        SteerRtt(t.tunnel, 40 + 10 * minute); // 50 .. 140
        t.tunnel.OnTick(600 * minute, 0);
    }
    EXPECT_EQ(t.tunnel._GetLast10MinMinimalRTT(), 50u);
    SteerRtt(t.tunnel, 150);
    t.tunnel.OnTick(6600, 0); // the slot of minute 1 is reused
    EXPECT_EQ(t.tunnel._GetLast10MinMinimalRTT(), 60u);
    SteerRtt(t.tunnel, 30);
    t.tunnel.OnTick(6605, 0);
    EXPECT_EQ(t.tunnel._GetLast10MinMinimalRTT(), 60u) << "not a 10th tick";
    t.tunnel.OnTick(6610, 0);
    EXPECT_EQ(t.tunnel._GetLast10MinMinimalRTT(), 30u);
    SteerRtt(t.tunnel, 45);
    t.tunnel.OnTick(6620, 0);
    EXPECT_EQ(t.tunnel._GetLast10MinMinimalRTT(), 30u) << "the slot keeps the smaller";
}
} // namespace
