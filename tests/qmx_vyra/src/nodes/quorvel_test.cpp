// The node's start and stop over a core of the datagram fabric, with real RocksDB folders and a
// replicated store that records what it is asked: the order of the steps, the records kept alive
// and followed, failed starts, the postponed start and the store's resume on the tick; the relay,
// its cloud backup, the gossip cloud client, the file exchange and the video server that the node
// starts and stops; the node as the relay's data receiver.
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/mrc/mrc_media_offload.h"
#include "qmx_net/src/mrc/mrc_message.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/nfx/nfx.h"
#include "qmx_net/src/storage/in_memory_storage_factory.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "qmx_net/src/video_streaming/evss_manager.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "qmx_vyra/src/nodes/node_settings.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_vyra/support/fake_replicated_store.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using vyra_testing::FakeReplicatedStoreMaker;

constexpr uint32_t MASK = jxq::NETSVC_DHT | jxq::NETSVC_SMB;
constexpr uint32_t MODULES_MASK = MASK | jxq::NETSVC_GDP | jxq::NETSVC_MRC;

std::string Byte(const jxq::PublicKey& key) { return std::to_string(key.Bytes[0]); }

class NodeStart : public ::testing::Test
{
protected:
    testing_support::TempFolder temp;
    FakeReplicatedStoreMaker store; // before the node, which takes its store at construction
    fabric::Fabric net{11};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    osn::QuorvelEvents events;
    std::unique_ptr<osn::QuorvelFullNode> node;

    void StartCore(uint32_t mask = MASK)
    {
        jxq::DhtAddress id;
        id.RandomFromSeed(5);
        ASSERT_TRUE(core.Start("n", 5000, id, mask));
        node = std::make_unique<osn::QuorvelFullNode>(core, events, temp / "keychain");
    }
    bool Init(uint32_t modules = 0, const std::string& data = "data")
    {
        return node->Init(osn::settings::DefaultGlobalSwarm(), temp / data, temp / "cache",
                          temp / "download/", 6, modules);
    }
    // The keep-alive lines of the built-in records, in their order.
    static std::vector<std::string> KeepAlives()
    {
        std::vector<std::string> lines;
        for(int slot : {1, 2, 101})
            lines.push_back("keep " + std::to_string(slot) + " " +
                            Byte(osn::settings::DevTeamPublicDataKey()) + " 2 31");
        for(int slot : {1, 2, 101, 100, 102, 103})
            lines.push_back("keep " + std::to_string(slot) + " " +
                            Byte(osn::settings::SystemAlertPublicDataKey()) + " 2 31");
        return lines;
    }
    void TearDown() override
    {
        if(node)
            node->Term();
        core.Stop();
    }
};

TEST_F(NodeStart, InitOpensTheStoresStartsTheReplicatedStoreOnTheGlobalSwarmAndTermUndoesIt)
{
    StartCore();
    const uint32_t subscribers = core.GetTickSubscriberCount();
    ASSERT_TRUE(Init());
    EXPECT_TRUE(node->IsStarted());
    const uint32_t slot =
        core._GetSwarmBroadcast()->GetSwarmIdFromAddress(osn::settings::DefaultGlobalSwarm());
    EXPECT_NE(slot, 0u);
    EXPECT_EQ(node->GetGlobalSwarmSlot(), slot);
    std::vector<std::string> expected = {"init " + std::to_string(slot)};
    for(const std::string& line : KeepAlives())
        expected.push_back(line);
    EXPECT_EQ(store.script.Calls(), expected);
    for(const char* db : {"main", "rtt", "cache", "nfx"})
        EXPECT_TRUE(std::filesystem::is_directory(temp / "data/db/" + db)) << db;
    EXPECT_TRUE(std::filesystem::is_directory(temp / "cache"));
    // Directories are kept absolute, the download directory without its trailing separator.
    EXPECT_EQ(std::string(node->GetDownloadDirectory().Begin()), temp / "download");
    EXPECT_EQ(std::string(node->GetDataDirectory().Begin()), temp / "data");
    EXPECT_EQ(node->GetStartTime(), core.GetSeam().clock->WallMs());
    EXPECT_EQ(core.GetTickSubscriberCount(), subscribers + 1);

    // Subscribed to the bus: a core event reaches the callback.
    int halts = 0;
    events.Link([](void* count, osn_event event, const void*)
                { *static_cast<int*>(count) += event == osne_event_critical_upgrade; },
                &halts);
    jxq::CoreEvent(jxq::MODULE_CORE, jxq::CORE_CRITICAL_HALT);
    EXPECT_EQ(halts, 1);

    node->Term();
    EXPECT_FALSE(node->IsStarted());
    EXPECT_EQ(store.script.Calls().back(), "term");
    EXPECT_EQ(core.GetTickSubscriberCount(), subscribers);
    jxq::CoreEvent(jxq::MODULE_CORE, jxq::CORE_CRITICAL_HALT);
    EXPECT_EQ(halts, 1);
    events.Link(nullptr, nullptr);
}

