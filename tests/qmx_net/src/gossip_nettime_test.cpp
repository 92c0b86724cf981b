// The network clock's arithmetic on a core that is not started, under the fabric's manual clock.
#include "qmx_net/src/gossip_nettime.h"

#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace
{
using fabric::Endpoint;
using fabric::EventRecorder;
using jxq::GossipNetworkTime;

constexpr int64_t WRAP = int64_t(1) << 32;

class NetworkTime : public ::testing::Test
{
protected:
    fabric::Fabric net{5};
    fabric::Host& host = net.AddHost({"10.0.0.1/24"});
    jxq::NetworkServiceCore& core = net.AddCore(host);
    GossipNetworkTime gnt{&core};

    int64_t Wall() { return net.Clock().WallMs(); }
    // Moves the clock on to that wall time.
    void SetWall(int64_t t) { net.Clock().Set(t - Wall() + net.Clock().Elapsed()); }
    // A sample from peer n whose clock runs `ahead` ms ahead of ours.
    bool Sample(int n, int64_t ahead, uint32_t flags = 0, int32_t round_trip = 0, uint16_t port = 5000)
    {
        jxq::PacketRecvContext context;
        context.sender = Endpoint("10.0.1." + std::to_string(n), port);
        context.flags = flags;
        return gnt.OnPeerTimeSample(uint32_t(Wall() + ahead), round_trip, context);
    }
    // Samples from `peers` peers, `each` apiece, all `ahead` ms ahead.
    void Samples(int peers, int each, int64_t ahead)
    {
        for(int i = 0; i < each; i++)
            for(int n = 1; n <= peers; n++)
                Sample(n, ahead);
    }
    void MakeStable(int64_t ahead)
    {
        Samples(4, 4, ahead);
        ASSERT_TRUE(gnt.IsStable());
    }
};

TEST_F(NetworkTime, WrapResolvesAgainstOurTime)
{
    struct Case
    {
        uint32_t value;
        int64_t around, expected;
    } cases[] = {
        {16, 5 * WRAP + (WRAP - 16), 6 * WRAP + 16}, // just after our period ends: the next one
        {uint32_t(WRAP - 16), 6 * WRAP + 16, 5 * WRAP + (WRAP - 16)}, // just before ours: the last one
        {1000, 5 * WRAP + 400, 5 * WRAP + 1000},
        {uint32_t(WRAP / 2), 5 * WRAP, 5 * WRAP + WRAP / 2}, // exactly half a period away stays
    };
    for(const Case& c : cases)
        EXPECT_EQ(GossipNetworkTime::ResolveWrap(c.value, c.around), c.expected) << c.value;
}

TEST_F(NetworkTime, ASampleAcrossTheWrapIsAPeerSlightlyAhead)
{
    // Our clock sits 16 ms before a multiple of 2^32; the peer's value is 16 past it.
    SetWall((Wall() / WRAP + 1) * WRAP - 16);
    for(int n = 1; n <= 4; n++)
    {
        jxq::PacketRecvContext context;
        context.sender = Endpoint("10.0.1." + std::to_string(n), 5000);
        ASSERT_TRUE(gnt.OnPeerTimeSample(16, 0, context));
    }
    EXPECT_EQ(gnt.GetOffset(), 32);
}

TEST_F(NetworkTime, OutlierLimitsInBothStages)
{
    struct Case
    {
        bool stable;
        int64_t ahead;
        bool taken;
    } cases[] = {
        {false, 299999, true}, {false, 300001, false}, {false, -300001, false},
        {true, 30000, true},   {true, 30001, false},   {true, -30001, false},
    };
    for(const Case& c : cases)
    {
        gnt.Reset(c.stable); // genesis is stable from the start
        EXPECT_EQ(Sample(1, c.ahead), c.taken) << c.stable << " " << c.ahead;
    }
    EXPECT_FALSE(Sample(1, 0, 0, -1)); // a negative round trip
}

TEST_F(NetworkTime, FourPeersBeforeTheMeanCounts)
{
    EventRecorder events;
    Samples(3, 10, 800);
    EXPECT_EQ(gnt.GetOffset(), 0); // three peers are not enough, however many samples
    gnt.Reset(false);

    for(int n = 1; n <= 4; n++)
        Sample(n, 100 * n);          // 100, 200, 300, 400
    EXPECT_EQ(gnt.GetOffset(), 250); // the mean, at once
    EXPECT_FALSE(gnt.IsStable());
    Samples(4, 2, 250); // twelve samples
    Samples(3, 1, 250); // fifteen
    EXPECT_FALSE(gnt.IsStable());
    EXPECT_EQ(events.Count(jxq::MODULE_NETWORK, jxq::NETWORK_TIME_STABLIZED), 0u);
    Sample(4, 250);
    EXPECT_TRUE(gnt.IsStable());
    EXPECT_EQ(gnt.GetStage(), 2);
    EXPECT_EQ(events.Count(jxq::MODULE_NETWORK, jxq::NETWORK_TIME_STABLIZED), 1u);
}

// A peer is a host: one host sending from 8 ports is one peer, however many samples it sends.
TEST_F(NetworkTime, OneHostOnManyPortsIsOnePeer)
{
    for(int i = 0; i < 40; i++)
        EXPECT_TRUE(Sample(1, 250000, 0, 0, uint16_t(5000 + i % 8)));
    EXPECT_FALSE(gnt.IsUsable());
    EXPECT_EQ(gnt.GetOffset(), 0);
    for(int n = 2; n <= 4; n++)
        Sample(n, 250000);
    EXPECT_EQ(gnt.GetOffset(), 250000); // four hosts
}

// The inconsistency rule starts over from our own clock: a stable clock that 33 outliers reset
// takes nothing of the samples it held, so an attacker who forces the reset does not set it.
TEST_F(NetworkTime, AResetByInconsistencyForgetsTheMean)
{
    MakeStable(0);
    Samples(7, 4, 29000);
    for(int i = 0; i < 33; i++)
        Sample(1, 31000);
    gnt.OnTick(0);
    EXPECT_FALSE(gnt.IsStable());
    EXPECT_EQ(gnt.GetOffset(), 0);
    Samples(4, 1, -500);
    EXPECT_EQ(gnt.GetOffset(), -500); // averaged afresh
}

TEST_F(NetworkTime, BootstrapStabilisesOnOnePeer)
{
    gnt.SetBootstrap();
    for(int i = 0; i < 3; i++)
        Sample(1, 500);
    EXPECT_FALSE(gnt.IsStable());
    Sample(1, 500);
    EXPECT_TRUE(gnt.IsStable());
    EXPECT_EQ(gnt.GetOffset(), 500);
    // The flag stays with the stable estimate: one peer's 16 samples adjust it.
    Samples(1, 16, 700);
    gnt.OnTick(128);
    EXPECT_EQ(gnt.GetStage(), 3);
    EXPECT_EQ(gnt.GetOffset(), 600);
}

TEST_F(NetworkTime, CastingOrMutedWhenStable)
{
    struct Case
    {
        int64_t ahead;
        bool casting;
    } cases[] = {{29999, true}, {-29999, true}, {30000, false}, {120000, false}};
    for(const Case& c : cases)
    {
        gnt.Reset(false);
        EXPECT_EQ(gnt.GetTimeToReportDword(), 0u);
        MakeStable(c.ahead);
        EXPECT_EQ(gnt.IsCasting(), c.casting) << c.ahead;
        uint32_t expected = uint32_t(Wall() + c.ahead / 2);
        EXPECT_EQ(gnt.GetTimeToReportDword(), c.casting ? expected : 0u) << c.ahead;
    }
}

TEST_F(NetworkTime, AWideSpreadIsMuted)
{
    for(int i = 0; i < 4; i++)
        for(int n = 1; n <= 4; n++)
            Sample(n, n <= 2 ? -20000 : 20000); // mean 0, deviation 20000
    ASSERT_TRUE(gnt.IsStable());
    EXPECT_EQ(gnt.GetOffset(), 0);
    EXPECT_EQ(gnt.GetDeviation(), 20000);
    EXPECT_FALSE(gnt.IsCasting());
}

TEST_F(NetworkTime, AHeavyPeerCountsTenTimes)
{
    for(int n = 1; n <= 3; n++)
        Sample(n, 0);
    Sample(4, 1300, jxq::PRF_MASKED | jxq::PRF_MASKED_BY_SENDER);
    EXPECT_EQ(gnt.GetOffset(), 1000); // (10 x 1300) / 13
    Sample(4, 1300, jxq::PRF_MASKED); // heavy stays heavy
    EXPECT_EQ(gnt.GetOffset(), 1000);
}

TEST_F(NetworkTime, StableAdjustmentsGrowTheDivisorTo128)
{
    MakeStable(0);
    std::vector<int32_t> stages;
    int64_t expected = 0;
    for(int round = 0; round < 14; round++)
    {
        int32_t stage = gnt.GetStage();
        Samples(4, 4, 10000);
        gnt.OnTick(127); // not a multiple of 128
        EXPECT_EQ(gnt.GetOffset(), expected);
        gnt.OnTick(128 * uint32_t(round + 1));
        expected += (10000 - expected) / stage;
        EXPECT_EQ(gnt.GetOffset(), expected) << round;
        stages.push_back(stage);
    }
    EXPECT_EQ(stages, (std::vector<int32_t>{2, 3, 4, 6, 9, 13, 19, 28, 42, 63, 94, 128, 128, 128}));
}

TEST_F(NetworkTime, FifteenSamplesDoNotMoveAStableEstimate)
{
    MakeStable(0);
    Samples(4, 3, 9000);
    Samples(3, 1, 9000);
    gnt.OnTick(0);
    EXPECT_EQ(gnt.GetOffset(), 0);
    Sample(4, 9000);
    gnt.OnTick(0);
    EXPECT_EQ(gnt.GetOffset(), 4500);
}

TEST_F(NetworkTime, GenesisTakesTheMeanAtEveryAdjustment)
{
    gnt.Reset(true);
    EXPECT_TRUE(gnt.IsStable() && gnt.IsCasting());
    EXPECT_NE(gnt.GetTimeToReportDword(), 0u);
    for(int64_t ahead : {4000, -2000})
    {
        Samples(4, 4, ahead);
        gnt.OnTick(0);
        EXPECT_EQ(gnt.GetOffset(), ahead);
        EXPECT_EQ(gnt.GetStage(), 1);
    }
}

TEST_F(NetworkTime, InconsistencyStartsOverWithFewPeers)
{
    for(int peers : {7, 8})
    {
        gnt.Reset(false);
        MakeStable(0);
        Samples(peers, 4, 2000);
        for(int i = 0; i < 33; i++)
            EXPECT_FALSE(Sample(1, 90000));
        gnt.OnTick(0);
        if(peers == 7)
        {
            EXPECT_FALSE(gnt.IsStable());
            EXPECT_EQ(gnt.GetOffset(), 0); // the distrusted mean is not taken
        }
        else
        {
            EXPECT_TRUE(gnt.IsStable());
            EXPECT_EQ(gnt.GetOffset(), 1000); // halfway: the stage was 2
        }
    }
}

TEST_F(NetworkTime, TheReportedValueIsNeverZero)
{
    gnt.Reset(true);
    for(int64_t low : {0, 1})
    {
        SetWall((Wall() / WRAP + 1) * WRAP + low);
        ASSERT_EQ(uint32_t(Wall()), uint32_t(low));
        EXPECT_EQ(gnt.GetTimeToReportDword(), 1u);
    }
}

TEST_F(NetworkTime, TheStateRecordFollowsTheStage)
{
    jxq::NetworkState_GNT state;
    gnt.GetState(state);
    EXPECT_FALSE(state.Usable || state.Stable || state.Casting);
    for(int n = 1; n <= 5; n++)
        Sample(n, 600);
    gnt.GetState(state);
    EXPECT_TRUE(state.Usable); // five peers, not stable yet
    EXPECT_FALSE(state.Stable);
    EXPECT_EQ(state.Offset, 600);
    EXPECT_EQ(state.NetworkTime, Wall() + 600);
}

TEST_F(NetworkTime, ItsLogLinesCarryTheValues)
{
    testing_support::LogCapture log;
    auto logged = [&](const std::string& text, int level)
    {
        return std::count_if(log.lines.begin(), log.lines.end(),
                             [&](const testing_support::LogLine& line)
                             { return line.text == text && line.type == (os::LOG_CONSOLE | level); });
    };
    EXPECT_FALSE(Sample(1, 300001));
    EXPECT_EQ(logged("Outlier Sampled: 300001 from 10.0.1.1:5000", os::LOG_NORMAL), 1);
    MakeStable(100);
    EXPECT_EQ(logged("[GNT]: Network time stablized D/V=100/0 and start casting", os::LOG_NORMAL), 1);
    Samples(4, 4, 300);
    gnt.OnTick(0);
    EXPECT_EQ(logged("[GNT]: Network time adjusted D/V=200/0 S=3", os::LOG_VERBOSE), 1);
    EXPECT_FALSE(Sample(2, -30001 + 200)); // stable: judged against our network time
    EXPECT_EQ(logged("Outlier Sampled: -29801 from 10.0.1.2:5000", os::LOG_NORMAL), 1);

    gnt.Reset(false);
    MakeStable(-40000);
    EXPECT_EQ(logged("[GNT]: Network time stablized D/V=-40000/0 but muted", os::LOG_NORMAL), 1);
    Samples(4, 4, -40000);
    for(int i = 0; i < 33; i++)
        Sample(1, 0);
    gnt.OnTick(0);
    EXPECT_EQ(logged("[GNT]: Network time significant inconsistency detected, resolving network again",
                     os::LOG_WARNING),
              1);
}

// A sink of the stabilised event calls back into the clock, as the node's reports do.
TEST_F(NetworkTime, TheStabilisedEventMayCallBack)
{
    struct Sink : jxq::CoreEventSink
    {
        GossipNetworkTime& gnt;
        int64_t offset = 0;
        bool stable = false;
        explicit Sink(GossipNetworkTime& g) : gnt(g) { jxq::CoreEvents::Get().Subscribe(this); }
        ~Sink() { jxq::CoreEvents::Get().Unsubscribe(this); }
        void OnCoreEventNotify(uint32_t module, uint32_t event, const char*, uint32_t) override
        {
            if(module != jxq::MODULE_NETWORK || event != jxq::NETWORK_TIME_STABLIZED)
                return;
            gnt.SetBootstrap(); // takes the clock's locks
            offset = gnt.GetOffset(), stable = gnt.IsStable();
        }
    } sink(gnt);
    MakeStable(250);
    EXPECT_TRUE(sink.stable);
    EXPECT_EQ(sink.offset, 250);
}

// Threads sampling at once lose nothing, also while the clock turns stable under them.
TEST_F(NetworkTime, SamplesFromManyThreadsAllCount)
{
    constexpr int THREADS = 8, PEERS = 4, EACH = 8;
    auto sample_from_threads = [&](auto ahead_of_thread)
    {
        std::latch start(THREADS + 1);
        std::atomic<int> done{0};
        std::vector<std::thread> threads;
        for(int t = 0; t < THREADS; t++)
            threads.emplace_back(
                [&, t]
                {
                    start.arrive_and_wait();
                    for(int i = 0; i < EACH; i++)
                        for(int n = 1; n <= PEERS; n++)
                            EXPECT_TRUE(Sample(t * PEERS + n, ahead_of_thread(t)));
                    done++;
                });
        start.arrive_and_wait();
        jxq::NetworkState_GNT state;
        while(done < THREADS) // readers take no lock
        {
            gnt.GetState(state);
            EXPECT_EQ(gnt.GetDeviation(), 0);
        }
        for(std::thread& thread : threads)
            thread.join();
    };
    EventRecorder events;
    sample_from_threads([](int) { return 700; });
    EXPECT_TRUE(gnt.IsStable());
    EXPECT_EQ(gnt.GetOffset(), 700);
    EXPECT_EQ(events.Count(jxq::MODULE_NETWORK, jxq::NETWORK_TIME_STABLIZED), 1u);

    gnt.Reset(false);
    MakeStable(0);
    sample_from_threads([](int t) { return 100 * t; }); // 32 peers, mean 350
    gnt.OnTick(0);
    EXPECT_EQ(gnt.GetOffset(), 175);
}

// Runs the work on a thread held to one processor; false when the process may not use it.
bool OnProcessor(int cpu, const std::function<void()>& work)
{
    bool pinned = false;
    std::thread thread(
        [&]
        {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(cpu, &set);
            pinned = pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0 && sched_getcpu() == cpu;
            if(pinned)
                work();
        });
    thread.join();
    return pinned;
}

// A stable clock keeps samples apart by processor; the adjustment still sees one entry per peer.
TEST_F(NetworkTime, APeersSamplesFromSeveralProcessorsAddUp)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    std::vector<int> cpus;
    for(int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; cpu++)
        if(CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    if(cpus.size() < 2)
        GTEST_SKIP() << "needs two processors";
    MakeStable(0);
    // Peers 1 and 2: 1000 ms ahead on one processor, 3000 on the other; two peers only.
    ASSERT_TRUE(OnProcessor(cpus[0], [&] { Samples(2, 8, 1000); }));
    ASSERT_TRUE(OnProcessor(cpus[1], [&] { Samples(2, 8, 3000); }));
    gnt.OnTick(0);
    EXPECT_EQ(gnt.GetOffset(), 0); // fewer than 4 peers
    ASSERT_TRUE(OnProcessor(cpus[1],
                            [&]
                            {
                                Sample(3, 2000);
                                Sample(4, 2000);
                            }));
    gnt.OnTick(0);
    EXPECT_EQ(gnt.GetOffset(), 1000); // halfway to the mean of 2000: peer 1 and 2 average both
    EXPECT_EQ(gnt.GetStage(), 3);
}
} // namespace
