// The node's update check against an HTTPS update server on 127.0.0.1 with libsodium test keys:
// the verified manifest kept and judged with its events, refused signatures, the 6-hour rule, the
// judgement at start-up, one update thread at a time, and a cancelled fetch.
#include "Nubo/core/os/file.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/nodes/lib_api_system.h"
#include "qmx_vyra/src/nodes/node_client_version.h"
#include "qmx_vyra/src/nodes/node_settings.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_vyra/support/fake_replicated_store.h"
#include "tests/qmx_vyra/support/update_server_fake.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// Runs a node on a simulated network host and lets it fetch its version manifest from a local
// server. The fixture accepts one signing key, sets the client version to 1.2.3 and logs the
// events the node raises. A test publishes a manifest with its signature, starts the node or
// forces a check, and waits for the update thread before it looks at the results. Those are the
// number of requests served, the file kept in the cache folder and the events counted.
constexpr uint32_t MASK = jxq::NETSVC_DHT | jxq::NETSVC_SMB;
const std::string OTHER_SWARM = "0123456789abcdef0123456789abcdef01234567";

// The events the node raised: the event, and for event 18 the judged status (-9 without one).
struct EventLog
{
    // Held in Record and Count alike, because an event may be raised on the update thread while
    // the test thread counts.
    std::mutex lock;
    std::vector<std::pair<osn_event, int32_t>> seen;

    // A static function with a self pointer, as Link takes a plain callback. The status is copied
    // out during the call, so the log never holds on to param.
    static void Record(void* self, osn_event event, const void* param)
    {
        auto* log = static_cast<EventLog*>(self);
        int32_t status = -9;
        if(event == osne_event_critical_upgrade && param)
            status = static_cast<const osn_upgrade_info*>(param)->status;
        std::lock_guard<std::mutex> hold(log->lock);
        log->seen.push_back({event, status});
    }
    // The default -10 matches whatever status was logged. It differs from the -9 that Record
    // stores for an event without a judgement, so Count(event, -9) would count just those.
    int Count(osn_event event, int32_t status = -10)
    {
        std::lock_guard<std::mutex> hold(lock);
        int n = 0;
        for(auto& [e, s] : seen)
            n += e == event && (status == -10 || s == status);
        return n;
    }
};

// Declaration order matters: core refers into net, and node, built on core and events, comes last
// so that it is destroyed first.
class UpdateCheck : public ::testing::Test
{
protected:
    testing_support::TempFolder temp;
    vyra_testing::FakeReplicatedStoreMaker store;
    // Two key pairs from different seeds. SetUp makes the node accept the first alone, so a
    // signature by the second comes from an unknown key.
    vyra_testing::ManifestSigner signer{3}, stranger{4};
    vyra_testing::FakeUpdateServer server;
    fabric::Fabric net{17};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    osn::QuorvelEvents events;
    EventLog log;
    std::unique_ptr<osn::QuorvelFullNode> node;

    void SetUp() override
    {
        signer.TrustOnly();
        // Every manifest is judged against this version: a minimum of 9.0 or 1.3 lies above it, a
        // minimum of 1.2 does not.
        osn::SetClientVersion(osn::VersionNumbers::Parse("1.2.3", 0));
        // Linked before the node exists, so that events raised during its start are logged too.
        events.Link(&EventLog::Record, &log);
        jxq::DhtAddress id;
        id.RandomFromSeed(5);
        ASSERT_TRUE(core.Start("n", 5000, id, MASK));
        node = std::make_unique<osn::QuorvelFullNode>(core, events, temp / "keychain");
    }
    void TearDown() override
    {
        // The node ends first, while the core it was built on still runs.
        node->Term();
        core.Stop();
        // The lookup is set by a free function and not on the node, so it would outlast this
        // fixture if it were not reset.
        osn::settings::SetManifestSignerLookup(nullptr);
    }
    // Starts the node, whose start runs one check, and waits for that check.
    void InitAndAwaitCheck()
    {
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(node->Init(osn::settings::DefaultGlobalSwarm(), temp / "data", temp / "cache",
                               temp / "download", 6, 0));
        node->GetUpdateCheck().Wait();
    }
    void PublishSigned(const std::string& manifest)
    {
        // The signature is made over the very string that is served, byte for byte.
        server.Publish(manifest, signer.SignatureFile(manifest));
    }
    // The marker tells a missing file from an empty one, which would give an empty string.
    std::string Kept()
    {
        rt::String text;
        return os::File::LoadBinary((temp / "cache/.critical_upgrade.data").c_str(), text)
                   ? std::string(text.Begin(), size_t(text.GetLength()))
                   : std::string("<none>");
    }
};
} // namespace

