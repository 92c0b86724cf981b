// The cloud client against the stand-in service on a stepped clock: when existence checks go out
// and what they list, how answers settle, requeue or give up tasks, posts confirmed without an
// upload, the failover of hosts, the bridge list and what QueryUploadTask answers.
#include "tests/qmx_net/src/gdp/cloud_client_fixture.h"

#include "Nubo/core/ext/rocksdb/rocks_storage.h"
#include "qmx_net/src/storage/rocks_store.h"
#include "tests/support/temp_folder.h"

#include <chrono>
#include <latch>
#include <set>
#include <thread>

namespace gdp_test
{
namespace
{
using jxq::CloudClient;
using jxq::GdpHint;
using jxq::GdpOptions;
using jxq::HashValue;

const GdpOptions LOW{0, 0, 10, 0};

size_t Listed(const nlohmann::json& check)
{
    size_t n = 0;
    for(const auto& [list, keys] : check.items())
        n += keys.size();
    return n;
}

TEST_F(CloudClientTest, ChecksGoOutAfterOneSecondWithFreshTasksElseFive)
{
    Pass(); // the first pass notes the time; nothing is queued
    EXPECT_TRUE(Checks().empty());

    for(uint8_t i = 1; i <= 3; ++i)
        EXPECT_EQ(client->HvGet(HashOf(i), GdpHint{0}, LOW), i);
    clock.Advance(900);
    Pass();
    EXPECT_TRUE(Checks().empty()); // 900 ms since the last check
    clock.Advance(101);
    Pass();
    ASSERT_EQ(Checks().size(), 1u);
    EXPECT_EQ(Checks()[0], nlohmann::json::parse(R"({"hv":[")" + jxq::CloudHex(HashOf(1)) + R"(",")" +
                                                 jxq::CloudHex(HashOf(2)) + R"(",")" +
                                                 jxq::CloudHex(HashOf(3)) + R"("]})"));

    // All three were answered "not held": requeued, none fresh, so the next check waits 5 s.
    EXPECT_EQ(client->Inspect().queued, 3u);
    Run(4900);
    EXPECT_EQ(Checks().size(), 1u);
    Run(200);
    EXPECT_EQ(Checks().size(), 2u);
}

TEST_F(CloudClientTest, AChecksListsAtMost64AndTheKindsInTheirLists)
{
    const HashValue key = HashOf(200), blob = HashOf(201);
    std::string record = Pattern(160, 3);
    std::memcpy(record.data(), key.Bytes, 32);
    client->KvGet(HashOf(150), GdpHint{1}, LOW, 0);
    client->HvGet(HashOf(151), GdpHint{1}, LOW);
    client->KvPost(record, blob, GdpHint{1}, LOW);
    for(uint8_t i = 0; i < 97; ++i)
        client->HvGet(HashOf(i), GdpHint{0}, LOW);
    service.Script("/stat/v1", {200, "", "{}", false}); // answers nothing
    Pass();
    ASSERT_EQ(Checks().size(), 1u);
    const nlohmann::json first = Checks()[0];
    EXPECT_EQ(Listed(first), 64u);
    EXPECT_EQ(first["kkv"], nlohmann::json::array({jxq::CloudHex(HashOf(150)),
                                                   jxq::CloudHex(key) + "_" + jxq::CloudHex(blob)}));
    EXPECT_EQ(first["khv"], nlohmann::json::array({jxq::CloudHex(HashOf(151))}));
    EXPECT_EQ(first["hv"].size(), 61u);

    // The other 36 went with the next check, filled up with unanswered ones.
    Run(1100);
    ASSERT_EQ(Checks().size(), 2u);
    EXPECT_EQ(Listed(Checks()[1]), 64u);
    EXPECT_EQ(Checks()[1]["hv"][0], jxq::CloudHex(HashOf(61)));
}

TEST_F(CloudClientTest, AbsentItemsBackOffAndAreGivenUpAtTheSeventhAnswer)
{
    const HashValue h = HashOf(7);
    const std::string key = jxq::CloudHex(h);
    client->HvGet(h, GdpHint{0}, LOW);
    std::vector<int64_t> listed_at;
    for(int64_t t = 0; t < 200000 && listed_at.size() < 10; t += 100)
    {
        const size_t before = Checks().size();
        clock.Advance(100);
        Pass();
        if(Checks().size() > before && Checks().back().dump().find(key) != std::string::npos)
            listed_at.push_back(clock.Elapsed());
        if(client->Inspect().queued == 0 && client->Inspect().checking == 0)
            break;
    }
    ASSERT_EQ(listed_at.size(), 7u);
    // Each wait is more than 2^retries seconds after the answer, on the 5 s rhythm of checks.
    for(size_t i = 1; i < listed_at.size(); ++i)
        EXPECT_GT(listed_at[i] - listed_at[i - 1], int64_t(1000) << i) << i;
    EXPECT_EQ(client->Inspect().missing, 1u);

    // A later get of it, answered "not held" again, is dropped at once.
    client->HvGet(h, GdpHint{0}, LOW);
    Run(1100);
    EXPECT_EQ(client->Inspect().queued, 0u);

    // Slot 1 gives up at the first such answer.
    client->HvGet(HashOf(8), GdpHint{1}, LOW);
    Run(5100);
    EXPECT_EQ(client->Inspect().queued, 0u);
    EXPECT_EQ(client->Inspect().missing, 2u);
}

