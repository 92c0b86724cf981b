// The tick on the fabric's manual clock.
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace
{
using fabric::EventRecorder;
using fabric::TickRecorder;

// Each test starts the core itself, because some first take the host's address away. net has to
// stay the first member: host and core are references obtained from it, and members are
// initialized in declaration order.
class Tick : public ::testing::Test
{
protected:
    fabric::Fabric net{17};
    fabric::Host& host = net.AddHost({"10.0.0.1/24"});
    jxq::NetworkServiceCore& core = net.AddCore(host);
};

TEST_F(Tick, TheFirstTickComesAfter100ms)
{
    ASSERT_TRUE(core.Start("n", 5000, {}, 0));
    TickRecorder ticks;
    core.SetOnTickCallback(&ticks, &TickRecorder::OnTick);
    EXPECT_EQ(ticks.Ticks(), std::vector<uint32_t>{0}); // the call at subscription
    net.Run(50);
    EXPECT_EQ(ticks.Ticks().size(), 1u);
    // Completes the first 100 ms. The new entry is again 0, since the timer's numbering starts at
    // 0 and the call at subscription did not use up a number.
    net.Run(50);
    EXPECT_EQ(ticks.Ticks(), (std::vector<uint32_t>{0, 0}));
    net.Run(300);
    EXPECT_EQ(ticks.Ticks(), (std::vector<uint32_t>{0, 0, 1, 2, 3}));
    // The count is one past the last number handed out: ticks 0 to 3 ran at 100, 200, 300 and 400
    // ms.
    EXPECT_EQ(core.GetTickCount(), 4u);
}

TEST_F(Tick, CoreTickEveryHundredTicks)
{
    ASSERT_TRUE(core.Start("n", 5000, {}, 0));
    int64_t started = net.Clock().WallMs();
    EventRecorder events;
    // Ticks 0 to 99 fall at 100 to 10000 ms, so this ends exactly on the hundredth, and the event
    // reports 100, the number of ticks done, not the index 99.
    net.Run(100 * 100);
    auto all = events.Events();
    auto tick =
        std::find_if(all.begin(), all.end(), [](const auto& e) { return e.module == 0 && e.event == 0; });
    // Has to be an ASSERT, as the next check dereferences the iterator.
    ASSERT_NE(tick, all.end());
    EXPECT_EQ(tick->json, "{\"tick\":100,\"timestamp\":" + std::to_string(started + 100 * 100) + "}");
    EXPECT_EQ(events.Count(jxq::MODULE_CORE, jxq::CORE_TICK), 1u);
}

// While disconnected no subscriber is called and the addresses are probed by force every 15th
// tick: an interface that appears without a change notice is found at the next such tick.
TEST_F(Tick, DisconnectedProbesEveryFifteenTicks)
{
    // Removed before Start, so the core comes up with no address to find.
    host.v4.clear();
    ASSERT_TRUE(core.Start("n", 5000, {}, 0)); // ticking from 100 ms on: tick k at 200 + 100 k
    ASSERT_EQ(core.GetConnectionState(), jxq::NETWORK_DISCONNECTED);
    TickRecorder ticks;
    core.SetOnTickCallback(&ticks, &TickRecorder::OnTick);
    net.Run(300);            // ticks 0 to 2, the first a forced probe
    host.Add("10.0.0.1/24"); // no Changed(): the watcher says nothing
    // Created this late so that the count below covers just the change caused by the added
    // address.
    EventRecorder events;
    net.Run(1200); // ticks 3 to 14
    EXPECT_EQ(core.GetConnectionState(), jxq::NETWORK_DISCONNECTED);
    EXPECT_EQ(ticks.Ticks().size(), 1u);
    // 300 + 1200 + 100 = 1600 ms, which is where tick 15 falls when tick 0 is at 100 ms.
    net.Run(100); // tick 15
    EXPECT_EQ(core.GetConnectionState(), jxq::NETWORK_INTRANET);
    EXPECT_EQ(events.Count(jxq::MODULE_NETWORK, jxq::NETWORK_CONNECTIVITY_CHANGED), 1u);
    EXPECT_EQ(ticks.Ticks().size(), 1u); // tick 15 found the node disconnected
    net.Run(200);
    ASSERT_GT(ticks.Ticks().size(), 1u);
    // Entry 0 is the call at subscription. Numbering went on while subscribers were skipped, so
    // the next number they see is 16, not 0 or 1.
    EXPECT_EQ(ticks.Ticks()[1], 16u);
}

TEST_F(Tick, CoreTickWhileDisconnected)
{
    host.v4.clear();
    ASSERT_TRUE(core.Start("n", 5000, {}, 0));
    EventRecorder events;
    net.Run(100 * 100);
    // The periodic event does not depend on connectivity, unlike the subscriber calls.
    EXPECT_EQ(events.Count(jxq::MODULE_CORE, jxq::CORE_TICK), 1u);
}

TEST_F(Tick, SubscriberCounts)
{
    ASSERT_TRUE(core.Start("n", 5000, {}, 0));
    TickRecorder a, b, c, d;
    core.SetOnTickCallback(&a, &TickRecorder::OnTick);
    core.SetOnTickCallback(&b, &TickRecorder::OnTick);
    core.SetOnTickCallback(&c, &TickRecorder::OnTick);
    core.UnsetOnTickCallback(&c);
    EXPECT_EQ(core.GetTickSubscriberCount(), 2u);
    core.UnsetOnTickCallback(&a);
    // The count is the extent of the entries in use, not the number of live subscribers: dropping
    // c, the last, shrank it from 3 to 2, but dropping a leaves a gap in front of b.
    EXPECT_EQ(core.GetTickSubscriberCount(), 2u);
    core.SetOnTickCallback(&d, &TickRecorder::OnTick);
    // d goes behind b instead of into a's gap, hence 3 with two live subscribers.
    EXPECT_EQ(core.GetTickSubscriberCount(), 3u);
    net.Run(100);
    // Removed subscribers keep just their call at subscription; b and d also get the tick at 100
    // ms.
    EXPECT_EQ(a.Ticks().size(), 1u);
    EXPECT_EQ(b.Ticks().size(), 2u);
    EXPECT_EQ(c.Ticks().size(), 1u);
    EXPECT_EQ(d.Ticks().size(), 2u);
}

TEST_F(Tick, ASeventeenthSubscriberIsRefused)
{
    ASSERT_TRUE(core.Start("n", 5000, {}, 0));
    TickRecorder r[17];
    core.SetOnTickCallback(nullptr, &TickRecorder::OnTick); // takes an entry, never called
    // With the null entry these 15 fill all 16 places; r[15] stays unused.
    for(int i = 0; i < 15; i++)
        core.SetOnTickCallback(&r[i], &TickRecorder::OnTick);
    testing_support::LogCapture log;
    core.SetOnTickCallback(&r[16], &TickRecorder::OnTick);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, "[NET]: Tick subscriber refused: all 16 entries are taken");
    EXPECT_EQ(core.GetTickSubscriberCount(), 16u);
    net.Run(100);
    // A refused subscriber does not even get the immediate call at subscription.
    EXPECT_TRUE(r[16].Ticks().empty());
    EXPECT_EQ(r[14].Ticks().size(), 2u);
}

