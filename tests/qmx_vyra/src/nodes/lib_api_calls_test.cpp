// The conventions every C call shares. osn_init runs once per process, so each scenario that
// starts the node runs in a child process of its own (a death test that must end with status 0),
// with "node" on its command line: no LAN discovery, no UPnP, a port the system picks.
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "qmx_vyra/src/base/city_tables.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/node_identity.h"
#include "qmx_vyra/src/nodes/node_replicated_store.h"
#include "qmx_vyra/src/nodes/node_settings.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "tests/qmx_vyra/src/nodes/c_texts.h"
#include "tests/qmx_vyra/src/nodes/child_check.h"
#include "tests/qmx_vyra/src/nodes/held_counted_call.h"
#include "tests/qmx_vyra/support/fake_replicated_store.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using testing_support::TempFolder;

const std::string MANIFEST_SWARM(40, 'd');

using c_texts::Cstr;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every call that tests the node gives its not-started answer.
void CheckNotStarted()
{
    CHILD_CHECK(osn::StartedNode() == nullptr);
    CHILD_CHECK(osn_location_current() == 0);
    CHILD_CHECK(osn::CountedCall(-1, [](osn::QuorvelFullNode&) { return 7; }) == -1);
    osn_set_message_callback([](void*, osn_contact, const osn_message*) {}, nullptr);
    osn_init_datasync();
    CHILD_CHECK(osn::g_UserDependentApiReentry.load() == 0);
}

bool StartNode(const std::string& data, bool service = false)
{
    UseProcessOptions("-node");
    const osn_cstr dir = Cstr(data);
    return osn_init(&dir, nullptr, nullptr, nullptr, service);
}

void BeforeInitCallsAreNotStartedAndTheSettersWork(const TempFolder&)
{
    CheckNotStarted();
    osn_term(); // nothing to stop
    bool called = false;
    osn_set_event_callback([](void* context, osn_event, const void*) { *static_cast<bool*>(context) = true; },
                           &called);
    CHILD_CHECK(osn::g_OsnEvents.HasCallback());
    osn::g_OsnEvents.Deliver(osne_event_user_login, nullptr);
    CHILD_CHECK(called);
    CHILD_CHECK(osn_use_default_global_swarm());
    const std::string swarm(40, 'c');
    const osn_cstr text = Cstr(swarm);
    osn_set_global_swarm_address(&text);
    CHILD_CHECK(!osn_use_default_global_swarm());
    CHILD_CHECK(std::string(jxq::tos(osn::g_GlobalSwarmAddress).Begin()) == swarm);
    // The places that need no node.
    osn_geolocation places[10];
    osn_location_nearby(nullptr, places);
    const osn_geolocation fixed[10] = {1, 2, 3, 5, 7, 8, 9, 10, 12, 27};
    CHILD_CHECK(std::memcmp(places, fixed, sizeof(fixed)) == 0);
    CHILD_CHECK(osn_location_country_code(0).length == 0);
}

void AFailedInitLeavesANodeThatIsNotStartedAndTermDeletesIt(const TempFolder& t)
{
    CHILD_CHECK(!StartNode(t / "file/data"));
    CHILD_CHECK(osn::g_pQuorvelNode.load() != nullptr);
    CHILD_CHECK(osn::g_pNetCore.load() != nullptr);
    CHILD_CHECK(!osn::g_pNetCore.load()->IsApiInitialized());
    CheckNotStarted();
    CHILD_CHECK(!StartNode(t / "data")); // once per process
    osn_term();
    CHILD_CHECK(osn::g_pQuorvelNode.load() == nullptr);
    CHILD_CHECK(osn::g_pNetCore.load() == nullptr);
    CheckNotStarted();
}