// A failed start leaves no store open and can be started again once the cause is gone.
TEST_F(NodeStart, AFailedStartLeavesTheNodeNotStarted)
{
    StartCore();
    temp.Put("file", "x");
    EXPECT_FALSE(Init(0, "file/data"));
    EXPECT_FALSE(node->IsStarted());
    EXPECT_TRUE(store.script.Calls().empty());

    store.script.init_answer = false;
    EXPECT_FALSE(Init());
    EXPECT_FALSE(node->IsStarted());
    EXPECT_EQ(store.script.Calls().size(), 1u); // its start was asked; nothing was kept alive

    store.script.init_answer = true;
    EXPECT_TRUE(Init());
    EXPECT_TRUE(node->IsStarted());
}

TEST_F(NodeStart, AServiceStartPostponesItsModulesUntilTheDataSync)
{
    StartCore(MASK | jxq::NETSVC_PAUSED);
    ASSERT_TRUE(Init(osn::MODULE_ALL_POSTPONED));
    EXPECT_EQ(store.script.Calls().front(),
              "init " + std::to_string(node->GetGlobalSwarmSlot()) + " suspended");
    net.Run(1000); // the tick does not resume a store a service start holds
    EXPECT_TRUE(core.IsDataServicePaused());
    EXPECT_TRUE(store.script.suspended);
    const size_t before = store.script.Calls().size();

    node->InitPostponedModules();
    EXPECT_FALSE(core.IsDataServicePaused());
    EXPECT_FALSE(store.script.suspended);
    EXPECT_EQ(node->GetModuleFlags(), 0u);
    EXPECT_EQ(store.script.Calls().size(), before + 1);
    // A second call has nothing left to start.
    node->InitPostponedModules();
    EXPECT_EQ(store.script.Calls().size(), before + 1);
}

// Without a service start's hold, a store that suspended itself resumes on the tick once the network
// time is stable (a core without the network clock is stable at once).
TEST_F(NodeStart, TheTickResumesASuspendedStore)
{
    StartCore();
    ASSERT_TRUE(Init());
    store.script.suspended = true;
    net.Run(200);
    EXPECT_FALSE(store.script.suspended);
    EXPECT_EQ(store.script.Calls().back(), "suspend 0");
}

TEST_F(NodeStart, TrackingHandsTheRecordToTheStoreWithTheNodeAsListener)
{
    StartCore();
    ASSERT_TRUE(Init());
    node->DkvsTrackValueUpdate(100, osn::settings::SystemAlertPublicDataKey());
    EXPECT_EQ(store.script.Calls().back(), "track 100 " + Byte(osn::settings::SystemAlertPublicDataKey()));
    EXPECT_EQ(store.script.listener, static_cast<osn::ReplicatedStoreListener*>(node.get()));
}

// Whether the file exchange keeps a file now: it has a store only while started.
bool FileExchangeKeeps(jxq::NetFileX& files, uint8_t seed)
{
    jxq::HashValue hash{};
    hash.Bytes[0] = seed;
    std::vector<char> stored(16, 'x');
    files.Set(hash, stored);
    return files.State(hash) == 1000;
}

