// The node's events: the lines PushEvent writes, what reaches the callback, each row of the network
// library's events, the transfer-busy edges, and a node without a callback, which changes nothing.
#include "qmx_net/src/netsvc_events.h"
#include "qmx_vyra/src/nodes/node_settings.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// One delivery as the callback saw it. The param is compared as an address, so a match means the
// node passed on the very pointer it was given, not merely equal contents.
struct Raised
{
    osn_event event;
    const void* param;
    bool operator==(const Raised&) const = default;
};

// A marker that is compared but never dereferenced. It tells the "ready" form of
// osne_event_hibernation_ready from the "busy" form, whose param is null.
const void* const ENDED = reinterpret_cast<const void*>(uintptr_t(1));

class NodeEvents : public ::testing::Test
{
protected:
    // Order matters here: members are built top down and destroyed bottom up. The core comes from
    // the fabric, and the node takes the core and the events, so both must exist before it.
    fabric::Fabric net{7};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    osn::QuorvelEvents events;
    osn::QuorvelFullNode node{core, events};
    std::vector<Raised> raised;

    // Called by each test that wants deliveries rather than by the fixture's setup, so that one
    // test can run a node with no callback at all.
    void Listen()
    {
        // The lambda captures nothing; the fixture travels as the context pointer and is cast back
        // inside.
        events.Link(
            [](void* context, osn_event event, const void* param) {
                static_cast<NodeEvents*>(context)->raised.push_back({event, param});
            },
            this);
    }
    // The texts of the captured lines of one type.
    static std::vector<std::string> Lines(const testing_support::LogCapture& log, int type)
    {
        // Texts are copied in the order they were logged, and lines of other types are dropped, so
        // a caller that must rule those out has to check log.lines as well.
        std::vector<std::string> texts;
        for(const testing_support::LogLine& line : log.lines)
            if(line.type == type)
                texts.push_back(line.text);
        return texts;
    }
};

TEST_F(NodeEvents, PushEventWritesItsLineAndDeliversEveryValue)
{
    Listen();
    // Only its address is used, as a param that is not null.
    int some = 0;
    // A null line still expects the delivery: the first two events reach the callback silently. A
    // param that is not null adds " with param", and an event without a name is written as its
    // number, as 99 is.
    struct Case
    {
        osn_event event;
        const void* param;
        const char* line; // null: none
    } cases[] = {
        {osne_event_null, nullptr, nullptr},
        {osne_event_network_changed, &some, nullptr},
        {osne_event_user_login, nullptr, "[EVT]: osne_event_user_login"},
        {osne_event_global_swarm_changed, nullptr, "[EVT]: osne_event_global_swarm_changed"},
        // The node's table names neither 8 nor 21.
        {osne_event_version_changed, nullptr, "[EVT]: 8"},
        {osne_event_prepare_progress_notify, &some, "[EVT]: 21 with param"},
        {osne_event_hibernation_ready, nullptr, "[EVT]: osne_event_hibernation_ready"},
        {osne_event_hibernation_ready, ENDED, "[EVT]: osne_event_hibernation_ready with param"},
        {osn_event(99), nullptr, "[EVT]: 99"},
    };
    for(const Case& c : cases)
    {
        // A new capture and an emptied list for each case, so that the exact comparisons below
        // count this push alone.
        testing_support::LogCapture log;
        raised.clear();
        node.PushEvent(c.event, c.param);
        EXPECT_EQ(raised, (std::vector<Raised>{{c.event, c.param}})) << c.event;
        std::vector<std::string> expected;
        if(c.line)
            expected.push_back(c.line);
        EXPECT_EQ(Lines(log, 0x302), expected) << c.event;
        // Together with the check above, this rules out lines of any other type: the total must
        // equal the number of 0x302 lines, which is 0 or 1.
        EXPECT_EQ(log.lines.size(), expected.size()) << c.event;
    }
}

