#include "qmx_net/src/mrc/mrc_message_relay_cloud.h"

#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/os/codec/encoding.h"
#include "simple/http/http.h"
#include "tests/qmx_net/src/mrc/cloud_msg_service_fake.h"
#include "tests/qmx_net/src/mrc/cloud_package_bytes.h"
#include "tests/qmx_net/src/mrc/relay_messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace
{
using jxq::MrcCloudPacketAssembler;
using mrc_test::Bytes;

constexpr int64_t H10 = 1699999200; // a whole hour
constexpr int64_t HOUR = 3600;

// The main swarm as the cloud backup sees it: stored messages, a clock the test sets, and a record
// of what came back from the cloud.
class SwarmSide : public jxq::MrcCloudRelaySide
{
public:
    std::string url;
    std::atomic<int64_t> now{H10 + 600};
    std::vector<mrc_test::RelayMessage> stored;
    std::vector<Bytes> received; // worker thread
    std::vector<int64_t> hours;  // worker thread

    std::string GetRepoUrl() override { return url; }
    int64_t GetNowSeconds() override { return now; }
    void Search(int64_t from_ms, int64_t to_ms, const Found& found) override
    {
        for(const auto& m : stored)
        {
            const int64_t t = m.Get()->GetEnvelope()->Time.GetMs();
            if(t >= from_ms && t <= to_ms)
                found(m.Get());
        }
    }
    void OnCloudMessage(const jxq::MrcMessage* m, uint32_t length) override
    {
        received.emplace_back(m->Bytes(), m->Bytes() + length);
    }
    void OnCloudHourSynced(int64_t start) override { hours.push_back(start); }
};

// Counts finished requests and waits for a number of them.
class Finishes
{
public:
    void Add()
    {
        std::lock_guard<std::mutex> hold(_lock);
        _count++;
        _changed.notify_all();
    }
    void WaitFor(int n)
    {
        std::unique_lock<std::mutex> hold(_lock);
        _changed.wait(hold, [&] { return _count >= n; });
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    int _count = 0;
};

class RelayCloud : public testing::Test
{
protected:
    mrc_test::FakeMsgService service;
    SwarmSide side;
    std::unique_ptr<jxq::MrcMessageRelayCloud> cloud;
    Finishes posts, downloads;

    void SetUp() override
    {
        side.url = "https://127.0.0.1:" + std::to_string(service.Port()) + "/msg";
        for(uint64_t i = 0; i < 3; i++) // two messages in the hour of H10, one in the next
            side.stored.push_back(
                mrc_test::MakeMessage({(H10 + int64_t(i) * 2000) * 1000, {}, 2, i + 1, 1, 2, false}));
        cloud = std::make_unique<jxq::MrcMessageRelayCloud>(side);
        cloud->GetUploader().on_post_finish = [this](const std::string&) { posts.Add(); };
        cloud->GetDownloader().on_download_finish = [this](const std::string&) { downloads.Add(); };
    }
    void TearDown() override { cloud.reset(); }
    template <typename F> auto OnWorker(F&& f)
    {
        return simple::Http::RTM()->thread_safe(std::forward<F>(f));
    }
    void Tick()
    {
        OnWorker([this] { cloud->GetUploader()._OnThreadSafeTimer(); });
    }
    std::string PackageOf(int64_t from, int64_t to)
    {
        MrcCloudPacketAssembler package(from, to);
        side.Search(from * 1000, to * 1000, [&](const jxq::MrcMessage* m) { package.AddPacket(m); });
        package.Finalize();
        std::string file;
        package.GetFileData(file);
        return file;
    }
};

TEST_F(RelayCloud, EachHourIsPostedOnceAfterItEndsWithItsHashAndRange)
{
    cloud->Start(true);
    ASSERT_TRUE(cloud->GetUploader().IsStarted());
    Tick(); // notes the time only
    EXPECT_EQ(OnWorker([this] { return cloud->GetUploader().GetReferenceSecond(); }), H10 + 600);
    side.now = H10 + HOUR; // the hour has not ended yet at its last second
    Tick();
    EXPECT_TRUE(service.Posts().empty());
    side.now = H10 + HOUR + 1;
    Tick();
    posts.WaitFor(1);
    Tick(); // the next hour is still in progress
    const auto sent = service.Posts();
    ASSERT_EQ(sent.size(), 1u);
    const std::string name = "mrc_main_swarm_msg_1699999200_1700002800.pkg";
    const std::string file = PackageOf(H10, H10 + HOUR);
    uint8_t hash[32];
    ASSERT_TRUE(ext::ipp::Sha256(file.data(), file.size(), hash));
    char hash_text[45] = {};
    os::Base64Encode(hash_text, hash, 32);
    EXPECT_EQ(sent[0].parts.at("meta_data").second,
              std::string("{\"file_hash\":\"") + hash_text + "\",\"from\":1699999200,\"to\":1700002800}");
    EXPECT_EQ(sent[0].parts.at("file"), std::make_pair(name, file));
    EXPECT_EQ(OnWorker([this] { return cloud->GetUploader().GetPackageCount(); }), 0u);
}

TEST_F(RelayCloud, AFailedPostIsTriedTwiceMoreAndAnHourIsNeverPostedTwiceAtOnce)
{
    cloud->Start(true);
    auto& up = cloud->GetUploader();
    const std::string name = MrcCloudPacketAssembler::PackageName(H10, H10 + HOUR);
    // One failure, then success: nothing is left.
    service.QueuePostStatus(500);
    OnWorker(
        [&]
        {
            up.UpLoad(H10, H10 + HOUR);
            up.UpLoad(H10, H10 + HOUR);
        });
    posts.WaitFor(1);
    EXPECT_EQ(OnWorker([&] { return up.HasPackage(name); }), true);
    Tick(); // the first tick only notes the time; the retry waits for the next
    Tick();
    posts.WaitFor(2);
    EXPECT_EQ(service.Posts().size(), 2u);
    EXPECT_EQ(OnWorker([&] { return up.GetPackageCount() + up.GetRetryEntryCount(); }), 0u);
    // Three failures drop the package.
    for(int i = 0; i < 3; i++)
        service.QueuePostStatus(503);
    OnWorker([&] { up.UpLoad(H10 + HOUR, H10 + 2 * HOUR); });
    for(int n = 3; n <= 5; n++)
    {
        posts.WaitFor(n);
        Tick();
    }
    EXPECT_EQ(service.Posts().size(), 5u);
    EXPECT_EQ(OnWorker([&] { return up.GetPackageCount() + up.GetRetryEntryCount(); }), 0u);
    // An hour without messages is not posted at all.
    OnWorker([&] { up.UpLoad(H10 - HOUR, H10); });
    Tick();
    EXPECT_EQ(service.Posts().size(), 5u);
}

TEST_F(RelayCloud, RangesAreRoundedToWholeHoursAndUploadedNewestFirst)
{
    side.stored.clear();
    side.stored.push_back(mrc_test::MakeMessage({(H10 + 10) * 1000, {}, 2, 1, 1, 2, false}));
    side.stored.push_back(mrc_test::MakeMessage({(H10 + HOUR + 10) * 1000, {}, 2, 2, 1, 2, false}));
    side.stored.push_back(mrc_test::MakeMessage({(H10 + 2 * HOUR + 10) * 1000, {}, 2, 3, 1, 2, false}));
    // Not started: refused.
    cloud->UpLoad(H10, H10 + 3 * HOUR);
    cloud->Start(true);
    cloud->UpLoad(H10 + 1800, H10 + 3 * HOUR + 600); // 10:30 to 13:10
    cloud->UpLoad(H10 + 1800, H10 + 3000);           // 10:30 to 10:50: nothing
    cloud->UpLoad(H10 + 10, H10);                    // backwards: refused
    posts.WaitFor(3);
    // The three posts run side by side, so the service may see them in any order.
    std::set<std::string> names;
    for(const auto& post : service.Posts())
        names.insert(post.parts.at("file").first);
    EXPECT_EQ(names,
              (std::set<std::string>{MrcCloudPacketAssembler::PackageName(H10 + 2 * HOUR, H10 + 3 * HOUR),
                                     MrcCloudPacketAssembler::PackageName(H10 + HOUR, H10 + 2 * HOUR),
                                     MrcCloudPacketAssembler::PackageName(H10, H10 + HOUR)}));
    EXPECT_EQ(service.Posts().size(), 3u);

    cloud->Load(H10 + 1800, H10 + 3 * HOUR);     // 10:30 to 13:00
    cloud->Load(H10 + 3 * HOUR, H10 + 3 * HOUR); // 13:00 to 13:00
    cloud->Load(H10 + 10, H10);                  // refused
    downloads.WaitFor(2);
    const auto gets = service.Gets();
    EXPECT_EQ(
        std::set<std::string>(gets.begin(), gets.end()),
        (std::set<std::string>{"/msg/from/1699999200/to/1700010000", "/msg/from/1700010000/to/1700013600"}));
    EXPECT_EQ(gets.size(), 2u);
}

TEST_F(RelayCloud, ADownloadHandsOnItsPacketsAndCompleteHoursOnceAtATime)
{
    const std::string first = PackageOf(H10, H10 + HOUR), second = PackageOf(H10 + HOUR, H10 + 2 * HOUR);
    const Bytes status = MrcCloudPacketAssembler::BuildStatusResponse(200, "ok");
    service.SetRange(H10, H10 + 2 * HOUR, first + std::string(status.begin(), status.end()) + second);
    service.HoldRange(H10, H10 + 2 * HOUR);
    cloud->Start(false);
    cloud->Load(H10, H10 + 2 * HOUR - 1);
    service.WaitForGets(1);
    EXPECT_FALSE(cloud->IsDownloadComplete());
    cloud->Load(H10 + 5, H10 + 2 * HOUR - 5); // the same range: nothing more
    OnWorker([] {});
    service.ReleaseHeld();
    downloads.WaitFor(1);
    EXPECT_TRUE(cloud->IsDownloadComplete());
    EXPECT_EQ(service.Gets().size(), 1u);
    OnWorker(
        [this]
        {
            ASSERT_EQ(side.received.size(), 3u);
            EXPECT_EQ(side.received[2], side.stored[2].bytes);
            EXPECT_EQ(side.hours, (std::vector<int64_t>{H10, H10 + HOUR}));
        });
}

TEST_F(RelayCloud, AfterAbortALateCompletionChangesNothing)
{
    service.SetRange(H10, H10 + HOUR, PackageOf(H10, H10 + HOUR));
    service.HoldRange(H10, H10 + HOUR);
    cloud->Start(true);
    cloud->Load(H10, H10 + 1);
    service.WaitForGets(1);
    cloud->GetDownloader().CallAbort();
    cloud->GetUploader().CallAbort();
    EXPECT_TRUE(cloud->IsDownloadComplete());
    service.ReleaseHeld();
    // The completion arrives and is ignored; the next task on the worker runs after it.
    OnWorker([this] { cloud->GetUploader().UpLoad(H10, H10 + HOUR); });
    OnWorker([this] { EXPECT_TRUE(side.received.empty()); });
    EXPECT_TRUE(service.Posts().empty());
    EXPECT_TRUE(cloud->IsDownloadComplete());
}

// The relay goes while its post still waits for the service's answer, and the process ends at
// once: the HTTPS client stops with the post pending, and what the post holds must go with it (the
// leak check at exit sees it).
TEST(RelayCloudExitDeathTest, APostStillWaitingWhenTheProcessEndsLeavesNothingBehind)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static mrc_test::FakeMsgService service; // made first, so it goes after the HTTPS client
            service.HoldPosts();
            SwarmSide side;
            side.url = "https://127.0.0.1:" + std::to_string(service.Port()) + "/msg";
            side.stored.push_back(mrc_test::MakeMessage({(H10 + 10) * 1000, {}, 2, 1, 1, 2, false}));
            auto cloud = std::make_unique<jxq::MrcMessageRelayCloud>(side);
            cloud->Start(true);
            simple::Http::RTM()->thread_safe([&] { cloud->GetUploader().UpLoad(H10, H10 + HOUR); });
            service.WaitForPosts(1);
            cloud.reset();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(RelayCloud, NoServiceMeansNoRequest)
{
    side.url.clear();
    cloud->Start(true);
    cloud->Load(H10, H10 + HOUR);
    OnWorker([this] { cloud->GetUploader().UpLoad(H10, H10 + HOUR); });
    EXPECT_TRUE(cloud->IsDownloadComplete());
    EXPECT_TRUE(service.Posts().empty());
    EXPECT_TRUE(service.Gets().empty());
}

// The HTTPS worker is taken by the first request only: a backup without a repository and without
// the uploader never takes it, and is destroyed without one.
TEST_F(RelayCloud, TheWorkerIsTakenOnTheFirstRequestOnly)
{
    std::atomic<int> takes{0};
    auto counted = [&]
    {
        return std::make_shared<jxq::MrcCloudWorker>(
            [&]
            {
                takes++;
                return simple::Http::RTM();
            });
    };
    const std::string url = side.url;
    side.url.clear();
    auto idle = std::make_unique<jxq::MrcMessageRelayCloud>(side, counted());
    idle->Start(false);
    idle->Load(H10, H10 + HOUR);
    EXPECT_TRUE(idle->IsDownloadComplete());
    idle.reset();
    EXPECT_EQ(takes.load(), 0);

    side.url = url;
    service.SetRange(H10, H10 + HOUR, PackageOf(H10, H10 + HOUR));
    auto loading = std::make_unique<jxq::MrcMessageRelayCloud>(side, counted());
    loading->GetDownloader().on_download_finish = [this](const std::string&) { downloads.Add(); };
    loading->Start(false);
    EXPECT_EQ(takes.load(), 0);
    loading->Load(H10, H10 + HOUR);
    loading->Load(H10 + HOUR, H10 + 2 * HOUR);
    EXPECT_EQ(takes.load(), 1);
    downloads.WaitFor(2);
    loading.reset();

    auto uploading = std::make_unique<jxq::MrcMessageRelayCloud>(side, counted());
    uploading->Start(true);
    EXPECT_EQ(takes.load(), 2);
    EXPECT_TRUE(uploading->GetUploader().IsStarted());
}
} // namespace