TEST_F(NodeStart, InitStartsTheRelayItsCloudBackupAndTheFileExchangeAndTermStopsThem)
{
    StartCore(MODULES_MASK);
    jxq::MessageRelayCore* relay = core.GetMessageRelay();
    jxq::NetFileX* files = core.GetNetFileX();
    jxq::GossipDataPropagation* gossip = core.GetGossipData();
    ASSERT_TRUE(relay && files && gossip);
    // The tree's profile names no host: no cloud service for anybody.
    EXPECT_FALSE(gossip->CloudClient_SetConfig(osn::settings::CloudClientProfile()));

    ASSERT_TRUE(Init());
    EXPECT_TRUE(relay->IsInitialized());
    EXPECT_EQ(relay->GetMainSwarm().GetSwarmId(), node->GetGlobalSwarmSlot());
    EXPECT_NE(relay->GetMediaCore(), nullptr);
    EXPECT_FALSE(relay->IsMediaCoreDelayed());
    ASSERT_NE(node->GetRelayCloudBackup(), nullptr);
    EXPECT_TRUE(node->GetRelayCloudBackup()->IsBusy()) << "its workers run";
    EXPECT_TRUE(std::filesystem::is_directory(temp / "cache/mrc.unconfirmed"));
    EXPECT_EQ(gossip->GetCloudClient().GenRootUrl(), "");
    EXPECT_EQ(node->GetRelayCloudBackup()->GetUrl(), "msg_chunk") << "an empty root: no service";
    EXPECT_TRUE(FileExchangeKeeps(*files, 1));

    node->Term();
    EXPECT_FALSE(relay->IsInitialized());
    EXPECT_EQ(relay->GetMediaCore(), nullptr);
    EXPECT_EQ(node->GetRelayCloudBackup(), nullptr);
    EXPECT_FALSE(FileExchangeKeeps(*files, 2));
    // A second start takes them all again.
    ASSERT_TRUE(Init());
    EXPECT_TRUE(relay->IsInitialized());
    EXPECT_TRUE(FileExchangeKeeps(*files, 3));
}

TEST_F(NodeStart, AServiceStartHoldsTheRelaysMediaCoreUntilTheDataSync)
{
    StartCore(MODULES_MASK | jxq::NETSVC_PAUSED);
    ASSERT_TRUE(Init(osn::MODULE_ALL_POSTPONED));
    jxq::MessageRelayCore* relay = core.GetMessageRelay();
    EXPECT_TRUE(relay->IsInitialized());
    EXPECT_TRUE(relay->IsMediaCoreDelayed());
    node->InitPostponedModules();
    EXPECT_FALSE(relay->IsMediaCoreDelayed());
}

// A relay that does not start stops the node's start before the modules after it.
TEST_F(NodeStart, AFailedRelayStartStartsNothingAfterIt)
{
    StartCore(MODULES_MASK);
    jxq::itfc::StorageFactory* memory = jxq::AllocateMemoryStorageFactory();
    ASSERT_TRUE(core.GetMessageRelay()->Init(1, memory, false)); // a second Init is refused
    EXPECT_FALSE(Init());
    EXPECT_FALSE(node->IsStarted());
    EXPECT_TRUE(store.script.Calls().empty());
    EXPECT_FALSE(FileExchangeKeeps(*core.GetNetFileX(), 4));
    EXPECT_EQ(node->GetRelayCloudBackup(), nullptr);
    core.GetMessageRelay()->Term();
    memory->Release();
}

// The server listens on loopback from Init to Term, and the pages' values are written in the cache
// folder on the tick.
TEST_F(NodeStart, InitStartsTheVideoServerOnLoopbackWithThePagesValuesInTheCache)
{
    StartCore(MODULES_MASK);
    jxq::EmbeddedVideoStreamingServer* video = core.GetVideoServer();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->GetPort(), 0) << "made with the core, listening only once the node starts it";
    ASSERT_TRUE(Init());
    const uint16_t port = video->GetPort();
    EXPECT_TRUE(testing_support::ListensOnLoopback(port));
    jxq::EvssManager::GetInstance().SetKVCache("node_test", "kept");
    net.Run(1000);
    EXPECT_NE(testing_support::ReadAll(temp / "cache/evss_kv.data").find("node_test"), std::string::npos);

    node->Term();
    EXPECT_EQ(video->GetPort(), 0);
    EXPECT_FALSE(testing_support::ListensOnLoopback(port));
    ASSERT_TRUE(Init());
    EXPECT_TRUE(testing_support::ListensOnLoopback(video->GetPort()));
}