TEST_F(NodeEvents, EachRowOfTheNetworkEventsRaisesItsEvent)
{
    Listen();
    // The same pointer is both sent and expected, so the progress row fails if the node hands the
    // callback a copy of the text.
    const char* progress = R"({"progress":500})";
    struct Case
    {
        // An event number has meaning only within its module: the last row sends the critical-halt
        // number under module 2 and expects nothing.
        uint32_t module, event;
        const char* json;
        std::vector<Raised> raised;
    } cases[] = {
        {jxq::MODULE_CORE, jxq::CORE_CRITICAL_HALT, nullptr, {{osne_event_critical_upgrade, nullptr}}},
        {jxq::MODULE_CORE,
         jxq::CORE_GLOBAL_SWARM_CHANGED,
         nullptr,
         {{osne_event_global_swarm_changed, nullptr}}},
        {jxq::MODULE_NETWORK,
         jxq::NETWORK_CONNECTIVITY_CHANGED,
         nullptr,
         {{osne_event_network_changed, nullptr}}},
        {jxq::MODULE_NETWORK, jxq::NETWORK_SWARM_CHANGED, nullptr, {{osne_event_network_changed, nullptr}}},
        // Without a DHT the global swarm is not mature.
        {jxq::MODULE_NETWORK,
         jxq::NETWORK_LOCAL_SWARM_CHANGED,
         nullptr,
         {{osne_event_network_changed, nullptr}}},
        {jxq::MODULE_NETWORK,
         jxq::NETWORK_CLOUD_UPLOAD_SUCCEED,
         nullptr,
         {{osne_event_cloud_upload_succeed, nullptr}}},
        {jxq::MODULE_NETWORK,
         jxq::NETWORK_PREPARE_PROGRESS_NOTIFY,
         progress,
         {{osne_event_prepare_progress_notify, progress}}},
        {jxq::MODULE_CORE, jxq::CORE_TICK, nullptr, {}},
        {jxq::MODULE_CORE, jxq::CORE_EXIT, nullptr, {}},
        {jxq::MODULE_NETWORK, jxq::NETWORK_ADDRESS_CHANGED, nullptr, {}},
        {jxq::MODULE_NETWORK, jxq::NETWORK_TIME_STABLIZED, nullptr, {}},
        {jxq::MODULE_NETWORK, jxq::NETWORK_LOCATION_CHANGED, nullptr, {}},
        {jxq::MODULE_NETWORK, 99, nullptr, {}},
        {2, jxq::CORE_CRITICAL_HALT, nullptr, {}},
    };
    for(const Case& c : cases)
    {
        testing_support::LogCapture log;
        raised.clear();
        // The length leaves out the terminating zero, and a null text goes with length 0.
        node.OnCoreEventNotify(c.module, c.event, c.json, c.json ? uint32_t(strlen(c.json)) : 0);
        EXPECT_EQ(raised, c.raised) << c.module << "/" << c.event;
        bool network_changed = !c.raised.empty() && c.raised[0].event == osne_event_network_changed;
        // On this path the network change is logged under type 0x104, although PushEvent writes no
        // line for that event. The other rows must leave this type empty.
        EXPECT_EQ(Lines(log, 0x104), network_changed
                                         ? std::vector<std::string>{"[EVT]: osne_event_network_changed"}
                                         : std::vector<std::string>{})
            << c.module << "/" << c.event;
    }
    // One node takes all the rows, so a busy bit set by any of them and not cleared since would
    // show here.
    EXPECT_EQ(node.GetBusyFlags(), 0u);
}