TEST_F(CloudClientTest, UnansweredTasksComeBackInTheNextCheck)
{
    service.Script(
        "/stat/v1",
        {200, "", R"({"hv":{"nobody":1},"kkv":[],"khv":{")" + jxq::CloudHex(HashOf(2)) + R"(":"x"}})"});
    service.Script("/stat/v1", {200, "", "{}", false});
    client->HvGet(HashOf(1), GdpHint{0}, LOW);
    client->HvGet(HashOf(2), GdpHint{1}, LOW);
    Pass();
    ASSERT_EQ(Checks().size(), 1u);
    EXPECT_EQ(client->Inspect().queued, 2u); // stray keys, a list of the wrong type, a string: skipped

    // Requeued with retries 1 and no absent answer, so they are listed again at the next check.
    Run(5100);
    ASSERT_EQ(Checks().size(), 2u);
    EXPECT_EQ(Listed(Checks()[1]), 2u);

    // A failed check (a dropped connection, an error page) leaves them all unanswered too.
    service.Script("/stat/v1", {0, "", "", true});
    service.Script("/stat/v1", {500, "", "<html>oops</html>", false});
    Run(10200);
    EXPECT_EQ(Checks().size(), 4u);
    EXPECT_EQ(Listed(Checks()[3]), 2u);
}

TEST_F(CloudClientTest, VersionsOfKeyedGets)
{
    const HashValue same = HashOf(1), newer = HashOf(2);
    service.SetHeld(jxq::CloudHex(same), 1700);
    service.SetHeld(jxq::CloudHex(newer), 1800);
    client->KvGet(same, GdpHint{1}, LOW, 1700);
    client->KvGet(newer, GdpHint{1}, LOW, 1700);
    Pass();
    const CloudClient::State s = client->Inspect();
    EXPECT_EQ(s.queued, 0u);
    EXPECT_EQ(s.downloads, 1u); // only the newer one is fetched, by key
}

TEST_F(CloudClientTest, PostsHeldAreConfirmedWithoutUpload)
{
    const HashValue held = HashOf(1), absent = HashOf(2);
    service.SetHeld(jxq::CloudHex(held), 1);
    layer.With([&](StandInLayer& l) { return l.loadable[absent] = "the item"; });
    client->HvPost(held, GdpHint{0}, LOW);
    client->HvPost(absent, GdpHint{0}, LOW);
    EXPECT_EQ(client->HvPost(HashOf(3), GdpHint{1}, LOW), 2u); // slot 1 posts go through KvPost only
    EXPECT_TRUE(stores.Upload().Has(jxq::itfc::KVStoreKey::Of(held)));
    EXPECT_EQ(client->GetUploadTaskCount(), 2u);

    Pass();
    EXPECT_FALSE(stores.Upload().Has(jxq::itfc::KVStoreKey::Of(held)));
    EXPECT_EQ(client->Inspect().uploads, 1u);
    Pass(); // the upload starts in the next pass and is answered {"gdp_hash": ...}
    ASSERT_EQ(service.Uploads().size(), 1u);
    EXPECT_EQ(service.Uploads()[0].first, jxq::HvPostMeta(absent));
    EXPECT_EQ(service.Uploads()[0].second, "the item");
    EXPECT_EQ(client->GetUploadTaskCount(), 0u);
    EXPECT_EQ(client->Inspect().uploads, 0u);
}

TEST_F(CloudClientTest, AnUploadWhoseDataCannotBeLoadedSendsNothingAndStaysForTheNextStart)
{
    const HashValue h = HashOf(5);
    client->HvPost(h, GdpHint{0}, LOW);
    Pass(); // answered "not held": an upload is added
    Pass(); // its data cannot be loaded
    EXPECT_TRUE(service.Requests("/hv").empty());
    EXPECT_EQ(client->Inspect().uploads, 0u);
    EXPECT_TRUE(stores.Upload().Has(jxq::itfc::KVStoreKey::Of(h)));

    // The next start posts it again, and now it can be read.
    layer.With([&](StandInLayer& l) { return l.loadable[h] = "late"; });
    Restart();
    EXPECT_EQ(client->Inspect().queued, 1u);
    Pass();
    Pass();
    ASSERT_EQ(service.Uploads().size(), 1u);
    EXPECT_EQ(service.Uploads()[0].second, "late");
    EXPECT_FALSE(stores.Upload().Has(jxq::itfc::KVStoreKey::Of(h)));
}

