/*
 * Checks the event bus: how modules and events get their names, what a posted event writes to the
 * log, and what the subscribed sinks receive. A post looks up both names, logs them with the
 * parameter and hands the numbers and the unformatted parameter to the sinks. CoreEvents::Get()
 * gives all tests the same bus, so names registered by one test are still there in the next. The
 * tests therefore use module numbers from 7100 up, with a separate offset where a fresh module is
 * needed. A sink that lives on a test's stack has to leave the bus before the test returns.
 */
#include "qmx_net/src/netsvc_events.h"
#include "tests/support/string_helpers.h"

#include "qmx_net/src/address_text.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace
{
using fabric::EventRecorder;
using testing_support::LogCapture;

// Module numbers of these tests, apart from the library's own.
constexpr uint32_t TEST_MODULE = 7100;

using testing_support::Text;

// May run in several tests of one process: registering a module again under the same name changes
// nothing and logs nothing. Each test that expects these names calls it, so it does not depend on
// which tests ran before.
void RegisterLibraryNames()
{
    jxq::CoreEvents& bus = jxq::CoreEvents::Get();
    bus.RegisterModule(jxq::MODULE_NETWORK, "MODULE_NETWORK");
    bus.RegisterEvent(jxq::MODULE_NETWORK, jxq::NETWORK_CONNECTIVITY_CHANGED, "NETWORK_CONNECTIVITY_CHANGED");
    bus.RegisterModule(jxq::MODULE_CORE, "MODULE_CORE");
    bus.RegisterEvent(jxq::MODULE_CORE, jxq::CORE_TICK, "CORE_TICK");
}

TEST(CoreEvents, ModuleRegistrationKeepsTheFirstName)
{
    RegisterLibraryNames();
    jxq::CoreEvents& bus = jxq::CoreEvents::Get();
    {
        LogCapture log;
        // The same name again is refused silently, while a different name is refused with a log
        // line. In both cases the first name stays.
        EXPECT_FALSE(bus.RegisterModule(jxq::MODULE_CORE, "MODULE_CORE"));
        EXPECT_TRUE(log.lines.empty());
    }
    {
        LogCapture log;
        EXPECT_FALSE(bus.RegisterModule(jxq::MODULE_CORE, "MODULE_OTHER"));
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].text, "[NET] Event Module :0 has been registered as MODULE_CORE");
        EXPECT_EQ(log.lines[0].type, 0x304);
    }
    EXPECT_EQ(Text(bus.GetModuleName(jxq::MODULE_CORE)), "MODULE_CORE");
    // Expects the number to be new to the bus, so no test that runs earlier may register
    // TEST_MODULE.
    EXPECT_TRUE(bus.RegisterModule(TEST_MODULE, "MODULE_FIRST"));
    EXPECT_FALSE(bus.RegisterModule(TEST_MODULE, "MODULE_SECOND"));
    EXPECT_EQ(Text(bus.GetModuleName(TEST_MODULE)), "MODULE_FIRST");

    // Events follow the opposite rule to modules: the last name registered wins.
    bus.RegisterEvent(TEST_MODULE, 3, "TEST_OLD");
    bus.RegisterEvent(TEST_MODULE, 3, "TEST_NEW");
    EXPECT_EQ(Text(bus.GetEventName(TEST_MODULE, 3)), "TEST_NEW");
    EXPECT_EQ(Text(bus.GetEventName(TEST_MODULE, 4)), "_[UNK_EVT]");
    // TEST_MODULE + 1 has to stay unregistered in all tests. The placeholder starts with an
    // underscore because log lines show names from after the first one, which leaves "[UNK_MOD]".
    EXPECT_EQ(Text(bus.GetModuleName(TEST_MODULE + 1)), "_[UNK_MOD]");
}

TEST(CoreEvents, PostingLogsOneLineAndReachesTheSinks)
{
    RegisterLibraryNames();
    EventRecorder sink;
    {
        LogCapture log;
        jxq::CoreEvent(jxq::MODULE_NETWORK, jxq::NETWORK_CONNECTIVITY_CHANGED);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].text, "[EVT]: NETWORK::CONNECTIVITY_CHANGED param=null");
        EXPECT_EQ(log.lines[0].type, 0x100);
    }
    {
        LogCapture log;
        // An unregistered pair is still logged and delivered; a second line, with a type of its
        // own, reports the missing registration.
        jxq::CoreEvents::Get().Notify(7, 1, "{}", 2);
        ASSERT_EQ(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[0].text, "[EVT]: [UNK_MOD]::[UNK_EVT] param={}");
        EXPECT_EQ(log.lines[1].text, "[NET] Event (m:7, e:1) is not registered");
        EXPECT_EQ(log.lines[1].type, 0x104);
    }
    auto events = sink.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[0].has_json);
    EXPECT_EQ(events[1].module, 7u);
    EXPECT_EQ(events[1].json, "{}");
}

