// The cloud client's transfers against the stand-in service on a stepped clock: when downloads
// start and what they hand the gossip layer, retries, redirects, ranged resumes, skips, the limit
// of ten in flight, downloads by key, the failover of hosts and the bridge list.
#include "tests/qmx_net/src/gdp/cloud_client_fixture.h"

#include "qmx_net/src/gdp/gdp_cloud_transfer.h"

namespace gdp_test
{
namespace
{
using jxq::GdpHint;
using jxq::GdpOptions;
using jxq::HashValue;

// The third option is the priority. A LOW download by hash waits 2000 ms after the check that adds
// it, long enough for a test to look at it, cancel it or count it while it waits. An URGENT one
// starts in the pass after the check.
const GdpOptions LOW{0, 0, 10, 0};
const GdpOptions URGENT{0, 0, 255, 0};

// Both helpers move the stepped clock, so the times a test sees are exact to the 100 ms step and
// depend on which helper ran first.
class CloudTransfersTest : public CloudClientTest
{
protected:
    // Queues a get of an item the service holds and runs the check that adds its download.
    void Held(const HashValue& h, const GdpOptions& options, uint32_t slot = 0)
    {
        // The service has to report the item as held before the get goes in, since the next check
        // decides whether a download is added at all.
        service.SetHeld(jxq::CloudHex(h), 1);
        client->HvGet(h, GdpHint{slot}, options);
        // 1100 ms covers the check and, for an URGENT get, the request itself, which callers
        // assert straight afterwards. A LOW get is still waiting out its 2000 ms at the end, so
        // DownloadTimes can see its first attempt too.
        Run(1100);
    }
    // Steps the clock 100 ms at a time and notes the elapsed time of each step in which the path
    // got a new request. Two requests within one step count once. It gives up at limit_ms, so
    // callers must check the size before they index the result.
    std::vector<int64_t> DownloadTimes(const std::string& path, size_t count, int64_t limit_ms)
    {
        std::vector<int64_t> times;
        for(int64_t t = 0; t < limit_ms && times.size() < count; t += 100)
        {
            // Counted before the step, so requests made before the helper was called are left out
            // of the times.
            const size_t before = service.Requests(path).size();
            clock.Advance(100);
            Pass();
            if(service.Requests(path).size() > before)
                times.push_back(clock.Elapsed());
        }
        return times;
    }
};

TEST(CloudSchedule, PriorityThenDueTimeThenOrderOfScheduling)
{
    jxq::CloudSchedule schedule;
    auto task = [](uint8_t priority, uint8_t id)
    {
        auto t =
            jxq::CloudDownloadTask::create(nullptr, HashOf(id), GdpHint{0}, GdpOptions{0, 0, priority, 0});
        return t;
    };
    // The ids end up as the first byte of the hash, which is how the order of taking is read back
    // below.
    auto low = task(100, 1), high = task(200, 2), same_a = task(50, 3), same_b = task(50, 4),
         late = task(255, 5);
    schedule.Add(low, 1000);
    schedule.Add(high, 1000);
    schedule.Add(same_a, 900);
    schedule.Add(same_b, 900);
    schedule.Add(late, 5000);
    std::vector<uint8_t> order;
    schedule.TakeDue(
        1000, [] { return true; },
        [&](const jxq::CloudDownloadTaskPtr& t) { order.push_back(t->hash.Bytes[0]); });
    // Priority goes before due time: 2 and 1, due at 1000, come ahead of 3 and 4, due at 900,
    // because 200 and 100 outrank 50. The last two tie on both and keep the order of their Add.
    // Task 5 has the highest priority but is due at 5000, so it stays.
    EXPECT_EQ(order, (std::vector<uint8_t>{2, 1, 3, 4}));
    EXPECT_EQ(schedule.Size(), 1u); // not yet due

    // The first call compares 0 < 0, so there is no room from the start. A due task that finds no
    // room has to stay in the schedule instead of being taken and lost.
    int room = 0;
    schedule.TakeDue(
        5000, [&] { return room++ < 0; }, [&](const jxq::CloudDownloadTaskPtr&) { FAIL(); });
    EXPECT_EQ(schedule.Size(), 1u);
}

TEST_F(CloudTransfersTest, ADownloadByHashIsDueTwoSecondsAfterItsAddAndFillsTheLayer)
{
    const HashValue h = HashOf(1);
    const std::string bytes = Pattern(300000, 1);
    const std::string path = Path("/hv", "/hash/", h);
    service.PutBlob(path, bytes);
    service.SetHeld(jxq::CloudHex(h), 1);
    client->HvGet(h, GdpHint{0}, LOW);
    Pass(); // checked at once: the download is added now
    ASSERT_EQ(client->Inspect().downloads, 1u);
    const int64_t added = clock.Elapsed();
    const int64_t started = RunUntil([&] { return !service.Requests(path).empty(); }, 5000);
    EXPECT_EQ(started - added, 2000); // due 2000 ms after its add, not a pass before
    Settle();
    layer.With(
        [&](StandInLayer& l)
        {
            EXPECT_EQ(l.announced[h], bytes.size());
            EXPECT_EQ(l.items[h], bytes);
        });
    EXPECT_EQ(client->Inspect().downloads, 0u);
    // Outside bridge mode the address carries no query at all.
    EXPECT_EQ(service.Requests(path)[0].query, "");

    // At the highest priority it starts in the pass after the check; in bridge mode the address
    // names the sender.
    layer.bridge = true;
    const HashValue urgent = HashOf(2);
    service.PutBlob(Path("/hv", "/hash/", urgent), "x");
    Held(urgent, URGENT);
    ASSERT_EQ(service.Requests(Path("/hv", "/hash/", urgent)).size(), 1u);
    EXPECT_EQ(service.Requests(Path("/hv", "/hash/", urgent))[0].query, "sender=SN.7C3A19E0B5D2F846");
}

TEST_F(CloudTransfersTest, TheBridgeSenderIsASetting)
{
    // The sender is fixed by the settings given to the constructor, so the fixture's client is
    // shut down and replaced, and the new one goes through config, Init and Start again.
    Shutdown();
    client =
        std::make_unique<jxq::CloudClient>(layer, clock, jxq::CloudClientSettings{"0011223344556677", true});
    ASSERT_TRUE(client->SetConfig(service.Config({"localhost"})));
    client->Init(&stores);
    client->Start();
    layer.bridge = true;
    const HashValue h = HashOf(50);
    service.PutBlob(Path("/hv", "/hash/", h), "x");
    Held(h, URGENT);
    ASSERT_EQ(service.Requests(Path("/hv", "/hash/", h)).size(), 1u);
    EXPECT_EQ(service.Requests(Path("/hv", "/hash/", h))[0].query, "sender=SN.0011223344556677");
}

TEST_F(CloudTransfersTest, FailedAttemptsBackOffAndTheFourthStops)
{
    const HashValue h = HashOf(3);
    const std::string path = Path("/hv", "/hash/", h);
    // One scripted answer is used up per attempt. A 404 counts as a failure like the 5xx answers
    // and does not end the download early.
    for(int status : {500, 503, 404, 500})
        service.Script(path, {status, "", "", false});
    Held(h, LOW);
    // The four attempts need about 2 + 6 + 12 + 24 = 44 s, well within the limit of 80 s.
    const std::vector<int64_t> at = DownloadTimes(path, 4, 80000);
    ASSERT_EQ(at.size(), 4u);
    // The wait doubles with each failure: 6000, 12000, then 24000 ms.
    EXPECT_EQ(at[1] - at[0], 6000);
    EXPECT_EQ(at[2] - at[1], 12000);
    EXPECT_EQ(at[3] - at[2], 24000);
    EXPECT_EQ(client->Inspect().downloads, 0u);
    // Another doubling would give 48 s, so 60 quiet seconds show that no fifth attempt was left
    // scheduled.
    Run(60000);
    EXPECT_EQ(service.Requests(path).size(), 4u);
}

TEST_F(CloudTransfersTest, NoResponseWaitsThirtySecondsAndLeavesTheHistory)
{
    const HashValue h = HashOf(4);
    const std::string path = Path("/hv", "/hash/", h);
    // The first attempt gets no response at all; the second finds the script used up and is served
    // the blob.
    service.Script(path, {0, "", "", true});
    service.PutBlob(path, "finally");
    Held(h, LOW);
    const std::vector<int64_t> at = DownloadTimes(path, 2, 40000);
    ASSERT_EQ(at.size(), 2u);
    // A missing response waits a flat 30000 ms, not the 6000 ms that follow a first failed status.
    EXPECT_EQ(at[1] - at[0], 30000);
    EXPECT_EQ(layer.Item(h), "finally");

    // A refused slice ends the attempt as failed too.
    const HashValue refused = HashOf(5);
    service.PutBlob(Path("/hv", "/hash/", refused), "data");
    layer.With([](StandInLayer& l) { return l.refuse_data = true; });
    Held(refused, URGENT);
    // The download is still there and pending: the refusal sent it back to wait for a retry, and
    // it was neither dropped nor counted as done.
    EXPECT_EQ(client->Inspect().downloads, 1u);
    EXPECT_EQ(client->Inspect().download_pending, 1u);
}

TEST_F(CloudTransfersTest, RedirectsAreFollowedThreeTimes)
{
    const HashValue h = HashOf(6);
    const std::string path = Path("/hv", "/hash/", h);
    // Three hops lead from the hash path over /r1 and /r2 to /r3. Both 301 and 302 are followed,
    // and a location may be a bare path or a full URL.
    service.Script(path, {302, "Location: /r1\r\n", "", false});
    service.Script("/r1", {301, "Location: " + service.Url("localhost", "/r2") + "\r\n", "", false});
    service.Script("/r2", {302, "Location: /r3\r\n", "", false});
    service.PutBlob("/r3", "moved");
    Held(h, URGENT);
    Run(300);
    EXPECT_EQ(service.Requests("/r3").size(), 1u);
    EXPECT_EQ(layer.Item(h), "moved");

    const HashValue far = HashOf(7);
    const std::string far_path = Path("/hv", "/hash/", far);
    service.Script(far_path, {302, "Location: /f1\r\n", "", false});
    for(const char* hop : {"/f1", "/f2", "/f3"})
        service.Script(hop, {302, std::string("Location: ") + hop + "x\r\n", "", false});
    service.PutBlob("/f3x", "never");
    Held(far, URGENT);
    Run(1000);
    EXPECT_TRUE(service.Requests("/f3x").empty());
    EXPECT_EQ(client->Inspect().downloads, 0u);

    // A 3xx without a location is a failed attempt.
    const HashValue lost = HashOf(8);
    service.Script(Path("/hv", "/hash/", lost), {302, "", "", false});
    Held(lost, LOW);
    // Together with the 1100 ms of Held this passes the 2000 ms due time, while the first retry is
    // 6 s further on, so the one pending download is that retry.
    Run(2200);
    EXPECT_EQ(client->Inspect().download_pending, 1u);
}

TEST_F(CloudTransfersTest, ARangedResumeFromTheMissOffset)
{
    const HashValue h = HashOf(9);
    const std::string bytes = Pattern(20000, 4);
    const std::string path = Path("/hv", "/hash/", h);
    service.PutBlob(path, bytes);
    layer.With(
        [&](StandInLayer& l)
        {
            // The layer already has the first 5000 of 20000 bytes, and its first missing offset
            // becomes the start of the range asked for.
            l.own[h] = jxq::GdpDownloadTaskStatus{20000, 5000, 5000};
            // The layer's copy is given its full size here because a resumed download is not
            // announced, so the test cannot count on an announcement to size it.
            l.items[h].assign(20000, '\0');
        });
    Held(h, URGENT);
    ASSERT_EQ(service.Requests(path).size(), 1u);
    EXPECT_EQ(service.Requests(path)[0].range, "5000-");
    layer.With(
        [&](StandInLayer& l)
        {
            EXPECT_EQ(l.announced.count(h), 0u); // a 206 continues what the layer has
            EXPECT_EQ(l.items[h].substr(5000), bytes.substr(5000));
            // 20000 - 5000: the bytes the layer already had are not sent to it a second time.
            EXPECT_EQ(l.received[h], 15000u);
        });
}

TEST_F(CloudTransfersTest, CancelledAndTakenOverDownloadsAreSkipped)
{
    const HashValue cancelled = HashOf(10), taken = HashOf(11);
    service.PutBlob(Path("/hv", "/hash/", cancelled), "a");
    service.PutBlob(Path("/hv", "/hash/", taken), "b");
    // An offset of all ones means that nothing is missing, so the layer has the item from
    // elsewhere and the download has no work left.
    layer.With([&](StandInLayer& l) { return l.own[taken].FirstMissing = uint32_t(-1); });
    service.SetHeld(jxq::CloudHex(cancelled), 1);
    service.SetHeld(jxq::CloudHex(taken), 1);
    client->HvGet(cancelled, GdpHint{0}, LOW);
    client->HvGet(taken, GdpHint{0}, LOW);
    // The check adds both downloads, due 2000 ms later, which leaves time to cancel one before it
    // starts.
    Pass();
    EXPECT_TRUE(client->HasDownloadTask(cancelled));
    client->CancelDownloadTask(cancelled);
    Run(2200);
    EXPECT_TRUE(service.Requests(Path("/hv", "/hash/", cancelled)).empty());
    EXPECT_TRUE(service.Requests(Path("/hv", "/hash/", taken)).empty());
    // Skipped downloads leave the schedule when their time comes; they are not put back for a
    // retry.
    EXPECT_EQ(client->Inspect().downloads, 0u);
    EXPECT_FALSE(client->HasDownloadTask(cancelled));
}

TEST_F(CloudTransfersTest, AFileAskedForAgainAfterItsCancelIsFetched)
{
    // The gossip layer cancels every item it completes; the file service asks again for one
    // deleted since, by its URL, at slot 2.
    const HashValue h = HashOf(12);
    const std::string path = "/files/" + jxq::CloudHex(h);
    const std::string url = service.Url("127.0.0.1", path);
    service.PutBlob(path, "file bytes");
    // This cancel finds no task. It must not leave a mark behind that would suppress the get that
    // follows.
    client->CancelDownloadTask(h);
    // Nothing marks the item as held at the service, in contrast to the gets by hash above: the
    // URL is enough to have it fetched.
    EXPECT_EQ(client->HvGet(h, GdpHint{2}, URGENT, &url), 1u);
    Run(200);
    ASSERT_EQ(service.Requests(path).size(), 1u);
    EXPECT_EQ(service.Requests(path)[0].host, "127.0.0.1"); // slot 2 keeps the host of its URL
    EXPECT_EQ(layer.Item(h), "file bytes");
}

TEST_F(CloudTransfersTest, AtMostTenDownloadsRunAtOnce)
{
    for(uint8_t i = 0; i < 12; ++i)
    {
        const HashValue h = HashOf(uint8_t(100 + i));
        // The last flag keeps each answer back until Release, so the downloads that have started
        // stay in flight while they are counted.
        service.Script(Path("/hv", "/hash/", h), {200, "", "x", false, true});
        service.SetHeld(jxq::CloudHex(h), 1);
        client->HvGet(h, GdpHint{0}, URGENT);
    }
    Pass(); // the check adds all twelve, due at once
    clock.Advance(100);
    client->RunPass();
    EXPECT_EQ(client->Inspect().download_running, 10u);
    // The two beyond the limit stay pending although they are due, and start once the release has
    // made room.
    EXPECT_EQ(client->Inspect().download_pending, 2u);
    service.Release();
    Settle();
    clock.Advance(100);
    Pass();
    EXPECT_EQ(client->Inspect().downloads, 0u);
    // One check for all twelve items, then one request for each download.
    EXPECT_EQ(service.Requests().size(), 13u);
}

TEST_F(CloudTransfersTest, NoCheckWhileMoreThan63DownloadsWait)
{
    service.PutAnyBlob("x");
    for(uint8_t i = 0; i < 64; ++i)
    {
        service.SetHeld(jxq::CloudHex(HashOf(uint8_t(100 + i))), 1);
        client->HvGet(HashOf(uint8_t(100 + i)), GdpHint{0}, LOW);
    }
    Pass(); // one check adds 64 downloads, due in 2 s
    ASSERT_EQ(client->Inspect().download_pending, 64u);
    client->HvGet(HashOf(1), GdpHint{0}, LOW);
    // 1900 ms stay below the 2000 ms the downloads wait, so all 64 are still pending and hold back
    // the check for the new item.
    Run(1900);
    EXPECT_EQ(service.Requests("/stat/v1").size(), 1u);
    // Ten start and finish, so 54 wait: the check goes.
    Run(200);
    EXPECT_EQ(service.Requests("/stat/v1").size(), 2u);
}

TEST_F(CloudTransfersTest, DownloadsByKeyWithAndWithoutXMeta)
{
    // Three separate hashes: key names the record, blob is the hash under which the value is
    // handed over, and bare is a key whose answer has no X-Meta.
    const HashValue key = HashOf(20), blob = HashOf(21), bare = HashOf(22);
    std::string record = Pattern(160, 9);
    // The record starts with the 32 bytes of its own key.
    std::memcpy(record.data(), key.Bytes, 32);
    const std::string x_meta = "X-Meta: " +
                               nlohmann::json{{"key", jxq::CloudHex(key)},
                                              {"gdp_hash", jxq::CloudBase64(blob)},
                                              {"dkvs_meta",
                                               [&]
                                               {
                                                   // 160 bytes make 54 groups of three, the last with a
                                                   // single byte, so the text is 54 * 4 = 216
                                                   // characters. Filling with '=' first leaves the
                                                   // padding in place whether or not the encoder writes
                                                   // it.
                                                   std::string b64(216, '=');
                                                   os::Base64Encode(b64.data(), record.data(), record.size());
                                                   return b64;
                                               }()}}
                                   .dump() +
                               "\r\n";
    service.PutBlob(Path("/kv", "/key/", key), "the value", x_meta);
    service.PutBlob(Path("/kv", "/key/", bare), "no meta");
    service.SetHeld(jxq::CloudHex(key), 5);
    service.SetHeld(jxq::CloudHex(bare), 5);
    client->KvGet(key, GdpHint{1}, URGENT, 0);
    client->KvGet(bare, GdpHint{1}, URGENT, 0);
    Run(300);
    EXPECT_EQ(service.Requests(Path("/kv", "/key/", key)).size(), 1u);
    EXPECT_EQ(service.Requests(Path("/kv", "/key/", bare)).size(), 1u);
    layer.With(
        [&](StandInLayer& l)
        {
            // Both entries come from the one answer with X-Meta, the record first and then the
            // value. The answer without it hands the layer nothing, yet its download ends without
            // a retry.
            ASSERT_EQ(l.whole.size(), 2u);
            EXPECT_EQ(l.whole[0].first, key);
            EXPECT_EQ(l.whole[0].second, record);
            EXPECT_EQ(l.whole[1].first, blob);
            EXPECT_EQ(l.whole[1].second, "the value");
        });
    EXPECT_EQ(client->Inspect().downloads, 0u);
}

TEST_F(CloudTransfersTest, FailoverAfterMoreThanThirtyFailuresAndThreeMinutes)
{
    Restart({"localhost", "127.0.0.1"});
    ASSERT_EQ(client->Inspect().current_host, "localhost"); // the stepped wall clock starts even
    service.FailHost("localhost", true);
    client->HvGet(HashOf(30), GdpHint{0}, LOW);
    // Each failed check requeues the task, so one goes every 5 s.
    int64_t switched = RunUntil([&] { return client->Inspect().current_host != "localhost"; }, 200000);
    // Both conditions must hold. At one check every 5 s the 31st failure comes about 150 s after
    // the first, so here the three minutes decide the moment of the switch.
    ASSERT_GT(switched, 180000);
    EXPECT_GE(service.Requests("/stat/v1").size(), 31u);
    EXPECT_EQ(client->GenRootUrl(), "https://127.0.0.1:" + std::to_string(service.Port()) + "/");
    // Just over the 5 s after which the task is checked again, so the latest check has gone to the
    // new host.
    Run(5100);
    EXPECT_EQ(service.Requests("/stat/v1").back().host, "127.0.0.1");
}

TEST_F(CloudTransfersTest, TheBridgeListOnceAMinute)
{
    layer.bridge = true;
    const HashValue a = HashOf(40);
    // Two of the four entries are usable, one hash in hex and one in base64. The number and the
    // short string are passed over without spoiling the rest of the list.
    service.SetUnconfirmed(R"({"list":[")" + jxq::CloudHex(a) + R"(", 5, "short", ")" +
                           jxq::CloudBase64(HashOf(41)) + R"("]})");
    Pass();
    EXPECT_EQ(service.Requests("/kv/unconfirmed").size(), 1u);
    EXPECT_TRUE(client->HasDownloadTask(a));
    EXPECT_TRUE(client->HasDownloadTask(HashOf(41)));
    EXPECT_EQ(client->Inspect().queued, 2u);
    // The last poll was at the first pass, so 59900 ms fall just short of the minute and the next
    // 200 ms cross it.
    Run(59900);
    EXPECT_EQ(service.Requests("/kv/unconfirmed").size(), 1u);
    Run(200);
    EXPECT_EQ(service.Requests("/kv/unconfirmed").size(), 2u);
}
} // namespace
} // namespace gdp_test