TEST_F(UpdateCheck, AVerifiedManifestIsKeptJudgedAndMayMoveTheGlobalSwarm)
{
    const std::string manifest =
        R"({"global_swarm_address":")" + OTHER_SWARM + R"(","macos":{"latest":"1.3","minimum":"9.0"}})";
    PublishSigned(manifest);
    InitAndAwaitCheck();
    // One request for the manifest and one for its signature, so each completed check adds two.
    EXPECT_EQ(server.Requests(), 2);
    EXPECT_EQ(Kept(), manifest);
    EXPECT_EQ(log.Count(osne_event_critical_upgrade, osn::UPGRADE_REQUIRED), 1);
    EXPECT_EQ(log.Count(osne_event_global_swarm_changed), 1);
    // No partial file may stay beside the kept one once the check has ended.
    EXPECT_FALSE(std::filesystem::exists(temp / "cache/.critical_upgrade.data.part"));
}

TEST_F(UpdateCheck, AManifestOfTheSwarmInUseRaisesNoSwarmEvent)
{
    // Must name the swarm that Init is given; another address would raise the swarm event this
    // test rules out.
    const std::string in_use = "46e88a668f6d2a71dfe64c3d4e0816931edeadbe";
    for(const std::string& manifest :
        {R"({"global_swarm_address":")" + in_use + R"(","macos":{"latest":"1.2.3"}})",
         std::string(R"({"macos":{"latest":"1.2.9"}})")})
    {
        PublishSigned(manifest);
        // The first manifest is fetched by the check at start-up, the second by a forced check on
        // the running node. Its latest version 1.2.9 is above 1.2.3, yet raises no upgrade event.
        if(!node->IsStarted())
            InitAndAwaitCheck();
        else
        {
            node->_CheckBackupVersionUpdate(true);
            node->GetUpdateCheck().Wait();
        }
        EXPECT_EQ(Kept(), manifest);
    }
    EXPECT_EQ(log.Count(osne_event_global_swarm_changed), 0);
    EXPECT_EQ(log.Count(osne_event_critical_upgrade), 0);
}

TEST_F(UpdateCheck, ARefusedSignatureWritesNothingAndRaisesNothing)
{
    const std::string manifest =
        R"({"global_swarm_address":")" + OTHER_SWARM + R"(","macos":{"minimum":"9.0"}})";
    std::string changed = manifest;
    // The manifest ends in 9.0"}} and the fourth character from the end is the 0, so the minimum
    // becomes 9.8. It is still valid JSON that would demand an upgrade; only the signature no
    // longer fits.
    changed[changed.size() - 4] = '8';
    // One byte short of the 64 that an Ed25519 signature has.
    unsigned char short_signature[63] = {};
    struct Case
    {
        const char* what;
        std::string served, signature;
    } cases[] = {
        {"unknown key", manifest, stranger.SignatureFile(manifest)},
        {"63-byte signature", manifest,
         "k:" + signer.KeyText() + "\ns:" + vyra_testing::ManifestSigner::Base64(short_signature, 63)},
        {"one byte changed", changed, signer.SignatureFile(manifest)},
        {"no signature file", manifest, ""},
    };
    ASSERT_TRUE(node->Init(osn::settings::DefaultGlobalSwarm(), temp / "data", temp / "cache",
                           temp / "download", 6, 0));
    for(const Case& c : cases)
    {
        server.Publish(c.served, c.signature);
        node->_CheckBackupVersionUpdate(true);
        node->GetUpdateCheck().Wait();
        // Looked at after each case, so that a file kept by mistake is blamed on the case that
        // caused it.
        EXPECT_EQ(Kept(), "<none>") << c.what;
    }
    EXPECT_EQ(log.Count(osne_event_critical_upgrade), 0);
    EXPECT_EQ(log.Count(osne_event_global_swarm_changed), 0);
    EXPECT_TRUE(node->IsStarted());
}

TEST_F(UpdateCheck, TheMinuteCheckRunsOncePerSixHoursAndAnUnreadableTimeCountsAsNone)
{
    PublishSigned(R"({"macos":{"latest":"1.2.3"}})");
    InitAndAwaitCheck();
    const std::string last = temp / "cache/.version_check.last";
    rt::String written;
    ASSERT_TRUE(os::File::LoadBinary(last.c_str(), written));
    // The file holds the wall clock time of the check as plain decimal text.
    EXPECT_EQ(std::string(written.Begin(), size_t(written.GetLength())),
              std::to_string(node->GetWallClockTime()));
    EXPECT_EQ(server.Requests(), 2);

    // Six hours are 21,600,000 ms; this stops one millisecond short, and the request count has to
    // stay at 2.
    net.Clock().Advance(21600000 - 1);
    node->_CheckBackupVersionUpdate(false);
    node->GetUpdateCheck().Wait();
    EXPECT_EQ(server.Requests(), 2) << "within 6 hours";

    // At start-up the check runs whatever the file says, and leaves it.
    node->_CheckBackupVersionUpdate(true);
    node->GetUpdateCheck().Wait();
    EXPECT_EQ(server.Requests(), 4);
    ASSERT_TRUE(os::File::LoadBinary(last.c_str(), written));
    // The clock has moved since the first check, so a time written by the forced check would equal
    // the current one.
    EXPECT_NE(std::string(written.Begin(), size_t(written.GetLength())),
              std::to_string(node->GetWallClockTime()));

    // Now exactly six hours have passed since the time in the file, which is enough. Had the
    // forced check renewed that time, this check would not be due.
    net.Clock().Advance(1);
    node->_CheckBackupVersionUpdate(false);
    node->GetUpdateCheck().Wait();
    EXPECT_EQ(server.Requests(), 6) << "6 hours passed";
    ASSERT_TRUE(os::File::LoadBinary(last.c_str(), written));
    EXPECT_EQ(std::string(written.Begin(), size_t(written.GetLength())),
              std::to_string(node->GetWallClockTime()));

    // Starts with digits but is no number. The clock has not moved since the last check, so only a
    // time counted as missing lets the next one run.
    ASSERT_TRUE(os::File::SaveBinary(last.c_str(), "12x"));
    node->_CheckBackupVersionUpdate(false);
    node->GetUpdateCheck().Wait();
    EXPECT_EQ(server.Requests(), 8) << "unreadable";
}