void AStartedNodeAnswersAndAfterTermNothingIsLeft(const TempFolder& t)
{
    vyra_testing::FakeReplicatedStoreMaker store;
    CHILD_CHECK(StartNode(t / "data"));
    // The system-alert account's records 100 to 103 are followed once the node runs.
    const std::vector<std::string> calls = store.script.Calls();
    const std::string alert = std::to_string(osn::settings::SystemAlertPublicDataKey().Bytes[0]);
    CHILD_CHECK(calls.size() >= 4);
    for(int i = 0; i < 4; i++)
        CHILD_CHECK(calls[calls.size() - 4 + i] == "track " + std::to_string(100 + i) + " " + alert);
    osn::QuorvelFullNode* node = osn::StartedNode();
    CHILD_CHECK(node != nullptr);
    CHILD_CHECK(osn_location_current() == 1);
    CHILD_CHECK(std::string(node->GetCacheDirectory().Begin()) == t / "data");
    CHILD_CHECK(std::string(node->GetDownloadDirectory().Begin()) == t / "data");
    CHILD_CHECK(std::string(jxq::tos(osn::g_GlobalSwarmAddress).Begin()) == MANIFEST_SWARM);
    const std::string id = jxq::tos(osn::g_DhtAddress).Begin();
    CHILD_CHECK(ReadAll(t / "data/nodeid.conf") == id + "\n");
    CHILD_CHECK(std::filesystem::is_directory(t / "data/db/main"));
    // "node" keeps LAN discovery and NAT detection off.
    CHILD_CHECK(osn::g_pNetCore.load()->GetStartMask() == 0xFB);
    CHILD_CHECK(osn::CountedCall(-1, [](osn::QuorvelFullNode&) { return 7; }) == 7);
    // The relay runs on the global swarm with its cloud backup in the cache folder; the file
    // exchange has its store; the tree's cloud profile leaves every cloud side without a service.
    jxq::NetworkServiceCore* core = osn::g_pNetCore.load();
    CHILD_CHECK(core->GetMessageRelay() && core->GetMessageRelay()->IsInitialized());
    CHILD_CHECK(core->GetMessageRelay()->GetMainSwarm().GetSwarmId() == node->GetGlobalSwarmSlot());
    CHILD_CHECK(node->GetRelayCloudBackup() != nullptr);
    CHILD_CHECK(std::filesystem::is_directory(t / "data/mrc.unconfirmed"));
    CHILD_CHECK(core->GetGossipData()->GetCloudClient().GenRootUrl().empty());
    CHILD_CHECK(core->GetNetFileX() != nullptr);
    // The video server listens; the core reports itself initialized and so refuses the local
    // API's "init".
    CHILD_CHECK(core->GetVideoServer() && core->GetVideoServer()->GetPort() != 0);
    CHILD_CHECK(core->IsApiInitialized());
    osn_term();
    CHILD_CHECK(store.script.Calls().back() == "term");
    CheckNotStarted();
}

void WithoutAStoreOfItsOwnTheNodeRunsTheReplicatedStore(const TempFolder& t)
{
    CHILD_CHECK(StartNode(t / "data"));
    osn::QuorvelFullNode* node = osn::StartedNode();
    auto* store = dynamic_cast<osn::NodeReplicatedStore*>(node->GetReplicatedStore());
    CHILD_CHECK(store != nullptr);
    // Its start went through (a failed one closes it) on the node's global swarm.
    CHILD_CHECK(!store->GetStore().IsClosing());
    CHILD_CHECK(store->GetStore().GetSwarmId() == node->GetGlobalSwarmSlot());
    osn_term();
    CheckNotStarted();
}

void AServiceStartPostponesTheDataServiceUntilTheDataSync(const TempFolder& t)
{
    CHILD_CHECK(StartNode(t / "data", true));
    jxq::NetworkServiceCore* core = osn::g_pNetCore.load();
    CHILD_CHECK(core->GetStartMask() & jxq::NETSVC_PAUSED);
    CHILD_CHECK(core->IsDataServicePaused());
    CHILD_CHECK(osn::StartedNode()->GetModuleFlags() == osn::MODULE_ALL_POSTPONED);
    CHILD_CHECK(core->GetMessageRelay()->IsMediaCoreDelayed());
    osn_init_datasync();
    CHILD_CHECK(!core->IsDataServicePaused());
    CHILD_CHECK(!core->GetMessageRelay()->IsMediaCoreDelayed());
    CHILD_CHECK(osn::StartedNode()->GetModuleFlags() == 0);
    osn_term();
}