TEST_F(CloudClientTest, UploadRepliesSettleOrRetry)
{
    struct Case
    {
        int status;
        std::string body;
        bool bridge;
        uint32_t slot;
        bool settled, retried;
    } cases[] = {
        {200, R"({"gdp_hash":"x"})", false, 0, true, false},
        {400, R"({"error":"refused"})", false, 0, true, false},
        {500, "", true, 0, false, true},
        {500, "", false, 1, false, true},
        {500, "", false, 0, false, false},
        {200, R"({"ok":1})", false, 0, false, false},
        {200, "not json", false, 0, false, false},
    };
    uint8_t n = 10;
    for(const Case& c : cases)
    {
        const HashValue h = HashOf(n++);
        std::string record = Pattern(160, n);
        std::memcpy(record.data(), h.Bytes, 32);
        layer.bridge = c.bridge;
        layer.With([&](StandInLayer& l) { return l.loadable[HashOf(99)] = "blob"; });
        if(c.slot == 1)
            client->KvPost(record, HashOf(99), GdpHint{1}, LOW);
        else
        {
            layer.With([&](StandInLayer& l) { return l.loadable[h] = "item"; });
            client->HvPost(h, GdpHint{0}, LOW);
        }
        const std::string path = c.slot == 1 ? "/kv" : "/hv";
        service.Script(path, {c.status, "", c.body, false});
        const size_t before = service.Requests(path).size();
        // Checked, answered "not held", uploaded.
        const int64_t uploaded_at = RunUntil([&] { return service.Requests(path).size() > before; }, 6000);
        ASSERT_GE(uploaded_at, 0) << c.status << c.body;
        Settle();
        EXPECT_EQ(service.Requests(path).size(), before + 1);
        EXPECT_EQ(stores.Upload().Has(jxq::itfc::KVStoreKey::Of(h)), !c.settled) << c.status << c.body;
        EXPECT_EQ(client->Inspect().uploads, c.retried ? 1u : 0u) << c.status << c.body;
        if(c.retried)
        {
            Run(uploaded_at + 59800 - clock.Elapsed());
            EXPECT_EQ(service.Requests(path).size(), before + 1);
            Run(200);
            EXPECT_EQ(service.Requests(path).size(), before + 2);
            EXPECT_FALSE(stores.Upload().Has(jxq::itfc::KVStoreKey::Of(h)));
        }
        EXPECT_EQ(client->Inspect().uploads, 0u);
    }
}

TEST_F(CloudClientTest, QueryUploadTaskAnswers)
{
    const HashValue never = HashOf(1), stranded = HashOf(2), running = HashOf(3);
    EXPECT_EQ(client->QueryUploadTask(never, 0), -2);

    // Queued: 0. Its data cannot be loaded, so it leaves the client but stays stored.
    client->HvPost(stranded, GdpHint{0}, LOW);
    EXPECT_EQ(client->QueryUploadTask(stranded, 0), 0);
    Pass();
    Pass();
    ASSERT_EQ(client->Inspect().uploads + client->Inspect().queued, 0u);
    EXPECT_EQ(client->QueryUploadTask(stranded, -1), -1);
    EXPECT_EQ(client->Inspect().queued, 0u);
    EXPECT_EQ(client->QueryUploadTask(stranded, 0), 0);
    EXPECT_EQ(client->Inspect().queued, 1u);

    // Running: the share of its body written, all of it once the service has the request.
    layer.With([&](StandInLayer& l) { return l.loadable[running] = Pattern(100000, 1); });
    service.Script("/hv", {200, "", R"({"gdp_hash":"x"})", false, true});
    client->HvPost(running, GdpHint{0}, LOW);
    for(int i = 0; i < 60 && client->Inspect().upload_running == 0; ++i)
    {
        clock.Advance(100);
        client->RunPass();
        if(client->Inspect().upload_running == 0)
            Settle();
    }
    ASSERT_EQ(client->Inspect().upload_running, 1u);
    const size_t before = service.Requests().size();
    ASSERT_TRUE(service.WaitForRequests(before + (service.Requests("/hv").empty() ? 1 : 0)));
    // The service can hold every byte before the worker has seen its last write complete.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while(client->QueryUploadTask(running, 0) < 1000 && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    EXPECT_EQ(client->QueryUploadTask(running, 0), 1000);
    service.Release();
    Settle();
    EXPECT_EQ(client->QueryUploadTask(running, 0), -2);

    // Without the store: 0.
    client->Term();
    EXPECT_EQ(client->QueryUploadTask(stranded, 0), 0);
}
} // namespace
} // namespace gdp_test