// Only the first bit set raises "busy" (null) and only the last one cleared "ready" (1).
TEST_F(NodeEvents, TheBusyBitsRaiseHibernationReadyOnTheirEdges)
{
    Listen();
    const uint32_t MLT_BUSY = jxq::NETWORK_MULTILINK_BUSY, MLT_IDLE = jxq::NETWORK_MULTILINK_IDLE;
    const uint32_t GDP_BUSY = jxq::NETWORK_GDP_PRIORITY_BUSY, GDP_IDLE = jxq::NETWORK_GDP_PRIORITY_IDLE;
    // The steps share one node, and each starts from the bits the last one left: 0, 1, 1, 3, 2, 0,
    // 2, 0. The bits are a mask and not a count, so one MLT_IDLE undoes two MLT_BUSY.
    struct Step
    {
        uint32_t event;
        uint32_t bits;
        std::vector<Raised> raised;
    } steps[] = {
        {MLT_BUSY, 1, {{osne_event_hibernation_ready, nullptr}}},
        {MLT_BUSY, 1, {}},
        {GDP_BUSY, 3, {}},
        {MLT_IDLE, 2, {}},
        {GDP_IDLE, 0, {{osne_event_hibernation_ready, ENDED}}},
        {GDP_BUSY, 2, {{osne_event_hibernation_ready, nullptr}}},
        {GDP_IDLE, 0, {{osne_event_hibernation_ready, ENDED}}},
    };
    for(const Step& step : steps)
    {
        // Emptied before each step, so that an empty expectation means this step raised nothing.
        raised.clear();
        node.OnCoreEventNotify(jxq::MODULE_NETWORK, step.event, nullptr, 0);
        EXPECT_EQ(node.GetBusyFlags(), step.bits) << step.event;
        EXPECT_EQ(raised, step.raised) << step.event;
    }
}

TEST_F(NodeEvents, WithoutACallbackTheNetworkEventsChangeNothingButPushEventStillLogs)
{
    // Listen is deliberately not called, and one capture spans the whole test.
    testing_support::LogCapture log;
    for(uint32_t event = 0; event <= jxq::NETWORK_PREPARE_PROGRESS_NOTIFY; event++)
        node.OnCoreEventNotify(jxq::MODULE_NETWORK, event, nullptr, 0);
    node.OnCoreEventNotify(jxq::MODULE_CORE, jxq::CORE_CRITICAL_HALT, nullptr, 0);
    EXPECT_EQ(node.GetBusyFlags(), 0u);
    EXPECT_EQ(node.GetLocation(), 1);
    // Must come before the push below, which writes to the same capture.
    EXPECT_TRUE(log.lines.empty());
    node.PushEvent(osne_event_user_logout, nullptr);
    EXPECT_EQ(Lines(log, 0x302), std::vector<std::string>{"[EVT]: osne_event_user_logout"});
}

// The callback and its context change as one pair, and a new pair replaces the old one.
TEST_F(NodeEvents, ARelinkedCallbackReceivesWithItsOwnContext)
{
    std::vector<Raised> other;
    Listen();
    // Each callback casts the context to its own type, here a vector and in Listen the fixture, so
    // a callback paired with the other's context would misread memory.
    events.Link(
        [](void* context, osn_event event, const void* param) {
            static_cast<std::vector<Raised>*>(context)->push_back({event, param});
        },
        &other);
    node.PushEvent(osne_event_user_login, nullptr);
    EXPECT_TRUE(raised.empty());
    EXPECT_EQ(other, (std::vector<Raised>{{osne_event_user_login, nullptr}}));
    // Also keeps the events, which outlive this test's local vector, from holding a pointer to it.
    events.Link(nullptr, nullptr);
    node.PushEvent(osne_event_user_login, nullptr);
    // Still the one delivery from before the unlinking.
    EXPECT_EQ(other.size(), 1u);
}

// The version record of the system-alert account is followed for a signed-in user; a node nobody
// uses ignores the change.
TEST_F(NodeEvents, ARecordChangeWithNobodySignedInRaisesNothing)
{
    Listen();
    // The same slot and key that the node's start test hands to DkvsTrackValueUpdate. No user was
    // created here, so the change has nobody to concern.
    node.OnReplicatedValueUpdated(osn::settings::SystemAlertPublicDataKey(), 100);
    EXPECT_TRUE(raised.empty());
}
} // namespace