void TheUserCallCounterFencesCallsOutWhileASignOutHoldsIt(const TempFolder& t)
{
    CHILD_CHECK(StartNode(t / "data"));
    // A call that runs keeps the fence down and the counter as it was.
    vyra_testing::HeldCountedCall call;
    CHILD_CHECK(!osn::RaiseUserCallFence());
    CHILD_CHECK(osn::g_UserDependentApiReentry.load() == 1);
    call.Release();
    CHILD_CHECK(osn::g_UserDependentApiReentry.load() == 0);

    // Calls from four threads while the fence goes up and down: no admitted call ever runs
    // under a raised fence.
    std::atomic<bool> fence_up{false}, stop{false}, overlap{false};
    std::atomic<int> admitted{0}, refused{0};
    std::vector<std::thread> callers;
    for(int t = 0; t < 4; t++)
        callers.emplace_back(
            [&]
            {
                while(!stop.load())
                {
                    int answer = osn::CountedCall(0,
                                                  [&](osn::QuorvelFullNode&)
                                                  {
                                                      if(fence_up.load())
                                                          overlap = true;
                                                      return 1;
                                                  });
                    (answer ? admitted : refused)++;
                }
            });
    int raised = 0;
    for(int round = 0; round < 2000 || raised < 20 || admitted.load() < 100; round++)
        if(osn::RaiseUserCallFence())
        {
            fence_up = true;
            raised++;
            std::this_thread::yield();
            fence_up = false;
            osn::LowerUserCallFence();
        }
    stop = true;
    for(std::thread& caller : callers)
        caller.join();
    CHILD_CHECK(!overlap.load());
    CHILD_CHECK(osn::g_UserDependentApiReentry.load() == 0);
    // With the fence up every call is refused and leaves the counter as it found it.
    CHILD_CHECK(osn::RaiseUserCallFence());
    CHILD_CHECK(osn::CountedCall(-1, [](osn::QuorvelFullNode&) { return 1; }) == -1);
    CHILD_CHECK(osn::g_UserDependentApiReentry.load() == -10000);
    osn::LowerUserCallFence();
    osn_term();
    CHILD_CHECK(osn::g_UserDependentApiReentry.load() == 0);
}

class CInterface : public ::testing::Test
{
protected:
    TempFolder temp;
};

TEST_F(CInterface, BeforeInitCallsAreNotStartedAndTheSettersWork)
{
    RunInChild([this] { BeforeInitCallsAreNotStartedAndTheSettersWork(temp); });
}

TEST_F(CInterface, AFailedInitLeavesANodeThatIsNotStartedAndTermDeletesIt)
{
    temp.Put("file", "x");
    RunInChild([this] { AFailedInitLeavesANodeThatIsNotStartedAndTermDeletesIt(temp); });
}

// The defaults: cache and resources in the data directory, downloads in the cache; the node keeps
// its identifier there and takes the global swarm from a verified manifest in the cache.
TEST_F(CInterface, AStartedNodeAnswersAndAfterTermNothingIsLeft)
{
    temp.Put("data/.critical_upgrade.data", R"({"global_swarm_address":")" + MANIFEST_SWARM + R"("})");
    RunInChild([this] { AStartedNodeAnswersAndAfterTermNothingIsLeft(temp); });
}

TEST_F(CInterface, WithoutAStoreOfItsOwnTheNodeRunsTheReplicatedStore)
{
    RunInChild([this] { WithoutAStoreOfItsOwnTheNodeRunsTheReplicatedStore(temp); });
}

TEST_F(CInterface, AServiceStartPostponesTheDataServiceUntilTheDataSync)
{
    RunInChild([this] { AServiceStartPostponesTheDataServiceUntilTheDataSync(temp); });
}

// Counted calls run beside each other; a sign-out's fence waits for none of them and refuses them
// while it is up; the counter ends where it began.
TEST_F(CInterface, TheUserCallCounterFencesCallsOutWhileASignOutHoldsIt)
{
    RunInChild([this] { TheUserCallCounterFencesCallsOutWhileASignOutHoldsIt(temp); });
}