// Any page on the machine could drive the video server: it serves the web-app host's pages, under
// the host and each of its aliases (which browsers send in lower case), and no other page.
TEST_F(NodeStart, TheVideoServerServesTheWebAppHostsPagesAndNoOthers)
{
    StartCore(MODULES_MASK);
    node->SetWebAppOrigins({"https://app.k3x9a0bc"});
    ASSERT_TRUE(Init());
    const std::string url =
        "http://127.0.0.1:" + std::to_string(core.GetVideoServer()->GetPort()) + "/episode/get";
    struct Case
    {
        const char* origin; // empty: none, as a player sends
        const char* status;
    } cases[] = {
        {"", "200"},
        {"https://app.k3x9a0bc", "200"},
        {"https://cname.00.app.k3x9a0bc", "200"},
        {"https://cname.0a.app.k3x9a0bc", "200"},
        {"https://cname.0F.app.k3x9a0bc", "200"},
        {"https://cname.10.app.k3x9a0bc", "403"},
        {"https://app.other", "403"},
        {"http://app.k3x9a0bc", "403"},
    };
    for(const Case& c : cases)
    {
        std::string command = "curl -s -o /dev/null -w '%{http_code}' -d '{\"key\":\"k\"}' ";
        if(*c.origin)
            ((command += "-H 'Origin: ") += c.origin) += "' ";
        EXPECT_EQ(testing_support::CommandOutput(command + url).output, c.status) << c.origin;
    }
}

// A message behind its parents, holding a recipient-list envelope for one recipient with one plain
// record of the type; the envelope's bytes kept beside it.
struct RelayMessage
{
    std::vector<uint8_t> envelope, message;

    RelayMessage(uint32_t record_type, const std::vector<uint8_t>& data, const std::vector<uint64_t>& parents)
        : envelope(jxq::MrcEnvelope::HEADER_SIZE +
                   jxq::MrcEnvelope::CredentialSizeOf(jxq::MRC_ENVELOPE_RECIPIENT_LIST, 1))
    {
        reinterpret_cast<jxq::MrcEnvelope*>(envelope.data())->TypeAndBitmap =
            uint16_t(jxq::MRC_ENVELOPE_RECIPIENT_LIST << jxq::MrcEnvelope::TYPE_SHIFT | 1u << record_type);
        envelope[jxq::MrcEnvelope::RECIPIENT_COUNT_OFFSET] = 1;
        envelope.push_back(uint8_t(record_type | (data.size() % 16) << 4));
        envelope.push_back(uint8_t(data.size() / 16));
        envelope.insert(envelope.end(), data.begin(), data.end());
        message.resize(jxq::MrcMessage::HEADER_SIZE + 8 * parents.size());
        message[0] = jxq::MrcMessage::VERSION;
        message[1] = uint8_t(parents.size());
        for(size_t i = 0; i < parents.size(); i++)
            std::memcpy(message.data() + jxq::MrcMessage::HEADER_SIZE + 8 * i, &parents[i], 8);
        message.insert(message.end(), envelope.begin(), envelope.end());
    }
    // Through the relay's delivery, as a swarm hands on what it accepted.
    bool DeliverTo(jxq::MessageRelayCore& relay) const
    {
        jxq::MrcRecvContext context(1, jxq::MrcRecvContext::SOURCE_PEER, nullptr);
        return relay._OnMsgRecv(reinterpret_cast<const jxq::MrcMessage*>(message.data()), context);
    }
};

// The road of a ready node, recording what it is handed.
struct RecordingRoad : osn::NodeReceiveRoad
{
    std::vector<std::pair<std::vector<uint8_t>, jxq::MrcRecvContext::SourceType>> taken;
    bool answer = true;

    bool OnEnvelopeRecv(const jxq::MrcEnvelope& envelope, jxq::MrcRecvContext& context) override
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&envelope);
        taken.emplace_back(std::vector<uint8_t>(bytes, bytes + envelope.GetSize()), context.Source);
        return answer;
    }
};