namespace gdp_test
{
namespace
{
// The client's two stores as column families of a RocksDB in a folder; each instance opens the
// database anew, so a second one over the same folder is the next start of the node.
class RocksGdpStores : public LastingStores
{
public:
    explicit RocksGdpStores(const std::string& folder) { EXPECT_TRUE(_db.Open(folder.c_str())); }
    jxq::itfc::GdpStorage CreateGdpStorage() override
    {
        return {new jxq::_impl::RocksStore(_db.Get("gdp.cache.cloud.upload", true), nullptr),
                new jxq::_impl::RocksStore(_db.Get("gdp.cache.cloud.history", true), nullptr)};
    }

private:
    ext::RocksStorage _db;
};

TEST_F(CloudClientTest, PostsNotConfirmedAreSentAgainAfterARestartOverTheSameFolder)
{
    testing_support::TempFolder folder;
    const std::string db = folder.path + "/db";
    const HashValue h = HashOf(77);
    {
        RocksGdpStores rocks(db);
        Shutdown();
        client = std::make_unique<jxq::CloudClient>(layer, clock,
                                                    jxq::CloudClientSettings{"7C3A19E0B5D2F846", true});
        client->SetConfig(service.Config({"localhost"}));
        client->Init(&rocks);
        client->Start();
        client->HvPost(h, GdpHint{0}, LOW);
        Pass(); // answered "not held", but the data is not there yet: nothing is sent
        Pass();
        EXPECT_EQ(client->GetUploadTaskCount(), 1u);
        Shutdown();
    }
    layer.With([&](StandInLayer& l) { return l.loadable[h] = "kept"; });
    {
        RocksGdpStores rocks(db);
        client = std::make_unique<jxq::CloudClient>(layer, clock,
                                                    jxq::CloudClientSettings{"7C3A19E0B5D2F846", true});
        client->SetConfig(service.Config({"localhost"}));
        client->Init(&rocks);
        client->Start();
        EXPECT_EQ(client->Inspect().queued, 1u);
        Run(1200);
        ASSERT_EQ(service.Uploads().size(), 1u);
        EXPECT_EQ(service.Uploads()[0].second, "kept");
        EXPECT_EQ(client->GetUploadTaskCount(), 0u);
        Shutdown();
    }
    RocksGdpStores rocks(db);
    jxq::itfc::GdpStorage again = rocks.CreateGdpStorage();
    EXPECT_FALSE(again.CloudUpload->Has(jxq::itfc::KVStoreKey::Of(h)));
    again.CloudUpload->Release();
    again.CloudHistory->Release();
}

// Calls racing a stop: each one either reached the work thread, in its loop or as it left, and
// holds, or came after and was refused; what HvGet answered is what the tables hold.
TEST_F(CloudClientTest, CallsRacingAStopAreCarriedOutOrRefused)
{
    for(int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE(round);
        Restart();
        std::atomic<bool> stopped{false};
        std::latch asking(1);
        uint32_t accepted = 0;
        std::thread caller(
            [&]
            {
                for(uint8_t i = 0; i < 200; ++i)
                {
                    accepted += client->HvGet(HashOf(i), GdpHint{2}, LOW);
                    if(i == 0)
                        asking.count_down();
                    if(stopped)
                        break;
                }
            });
        asking.wait();
        client->Stop();
        stopped = true;
        caller.join();
        EXPECT_EQ(client->Inspect().downloads, accepted);
        client->Term();
        client.reset();
    }
}

// Without a work thread, before Start or after Stop, nothing would act on a change of the tables:
// it is refused, and lookups answer from the tables as they were.
TEST_F(CloudClientTest, WithoutAWorkThreadChangesAreRefused)
{
    const HashValue kept = HashOf(1), late = HashOf(2);
    EXPECT_EQ(client->HvGet(kept, GdpHint{2}, LOW), 1u);
    client->Stop();
    EXPECT_EQ(client->HvGet(late, GdpHint{2}, LOW), 0u);
    EXPECT_EQ(client->CancelDownloadTask(kept), 0u);
    client->RunPass();
    EXPECT_TRUE(client->HasDownloadTask(kept));
    EXPECT_FALSE(client->HasDownloadTask(late));
    EXPECT_EQ(client->Inspect().downloads, 1u);
    client->Term();

    jxq::CloudClient unstarted(layer, clock, jxq::CloudClientSettings{"7C3A19E0B5D2F846", true});
    EXPECT_EQ(unstarted.HvGet(late, GdpHint{2}, LOW), 0u);
    unstarted.RunPass();
    EXPECT_EQ(unstarted.Inspect().downloads, 0u);
    client.reset();
}
} // namespace
} // namespace gdp_test