// A name without an underscore is shown whole, "LAST_" leaves nothing after the colons, and
// "A_B_C" loses just its first part and shows as "B_C".
TEST(CoreEvents, NamesShowFromAfterTheirFirstUnderscore)
{
    jxq::CoreEvents& bus = jxq::CoreEvents::Get();
    bus.RegisterModule(TEST_MODULE + 2, "PLAIN");
    bus.RegisterEvent(TEST_MODULE + 2, 0, "LAST_");
    bus.RegisterEvent(TEST_MODULE + 2, 1, "A_B_C");
    LogCapture log;
    bus.Notify(TEST_MODULE + 2, 0, nullptr, 0);
    bus.Notify(TEST_MODULE + 2, 1, "[1, 2]", 6);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].text, "[EVT]: PLAIN:: param=null");
    EXPECT_EQ(log.lines[1].text, "[EVT]: PLAIN::B_C param=[1, 2]");
}

TEST(CoreEvents, LongParametersArePrettyPrintedInTheLogOnly)
{
    RegisterLibraryNames();
    EventRecorder sink;
    std::string json = R"({"first":"aaaaaaaaaaaaaaaaaaaa","second":"bbbbbbbbbbbbbbbbbbbb","third":3})";
    LogCapture log;
    jxq::CoreEvents::Get().Notify(jxq::MODULE_CORE, jxq::CORE_TICK, json.c_str(), uint32_t(json.size()));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text.rfind("[EVT]: CORE::TICK param={\n", 0), 0u) << log.lines[0].text;
    // The input has neither a line break nor a space after a colon, so this match proves the log
    // text was laid out anew. The sink must still get the text exactly as posted.
    EXPECT_NE(log.lines[0].text.find("\n  \"second\": "), std::string::npos) << log.lines[0].text;
    EXPECT_EQ(sink.Events().at(0).json, json);
}

TEST(CoreEvents, TextParametersAreQuotedUnlessJson)
{
    EventRecorder sink;
    jxq::CoreEvents& bus = jxq::CoreEvents::Get();
    bus.NotifyWith(TEST_MODULE, 1, rt::String_Ref("abc"));
    jxq::CoreEventWith(jxq::MODULE_NETWORK, jxq::NETWORK_SWARM_CHANGED, jxq::tos(jxq::DhtAddress{}));
    bus.NotifyWith(TEST_MODULE, 2, rt::String_Ref("{\"a\":1}"));
    bus.NotifyWith(TEST_MODULE, 3, rt::String_Ref("[1]"));
    static const rt::_JTag tick("tick"), when("timestamp");
    // The inner parentheses keep the comma as an operator that joins both tags into one object;
    // without them it would separate two arguments.
    jxq::CoreEventWith(jxq::MODULE_CORE, jxq::CORE_TICK, (tick = 100u, when = int64_t(-5)));
    auto events = sink.Events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].json, "\"abc\"");
    // Three letters and two quotes: the length handed to the sink does not count a terminating
    // zero.
    EXPECT_EQ(events[0].json.size(), 5u);
    EXPECT_EQ(events[1].json, "\"" + std::string(40, '0') + "\"");
    EXPECT_EQ(events[2].json, "{\"a\":1}");
    EXPECT_EQ(events[3].json, "[1]");
    EXPECT_EQ(events[4].json, R"({"tick":100,"timestamp":-5})");
}