// The relay hands every accepted message to the node, which hands the envelope behind the message's
// parents to its road only once it is ready; before, and after Term, the road sees nothing.
TEST_F(NodeStart, TheRelaysMessagesReachTheRoadOfAReadyNodeOnly)
{
    StartCore(MODULES_MASK);
    ASSERT_TRUE(Init(osn::MODULE_REPLAY_POSTPONED));
    RecordingRoad road;
    node->SetReceiveRoad(&road);
    jxq::MessageRelayCore& relay = *core.GetMessageRelay();
    const RelayMessage sent(jxq::MrcCipherPayload::ATTACHMENTS, std::vector<uint8_t>(19, 'a'), {7, 8});
    auto deliver = [&] { return sent.DeliverTo(relay); };

    EXPECT_FALSE(deliver()) << "not ready: only the media offloads are looked for";
    EXPECT_TRUE(road.taken.empty());
    ASSERT_TRUE(node->GetUserSessions().UserCreate(rt::String_Ref("main"), 0));
    EXPECT_TRUE(node->IsReady());
    EXPECT_TRUE(deliver());
    road.answer = false;
    EXPECT_FALSE(deliver());
    ASSERT_EQ(road.taken.size(), 2u);
    EXPECT_EQ(road.taken[0].first, sent.envelope);
    EXPECT_EQ(road.taken[0].second, jxq::MrcRecvContext::SOURCE_PEER);

    node->SetReceiveRoad(nullptr);
    EXPECT_FALSE(deliver()) << "ready without a road";
    node->SetReceiveRoad(&road);
    node->Term();
    deliver(); // the relay's own handler again
    EXPECT_EQ(road.taken.size(), 2u);
}

// An envelope carrying one plain media-offload record, the record that another relay made for its
// blob: the node that is not ready hands it to its relay's media store, which keeps it without a key.
TEST_F(NodeStart, ANodeNotReadyHandsTheMediaOffloadsOfAnEnvelopeToItsRelay)
{
    StartCore(MODULES_MASK);
    ASSERT_TRUE(Init());
    jxq::NetworkServiceCore& other = net.AddCore(net.AddHost({"10.0.0.2/24"}));
    ASSERT_TRUE(other.Start("o", 5000, {}, MODULES_MASK));
    jxq::itfc::StorageFactory* memory = jxq::AllocateMemoryStorageFactory();
    ASSERT_TRUE(other.GetMessageRelay()->Init(1, memory, false));
    std::string photo(3000, 'p');
    jxq::MrcMediaOffloadItem item;
    ASSERT_TRUE(other.GetMessageRelay()->SaveMedia(
        7, jxq::GdpData{uint32_t(photo.size()), reinterpret_cast<uint8_t*>(photo.data())}, item, nullptr, 0));

    std::vector<uint8_t> offloads(1 + sizeof(jxq::MrcMediaOffload), 1); // a count of 1, then the record
    std::memcpy(offloads.data() + 1, &item.offload, sizeof(item.offload));
    jxq::MessageRelayCore& relay = *core.GetMessageRelay();
    EXPECT_FALSE(RelayMessage(jxq::MrcCipherPayload::MEDIA_OFFLOADS, offloads, {}).DeliverTo(relay));

    jxq::MrcMediaOffloadItem found;
    ASSERT_TRUE(relay.LoadMediaOffloaded(item.offload.gdp_hash, found));
    EXPECT_EQ(std::memcmp(&found.offload, &item.offload, sizeof(item.offload)), 0);
    EXPECT_TRUE(found.data_hash.IsZero());
    other.GetMessageRelay()->Term();
    memory->Release();
    other.Stop();
}

// Without a maker the node runs without a replicated store.
TEST(NodeWithoutStore, StartsAndStops)
{
    testing_support::TempFolder temp;
    fabric::Fabric net{3};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    jxq::DhtAddress id;
    id.RandomFromSeed(9);
    ASSERT_TRUE(core.Start("n", 5000, id, MASK));
    osn::QuorvelEvents events;
    {
        osn::QuorvelFullNode node(core, events, temp / "keychain");
        EXPECT_EQ(node.GetReplicatedStore(), nullptr);
        ASSERT_TRUE(node.Init(osn::settings::DefaultGlobalSwarm(), temp / "d", temp / "c", temp / "c", 6, 0));
        EXPECT_TRUE(node.IsStarted());
        node.DkvsTrackValueUpdate(100, osn::settings::SystemAlertPublicDataKey());
        net.Run(200);
    }
    core.Stop();
}

