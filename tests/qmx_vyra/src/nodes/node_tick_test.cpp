// The node's routine on a core of the datagram fabric with its clock stepped: the work a wake-up
// defers, the second's and the minute's duties, the push configuration's 20-hour rule, the busy
// edges, and storage recycling through the C call on real RocksDB stores.
#include "Nubo/core/os/file.h"
#include "Nubo/core/os/progress_report.h"
#include "qmx_vyra/src/nodes/lib_api_system.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "tests/qmx_vyra/src/nodes/local_user_fixture.h"
#include "tests/qmx_vyra/src/nodes/node_device.h"
#include "tests/qmx_vyra/src/nodes/published_node.h"
#include "tests/qmx_vyra/support/fake_replicated_store.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using vyra_testing::Device;

// The later modules' side of the routine, recording what the node asks.
struct FakeRoutine final : osn::NodeRoutineServices
{
    std::vector<uint32_t> seconds;
    int awakenings = 0;
    mutable int config_asks = 0;
    void OnSecond(uint32_t second) override { seconds.push_back(second); }
    void OnAwaken() override { awakenings++; }
    std::string GetDiscoveryCloudConfig() const override
    {
        config_asks++;
        return {};
    }
    void GetDevicesReport(rt::String& out) const override { out += rt::String_Ref("devices here"); }
};

// Member order matters: device needs temp, store and net built before it, and node is a reference
// into device. routine is built last and so destroyed first, which is why TearDown takes it off
// the node while both still exist.
class NodeRoutine : public ::testing::Test
{
protected:
    testing_support::TempFolder temp;
    vyra_testing::FakeReplicatedStoreMaker store;
    fabric::Fabric net{29};
    Device device{net, temp, "a", "10.0.0.1"};
    osn::QuorvelFullNode& node = *device.node;
    FakeRoutine routine;

    void SetUp() override { node.SetRoutineServices(&routine); }
    void TearDown() override { node.SetRoutineServices(nullptr); }
    // Counts over the store's whole call list and never resets, so the tests compare running
    // totals, not the calls since the last look.
    int Multicasts()
    {
        auto calls = store.script.Calls();
        return int(std::count(calls.begin(), calls.end(), "multicast root"));
    }
    // The time stamp of the last send, or 0 when none has been written. It lives in the user's
    // storage, which is open only while a user is signed in, so the tests read it after
    // UserCreate.
    int64_t LastPushConfig() { return node.GetUserStorage().GetRuntime().GetAs<int64_t>("last_obs", 0); }
};
using vyra_testing::PublishedNode;
} // namespace

// The five wake-ups come 0, 30001, 50001, 70001 and 100002 ms after the start. Each is measured
// from the one before it, the first from the start, and only the second and the fifth are more
// than 30000 ms later, so two multicasts go out.
TEST_F(NodeRoutine, AWakeUpDefersItsWorkToTheTickAtMostOncePer30Seconds)
{
    node.SysAwaken();
    EXPECT_EQ(routine.awakenings, 1);
    node._OnTick(1, 0);
    EXPECT_EQ(Multicasts(), 0) << "within 30 s of the start";

    net.Clock().Advance(30001);
    node.SysAwaken();
    EXPECT_EQ(Multicasts(), 0) << "deferred to the tick";
    node._OnTick(2, 0);
    EXPECT_EQ(Multicasts(), 1);
    node._OnTick(3, 0);
    EXPECT_EQ(Multicasts(), 1) << "once per wake-up";

    // A second wake-up within 30 s only moves the time forward, so the third one waits again.
    net.Clock().Advance(20000);
    node.SysAwaken();
    node._OnTick(4, 0);
    // By now 40000 ms have passed since the multicast but only 20000 since the last wake-up. The
    // wait runs from the wake-up, so this one sends nothing either.
    net.Clock().Advance(20000);
    node.SysAwaken();
    node._OnTick(5, 0);
    EXPECT_EQ(Multicasts(), 1);
    net.Clock().Advance(30001);
    PublishedNode published(node);
    osn_sys_awaken();
    node._OnTick(6, 0);
    EXPECT_EQ(Multicasts(), 2);
    EXPECT_EQ(routine.awakenings, 5);
}

TEST_F(NodeRoutine, TheSecondAndMinuteDuties)
{
    // Only the tick number moves here, the clock is not advanced. Ten ticks make a second, so tick
    // 10 reports second 1 and tick 1200 reports second 120.
    for(uint32_t tick = 1; tick <= 1200; tick++)
        node._OnTick(tick, 0);
    ASSERT_EQ(routine.seconds.size(), 120u);
    EXPECT_EQ(routine.seconds.front(), 1u);
    EXPECT_EQ(routine.seconds.back(), 120u);
    EXPECT_EQ(routine.config_asks, 2) << "ticks 600 and 1200";
}