// A wrapped argument stays the caller's; a returned block is freed once (the sanitizer sees a
// double free or a leak).
TEST(ApiStr, AWrappedArgumentIsNeverFreedAndAReturnedTextOnce)
{
    char caller[] = "the caller's text";
    {
        osn::api_str wrapped(osn_cstr{uint32_t(strlen(caller)), caller});
        EXPECT_FALSE(wrapped.owned);
    }
    EXPECT_STREQ(caller, "the caller's text");
    {
        osn::api_str returned = osn::api_str::Adopt(osn::ReturnText("a returned text"));
        EXPECT_TRUE(returned.owned);
        EXPECT_EQ(returned.length, 15u);
        osn::api_str moved(std::move(returned));
        EXPECT_EQ(returned.data, nullptr);
        EXPECT_EQ(std::string(static_cast<const char*>(moved.data), moved.length), "a returned text");
        moved.Release();
        EXPECT_EQ(moved.data, nullptr);
        EXPECT_EQ(moved.length, 0u);
    }
    osn_cstr empty = osn::ReturnText("");
    const char* empty_text = empty.text; // a packed member is read by value
    EXPECT_EQ(empty.length, 0u);
    EXPECT_EQ(empty_text, nullptr);
    osn_free(nullptr);
    void* block = osn_alloc(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
    osn_free(block);
}

TEST(NodeIdentity, TheKeptAddressIsReadAndABadOneReplaced)
{
    TempFolder temp;
    jxq::NetworkRandom random(1);
    const std::string kept(40, '7');
    struct Case
    {
        const char* content; // null: no file
        bool keeps;
    } cases[] = {
        {nullptr, false},
        {"", false},
        {"not an address\n", false},
        {"7777777777777777777777777777777777777777\n", true},
        {"7777777777777777777777777777777777777777", true},
        {"  7777777777777777777777777777777777777777\r\n", true}, // written by hand
        {"777777", false},
    };
    for(const Case& c : cases)
    {
        std::filesystem::remove(temp / "nodeid.conf");
        if(c.content)
            temp.Put("nodeid.conf", c.content);
        const std::string id = jxq::tos(osn::LoadOrMakeNodeId(temp.path, random)).Begin();
        EXPECT_EQ(id == kept, c.keeps) << (c.content ? c.content : "(none)");
        if(!c.keeps)
        {
            EXPECT_EQ(ReadAll(temp / "nodeid.conf"), id + "\n");
        }
    }
}

TEST(NodeSettings, TheBuiltInValuesDecodeAndTheCloudProfileNamesNoHost)
{
    EXPECT_NE(std::string(jxq::tos(osn::settings::DefaultGlobalSwarm()).Begin()), std::string(40, '0'));
    EXPECT_FALSE(osn::settings::DevTeamPublicDataKey() == osn::settings::SystemAlertPublicDataKey());
    EXPECT_FALSE(osn::settings::SystemAlertAddress() == osn::ContactAddress{});
    EXPECT_EQ(osn::settings::CloudClientProfile(),
              R"({"HttpVersion":11,"Protocol":"https","SvcHost":["",""],)"
              R"("SvcPort":443,"HvPath":"/hv","KvPath":"/kv"})");
}
} // namespace

namespace
{
// The place calls need no node: they read the built-in city tables.
TEST(LocationCalls, NearbyCoordinateAndCountryOfACity)
{
    const osn_geolocation city = 32;
    const osn_coordinate at = osn_location_coordinate(city);
    osn_geolocation ten[10];
    osn_location_nearby(&at, ten);
    EXPECT_EQ(ten[0], city);
    const osn_cstr code = osn_location_country_code(city);
    const char* text = code.text;
    ASSERT_EQ(code.length, 2u);
    EXPECT_EQ(std::string(text, 2), std::string(osn::_details::g_CitieFacts[0].country, 2));
    // No place: no point, no country.
    const osn_coordinate none = osn_location_coordinate(0);
    EXPECT_EQ(none.latitude, 0);
    EXPECT_EQ(none.longitude, 0);
    EXPECT_EQ(osn_location_country_code(0).length, 0u);
}
} // namespace