TEST(UpgradeManifest, TheGlobalSwarmAddressIsReadFromTheTopLevel)
{
    const std::string hex(40, 'a');
    struct Case
    {
        std::string manifest;
        bool found;
    } cases[] = {
        {R"({"release":"2.0","global_swarm_address":")" + hex + R"("})", true},
        {R"({"release":"2.0"})", false},
        {R"({"global_swarm_address":"not an address"})", false},
        {R"({"global_swarm_address":")" + hex.substr(1) + R"("})", false},
        {"", false},
    };
    for(const Case& c : cases)
    {
        jxq::DhtAddress out;
        EXPECT_EQ(osn::QuorvelFullNode::GetGlobalSwarmAddressFromUpgradeJson(c.manifest, out), c.found)
            << c.manifest;
        if(c.found)
        {
            EXPECT_EQ(std::string(jxq::tos(out).Begin()), hex);
        }
    }
}
} // namespace

namespace
{
// A road that waits for the messages a sign-in replays, which come on a thread of their own.
struct ReplayedRoad : osn::NodeReceiveRoad
{
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::vector<uint8_t>> replayed;

    bool OnEnvelopeRecv(const jxq::MrcEnvelope& envelope, jxq::MrcRecvContext& context) override
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&envelope);
        std::lock_guard<std::mutex> hold(lock);
        if(context.Source == jxq::MrcRecvContext::SOURCE_SIGN_IN)
            replayed.emplace_back(bytes, bytes + envelope.GetSize());
        arrived.notify_all();
        return true;
    }
    // A last guard against a hang only: the replay takes milliseconds.
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return arrived.wait_for(hold, std::chrono::seconds(60), [&] { return replayed.size() >= count; });
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return replayed.size();
    }
};

// A sign-in replays the relay's stored messages to the road once, on a thread of its own; a
// service start holds the replay back until the postponed modules start.
class NodeReplay : public NodeStart
{
protected:
    void SignInAndReplay(uint32_t modules)
    {
        StartCore(MODULES_MASK);
        ASSERT_TRUE(Init(modules));
        ReplayedRoad road;
        node->SetReceiveRoad(&road);
        RelayMessage stored(jxq::MrcCipherPayload::ATTACHMENTS, std::vector<uint8_t>(21, 'r'), {});
        reinterpret_cast<jxq::MrcEnvelope*>(stored.envelope.data())->Time =
            jxq::NetTimestamp::FromMs(core.GetNetworkTime()); // current, or the relay keeps nothing
        const uint64_t id = core.GetMessageRelay()->BroadcastEnvelope(
            reinterpret_cast<const jxq::MrcEnvelope*>(stored.envelope.data()), 2 * 86400, true);
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(core.GetMessageRelay()->MessageExists(nullptr, id, false)); // kept by the relay
        EXPECT_EQ(road.Count(), 0u);

        ASSERT_TRUE(node->GetUserSessions().UserCreate(rt::String_Ref("main"), 0));
        if(modules & osn::MODULE_REPLAY_POSTPONED)
        {
            EXPECT_EQ(road.Count(), 0u);
            node->InitPostponedModules();
        }
        EXPECT_TRUE(road.WaitFor(1));
        ASSERT_TRUE(node->GetUserSessions().UserLogout(false)); // joins the replay
        ASSERT_EQ(road.Count(), 1u) << "once";
        EXPECT_EQ(road.replayed[0], stored.envelope);
        node->Term();
        node->SetReceiveRoad(nullptr);
    }
};

TEST_F(NodeReplay, ASignInReplaysTheStoredMessages) { SignInAndReplay(0); }

TEST_F(NodeReplay, AServiceStartHoldsTheReplayBackUntilThePostponedModulesStart)
{
    SignInAndReplay(osn::MODULE_REPLAY_POSTPONED);
}
} // namespace