TEST_F(NodeRoutine, ThePushConfigurationGoesAtMostEvery20HoursForcedAlwaysNeverWithoutAUser)
{
    node.UpdatePushConfig(true); // nobody signed in: nothing, and nothing to read
    const jxq::MrcRootSecretSeed seed = local_user_testing::SeedOf(4);
    ASSERT_TRUE(device.Sessions().UserCreate(rt::String_Ref("main"), 0, &seed));
    ASSERT_TRUE(node.IsUserSignedIn());
    EXPECT_EQ(LastPushConfig(), 0);

    node._OnTick(600, 0);
    const int64_t first = LastPushConfig();
    EXPECT_EQ(first, node.GetNetworkTime());
    // 20 hours are 20 * 3600 * 1000 = 72000000 ms; this stops one second short of them.
    net.Clock().Advance(72000000 - 1000);
    node.UpdatePushConfig(false);
    EXPECT_EQ(LastPushConfig(), first) << "within 20 hours";
    node.UpdatePushConfig(true);
    const int64_t forced = LastPushConfig();
    EXPECT_EQ(forced, node.GetNetworkTime());
    // The forced send moved the stamp too, so the 20 hours now count from it; 1 ms past them an
    // unforced update goes again.
    net.Clock().Advance(72000000 + 1);
    node.UpdatePushConfig(false);
    EXPECT_EQ(LastPushConfig(), node.GetNetworkTime());
    EXPECT_GT(LastPushConfig(), forced);
}

// The busy state is a set of bits, and an edge is raised only when the set turns from empty to not
// empty or back. Multilink on raises the first edge, with a null parameter. Gossip on, multilink
// on again and multilink off leave at least one bit set and raise nothing. Gossip off empties the
// set and raises the second edge, with parameter 1.
TEST_F(NodeRoutine, TheBusyBitsRaiseTheirEdgesOnceAndHibernationFollowsThem)
{
    std::vector<const void*> edges;
    device.events.Link(
        [](void* seen, osn_event event, const void* param)
        {
            if(event == osne_event_hibernation_ready)
                static_cast<std::vector<const void*>*>(seen)->push_back(param);
        },
        &edges);
    PublishedNode published(node);
    using Node = osn::QuorvelFullNode;
    node._SetCoreTransferBusyFlag(Node::BUSY_MULTILINK, true);
    EXPECT_FALSE(osn_sys_hibernation_ready());
    node._SetCoreTransferBusyFlag(Node::BUSY_GOSSIP_PRIORITY, true);
    node._SetCoreTransferBusyFlag(Node::BUSY_MULTILINK, true);
    node._SetCoreTransferBusyFlag(Node::BUSY_MULTILINK, false);
    EXPECT_FALSE(osn_sys_hibernation_ready());
    node._SetCoreTransferBusyFlag(Node::BUSY_GOSSIP_PRIORITY, false);
    EXPECT_TRUE(osn_sys_hibernation_ready());
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[0], nullptr);
    EXPECT_EQ(edges[1], reinterpret_cast<const void*>(uintptr_t(1)));
}

// Recycling hides the node from every call while it runs, removes the place caches, keeps every
// store its modules hold usable through the compaction, reports its progress to the end, and
// brings the node back.
TEST_F(NodeRoutine, RecyclingHidesTheNodeCompactsTheStoresAndBringsTheNodeBack)
{
    const std::string cache = node.GetCacheDirectory().Begin();
    for(const char* name : {"/city_names_0.runtime", "/city_names_1.runtime", "/city_names_2.runtime",
                            "/ip_ranges_city.runtime"})
        temp.Put(std::filesystem::relative(cache + name, temp.path).string(), "cached");
    // The handle is moved into family and stays open through the recycling, as a module's own
    // would.
    ext::RocksDB::_RocksDBIntl held = node.GetGlobalStorage().GetFamily(osn::GlobalStorage::MAIN, "kept");
    ASSERT_FALSE(held.IsEmpty());
    ext::RocksDB family;
    family = std::move(held);
    // Writes each of 100 keys 20 times, so the compaction has overwritten values to drop. Key 7 is
    // last written at i = 1907, and 1907 % 26 = 9, so its final value is a run of 'j'.
    for(int i = 0; i < 2000; i++)
        ASSERT_TRUE(family.Set(std::to_string(i % 100), std::string(1000, char('a' + i % 26))));

    PublishedNode published(node);
    struct Watch
    {
        bool hidden = false, hibernation_answer = false;
        int calls = 0;
        double last = -1;
        void operator()(const os::ProgressReport& report)
        {
            // Looks only at the first report, which comes while the recycling is under way; once
            // osn_sys_recycle_storage returns, the node is back and nothing is hidden any more.
            if(calls++ == 0)
            {
                hidden = osn::StartedNode() == nullptr && osn_location_current() == 0;
                hibernation_answer = osn_sys_hibernation_ready();
            }
            last = report.progress;
        }
    } watch;
    os::ProgressReport report;
    report.Reset(1);
    report.SetCallback(watch, 0);
    const int64_t before = node.GetWallClockTime();
    osn_sys_recycle_storage(&report);
    EXPECT_TRUE(watch.hidden) << "every call answers as if not started";
    EXPECT_TRUE(watch.hibernation_answer);
    EXPECT_GE(watch.calls, 2);
    EXPECT_EQ(osn::StartedNode(), &node);
    EXPECT_GE(node.GetWallClockTime() - before, 3000);
    EXPECT_DOUBLE_EQ(report.progress, 1.0);
    for(const char* name : {"/city_names_0.runtime", "/city_names_2.runtime", "/ip_ranges_city.runtime"})
        EXPECT_FALSE(std::filesystem::exists(cache + name)) << name;
    std::string value;
    ASSERT_TRUE(family.Get("7", value)) << "a store held across the compaction still reads";
    EXPECT_EQ(value, std::string(1000, char('a' + 1907 % 26)));
    EXPECT_EQ(osn::g_UserDependentApiReentry.load(), 0);
}