TEST(CoreEvents, JsonifyListsEveryNameAndClosesTheList)
{
    jxq::CoreEvents& bus = jxq::CoreEvents::Get();
    bus.RegisterModule(TEST_MODULE + 3, "MODULE_LISTED");
    bus.RegisterEvent(TEST_MODULE + 3, 2, "LISTED_EVENT");
    // Starts with a character in the string to show that Jsonify appends and does not overwrite.
    rt::String out("x");
    bus.Jsonify(out);
    std::string text = Text(out);
    ASSERT_EQ(text.substr(0, 2), "x[");
    EXPECT_EQ(text.back(), ']');
    EXPECT_NE(text[text.size() - 2], ',');
    // A key holds the module number in its upper 32 bits. The lower half is all ones for a module
    // and 0x80000000 plus the event number for an event, so module 7103 gives 30511447670783 and
    // its event 2 gives 30509300187138.
    uint64_t module_key = uint64_t(TEST_MODULE + 3) << 32 | 0xFFFFFFFFu;
    uint64_t event_key = uint64_t(TEST_MODULE + 3) << 32 | 0x80000002u;
    // Searches for single rows, because the shared bus also lists whatever other tests have
    // registered.
    EXPECT_NE(text.find("\n[ \"MODULE_LISTED\"," + std::to_string(module_key) + "," +
                        std::to_string(TEST_MODULE + 3) + ",4294967295]"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n[ \"LISTED_EVENT\"," + std::to_string(event_key) + "," +
                        std::to_string(TEST_MODULE + 3) + ",2]"),
              std::string::npos)
        << text;
}

// Adds its letter to a string shared with the other sinks, so the string records who was called
// and in what order.
class OrderSink : public jxq::CoreEventSink
{
public:
    OrderSink(std::string& order, char name) : _order(order), _name(name) {}
    void OnCoreEventNotify(uint32_t, uint32_t, const char*, uint32_t) override { _order += _name; }

private:
    std::string& _order;
    char _name;
};

TEST(CoreEvents, SinksInSubscriptionOrderOnce)
{
    std::string order;
    OrderSink a(order, 'A'), b(order, 'B');
    jxq::CoreEvents& bus = jxq::CoreEvents::Get();
    bus.Subscribe(&a);
    bus.Subscribe(&b);
    // Subscribing twice neither adds a second call nor moves the sink. One Unsubscribe then
    // removes it fully, and a further one does nothing.
    bus.Subscribe(&a);
    bus.Notify(TEST_MODULE, 9, nullptr, 0);
    EXPECT_EQ(order, "AB");
    bus.Unsubscribe(&a);
    bus.Unsubscribe(&a);
    bus.Notify(TEST_MODULE, 9, nullptr, 0);
    EXPECT_EQ(order, "ABB");
    bus.Unsubscribe(&b);
    bus.Notify(TEST_MODULE, 9, nullptr, 0);
    EXPECT_EQ(order, "ABB");
}

class CountingSink : public jxq::CoreEventSink
{
public:
    // Atomic because four posting threads may call the sink at the same time.
    std::atomic<uint64_t> seen{0};
    void OnCoreEventNotify(uint32_t, uint32_t, const char*, uint32_t) override { seen++; }
};

// Posting, subscribing and registering at once: each delivery sees a whole sink list.
TEST(CoreEvents, ConcurrentPostingAndSubscribing)
{
    // Drops the log output of the 8000 posts. The writer is process-wide, so it is taken out again
    // at the end of the test.
    os::_details::SetLogWriteFunction([](const char*, const char*, int, const char*, int, void*) {}, nullptr);
    jxq::CoreEvents& bus = jxq::CoreEvents::Get();
    CountingSink steady, churn[4];
    // Subscribed before the first thread starts and removed after the last one ends, so not one
    // post may miss it.
    bus.Subscribe(&steady);
    constexpr int POSTS = 2000;
    std::atomic<bool> posting{true};
    std::vector<std::thread> threads;
    for(int t = 0; t < 4; t++)
        threads.emplace_back(
            [&]
            {
                for(int i = 0; i < POSTS; i++)
                    bus.Notify(TEST_MODULE, uint32_t(i % 3), "{}", 2);
            });
    std::thread subscriber(
        [&]
        {
            for(int round = 0; posting; round++)
            {
                // The four sinks belong to the test and not to the loop, so they outlive all the
                // threads that might still be calling one.
                CountingSink& s = churn[round % 4];
                bus.Subscribe(&s);
                bus.RegisterEvent(TEST_MODULE + 4, uint32_t(round % 8), "CHURN");
                bus.Unsubscribe(&s);
            }
        });
    for(std::thread& t : threads)
        t.join();
    // Cleared only after the posters are joined, which keeps the subscriber busy for as long as
    // anything is posted. It must come before the join below, or that join would wait forever.
    posting = false;
    subscriber.join();
    bus.Unsubscribe(&steady);
    os::_details::SetLogWriteFunction(nullptr, nullptr);
    EXPECT_EQ(steady.seen.load(), uint64_t(4 * POSTS));
}
} // namespace