TEST_F(UpdateCheck, AKeptManifestThatRequiresAnUpgradeIsJudgedAtStartUp)
{
    PublishSigned(R"({"macos":{"latest":"1.2.3"}})");
    // Put in place before Init, because the start judges it. The published manifest names 1.2.3 as
    // latest and asks for no upgrade, so the one event comes from this file.
    temp.Put("cache/.critical_upgrade.data", R"({"release":"must","macos":{"deprecated":"1.2"}})");
    InitAndAwaitCheck();
    EXPECT_EQ(log.Count(osne_event_critical_upgrade, osn::UPGRADE_REQUIRED), 1);
    EXPECT_EQ(server.Requests(), 2) << "the check still runs, once";
}

TEST_F(UpdateCheck, NoSecondThreadStartsWhileOneRuns)
{
    const std::string manifest = R"({"macos":{"latest":"1.2.3"}})";
    PublishSigned(manifest);
    server.Hold();
    ASSERT_TRUE(node->Init(osn::settings::DefaultGlobalSwarm(), temp / "data", temp / "cache",
                           temp / "download", 6, 0));
    // Returns once the first request is in, so the update thread is known to be busy when Start is
    // tried.
    server.AwaitRequests(1);
    EXPECT_FALSE(node->GetUpdateCheck().Start([](const std::string&) {}));
    node->_CheckBackupVersionUpdate(true);
    server.Release();
    node->GetUpdateCheck().Wait();
    // A second run would have brought the count to 4.
    EXPECT_EQ(server.Requests(), 2);
    EXPECT_EQ(Kept(), manifest) << "the first run went on undisturbed";
}

TEST_F(UpdateCheck, ACancelledCheckDropsItsAnswerAndRefusesNewRuns)
{
    PublishSigned(R"({"macos":{"minimum":"9.0"}})");
    server.Hold();
    ASSERT_TRUE(node->Init(osn::settings::DefaultGlobalSwarm(), temp / "data", temp / "cache",
                           temp / "download", 6, 0));
    server.AwaitRequests(1);
    // Cancelled while the answer is still held back. With Release first, the check could finish
    // before the cancel reached it.
    node->GetUpdateCheck().Cancel();
    server.Release();
    node->GetUpdateCheck().Wait();
    EXPECT_EQ(server.Requests(), 1) << "the signature is not fetched";
    EXPECT_EQ(Kept(), "<none>");
    // Wait has returned and no run is left, so it is the cancel that refuses this start, not a
    // busy thread.
    EXPECT_FALSE(node->GetUpdateCheck().Start([](const std::string&) {}));
    EXPECT_EQ(log.Count(osne_event_critical_upgrade), 0);
}

TEST_F(UpdateCheck, TheJudgementHaltsTheCoreForAClientBelowTheMinimum)
{
    ASSERT_TRUE(node->Init(osn::settings::DefaultGlobalSwarm(), temp / "data", temp / "cache",
                           temp / "download", 6, 0));
    // Lets the start-up check end first, so that the judgements below are the only ones at work.
    node->GetUpdateCheck().Wait();
    // Judged directly, without server or signature. 1.2.3 is not below 1.2, so the client counts
    // as current.
    osn_upgrade_info info = node->CheckVersionUpgradeJson(R"({"macos":{"latest":"1.2.3","minimum":"1.2"}})");
    EXPECT_EQ(info.status, osn::UPGRADE_CURRENT);
    EXPECT_EQ(std::string(info.latest_version.text, info.latest_version.length), "1.2.3");
    EXPECT_EQ(log.Count(osne_event_critical_upgrade), 0);
    info = node->CheckVersionUpgradeJson(R"({"macos":{"minimum":"1.3"}})");
    EXPECT_EQ(info.status, osn::UPGRADE_REQUIRED);
    EXPECT_EQ(log.Count(osne_event_critical_upgrade), 1) << "the core's halt event";
}