TEST_F(Tick, SubscriptionsEndWithAStop)
{
    ASSERT_TRUE(core.Start("n", 5000, {}, 0));
    TickRecorder r;
    core.SetOnTickCallback(&r, &TickRecorder::OnTick);
    core.Stop();
    ASSERT_TRUE(core.Start("n", 5000, {}, 0));
    EXPECT_EQ(core.GetTickSubscriberCount(), 0u);
    net.Run(300);
    // The one call dates from the subscription before the stop; three ticks of the second run add
    // none.
    EXPECT_EQ(r.Ticks().size(), 1u);
}

TEST_F(Tick, LocationChangesWithTheExternalAddress)
{
    ASSERT_TRUE(core.Start("n", 5000, {}, 0));
    net.Run(100);
    // Events are counted from after the first tick, and the totals below are cumulative, across
    // the restart too.
    EventRecorder events;
    auto location = [&] { return events.Count(jxq::MODULE_NETWORK, jxq::NETWORK_LOCATION_CHANGED); };
    core._SetUPnPExternalAddress(fabric::Endpoint("198.51.100.7", 4000).v4);
    net.Run(100);
    EXPECT_EQ(location(), 1u);
    core._SetUPnPExternalAddress(fabric::Endpoint("198.51.100.7", 4001).v4); // the port alone
    net.Run(100);
    EXPECT_EQ(location(), 1u);
    // Losing the address raises no event; the different address that follows does.
    core._SetUPnPExternalAddress(jxq::IPv4{});
    net.Run(100);
    EXPECT_EQ(location(), 1u);
    core._SetUPnPExternalAddress(fabric::Endpoint("198.51.100.8", 4000).v4);
    net.Run(100);
    EXPECT_EQ(location(), 2u);
    // The address survives a stop: the same one after a restart is no change.
    core.Stop();
    ASSERT_TRUE(core.Start("n", 5000, {}, 0));
    core._SetUPnPExternalAddress(fabric::Endpoint("198.51.100.8", 4000).v4);
    net.Run(200);
    EXPECT_EQ(location(), 2u);
}

TEST_F(Tick, NetworkTimeIsTheWallClockWithoutANetworkClock)
{
    // The core is never started here, so these answers need no running service.
    EXPECT_EQ(core.GetNetworkTime(), net.Clock().WallMs());
    net.Clock().Advance(1234);
    EXPECT_EQ(core.GetNetworkTime(), fabric::ManualClock::WALL_START_MS + 1234);
    EXPECT_TRUE(core.IsNetworkTimeStablized());
    EXPECT_FALSE(core.SampleNetworkTime(1, 2, jxq::PacketRecvContext()));
}
} // namespace
