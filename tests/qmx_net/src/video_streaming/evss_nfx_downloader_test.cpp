// The peer-file downloader on a core of the fabric whose file exchange keeps its chunks in memory,
// under a strategy that records the reports and answers the next chunk from a script. The clock
// moves only when the test steps it, and the test steps it only while the downloader sleeps, so
// every look of the downloader's thread falls at a known time.
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/video_streaming/evss_manager.h"
#include "qmx_net/src/video_streaming/evss_nfx_downloader.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/src/video_streaming/evss_asked_cloud.h"
#include "tests/qmx_net/src/video_streaming/evss_chunked_video.h"

#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace
{
// Sleeps of other threads wait for Advance; the test's own sleeps (the core's start) move it.
class SteppedClock : public jxq::NetworkClock
{
public:
    int64_t MonotonicMs() override { return Now(); }
    int64_t WallMs() override { return 1'700'000'000'000 + Now(); }
    bool Sleep(uint32_t ms, const std::atomic<bool>& stop) override
    {
        std::unique_lock<std::mutex> hold(_lock);
        if(stop)
            return false;
        if(std::this_thread::get_id() == _stepper)
            return _now += ms, true;
        _sleeps.push_back(ms);
        int64_t end = _now + ms;
        _changed.notify_all();
        _changed.wait(hold, [&] { return stop.load() || _now >= end; });
        return !stop;
    }
    void Wake() override
    {
        std::lock_guard<std::mutex> hold(_lock);
        _changed.notify_all();
    }
    int64_t Now()
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _now;
    }
    void Advance(int64_t ms)
    {
        std::lock_guard<std::mutex> hold(_lock);
        _now += ms;
        _changed.notify_all();
    }
    // The length of the n-th sleep of another thread (from 0), once it has begun.
    uint32_t Sleep(size_t n)
    {
        std::unique_lock<std::mutex> hold(_lock);
        _changed.wait(hold, [&] { return _sleeps.size() > n; });
        return _sleeps[n];
    }
    size_t Sleeps()
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _sleeps.size();
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    int64_t _now = 0;
    std::vector<uint32_t> _sleeps;
    const std::thread::id _stepper = std::this_thread::get_id();
};

struct Report
{
    uint8_t type;
    uint64_t chunk;
    int64_t at;
    bool operator==(const Report&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Report& r)
    {
        return out << "{type " << int(r.type) << ", chunk " << r.chunk << ", at " << r.at << "}";
    }
};

// Records each report with the clock's time and answers the next entry of `next` (-1 once none).
struct ScriptedStrategy : jxq::StreamingDownloadStrategy
{
    SteppedClock& clock;
    std::mutex lock;
    std::vector<Report> reports;
    std::deque<int64_t> next;
    std::function<void()> on_report;

    ScriptedStrategy(jxq::EmbeddedVideoStreamingServer& server, SteppedClock& c)
        : StreamingDownloadStrategy(server, "HD"), clock(c)
    {
    }
    void StrategyStart() override {}
    void OnState(nlohmann::ordered_json&) override {}
    bool NotifyChunkDownloadFinished(uint8_t type, uint64_t chunk, int64_t& next_chunk) override
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> hold(lock);
            reports.push_back({type, chunk, clock.Now()});
            if(!next.empty())
                next_chunk = next.front(), next.pop_front();
            hook = std::move(on_report);
        }
        if(hook)
            hook();
        return true;
    }
    std::vector<Report> Reports()
    {
        std::lock_guard<std::mutex> hold(lock);
        return reports;
    }
};

class NfxDownloaderTest : public ::testing::Test
{
protected:
    SteppedClock clock;
    fabric::Fabric net{39};
    fabric::Host& host = net.AddHost({"10.0.0.1/24"});
    jxq::NetworkSeam seam = [this]
    {
        jxq::NetworkSeam s = host.Seam();
        s.clock = &clock;
        return s;
    }();
    jxq::NetworkServiceCore core{seam};
    evss_test::AskedCloud cloud;
    jxq::itfc::StorageFactory* memory = nullptr;
    jxq::EvssManager manager{clock};
    std::unique_ptr<jxq::EmbeddedVideoStreamingServer> server;
    std::unique_ptr<ScriptedStrategy> strategy;
    std::unique_ptr<jxq::NFXDownloader> downloader;
    // Three chunks of 1024 bytes and a last one of 100.
    evss_test::ChunkedVideo video{gdp_test::Item(3172, 5), 1024, 1024};

    void SetUp() override
    {
        ASSERT_TRUE(core.Start("a", 5000, {}, jxq::NETSVC_GDP | jxq::NETSVC_SMB));
        core.GetGossipData()->SetCloudClient(&cloud);
        ASSERT_TRUE(core.GetNetFileX()->Init(memory = jxq::AllocateMemoryStorageFactory()));
        server = std::make_unique<jxq::EmbeddedVideoStreamingServer>(&core, &manager);
        std::string answer;
        ASSERT_TRUE(
            server->_VideoStart("https://host/s/1/", "s", 1, video.Description("s", 1), "", "", answer));
        strategy = std::make_unique<ScriptedStrategy>(*server, clock);
        jxq::EvssChunkLayout layout;
        ASSERT_TRUE(server->GetChunkBaseInfo("HD", layout));
        downloader = std::make_unique<jxq::NFXDownloader>(*strategy, layout, "HD");
    }
    void TearDown() override
    {
        if(downloader)
        {
            EXPECT_TRUE(downloader->Term());
        }
        downloader.reset();
        strategy.reset();
        server.reset();
        core.GetGossipData()->SetCloudClient(nullptr);
        core.Stop();
        if(memory)
            memory->Release();
    }
    void Store(size_t chunk)
    {
        std::vector<char> bytes(video.chunks[chunk].stored.begin(), video.chunks[chunk].stored.end());
        core.GetNetFileX()->Set(video.chunks[chunk].hash, bytes);
    }
    // Steps the clock through the n-th sleep of the downloader, which must last ms.
    void Through(size_t n, uint32_t ms)
    {
        ASSERT_EQ(clock.Sleep(n), ms) << "sleep " << n;
        clock.Advance(ms);
    }
};

TEST_F(NfxDownloaderTest, AssignmentsPastTheLayoutFailAndTheCurrentChunkLeavesPreviousAlone)
{
    int64_t previous = 77;
    EXPECT_FALSE(downloader->AssignChunk(video.chunks.size(), previous));
    EXPECT_EQ(previous, 77);
    EXPECT_TRUE(downloader->IsIdle());
    EXPECT_TRUE(downloader->AssignChunk(3, previous));
    EXPECT_EQ(previous, -1);
    previous = 77;
    EXPECT_TRUE(downloader->AssignChunk(3, previous));
    EXPECT_EQ(previous, 77);
    EXPECT_TRUE(downloader->AssignChunk(1, previous));
    EXPECT_EQ(previous, 3);
    EXPECT_EQ(downloader->GetDownloadChunkIndex(), 1);
    // The assignment hands the chunk to the file exchange, which fetches it from now on.
    EXPECT_EQ(core.GetNetFileX()->State(video.chunks[1].hash), 0);
    downloader->Stop();
    EXPECT_TRUE(downloader->IsIdle());
    EXPECT_EQ(downloader->GetDownloaderType(), jxq::EVSS_NFX_DOWNLOADER); // the type of its reports
}

TEST_F(NfxDownloaderTest, AStoredChunkIsReportedAtTheNextLookAndTheStrategyAnswersTheNext)
{
    ASSERT_TRUE(downloader->Init());
    Store(0);
    int64_t previous;
    ASSERT_EQ(clock.Sleep(0), 1000u); // idle
    int64_t assigned_at = clock.Now();
    ASSERT_TRUE(downloader->AssignChunk(0, previous));
    strategy->next = {1, -1};
    clock.Advance(1000);
    Through(1, 500); // reported 0, took 1, which is not stored yet
    Through(2, 500);
    ASSERT_EQ(clock.Sleep(3), 500u);
    Store(1);
    int64_t stored_at = clock.Now();
    clock.Advance(500);
    Through(4, 500); // reported 1, went idle
    EXPECT_EQ(clock.Sleep(5), 1000u);
    EXPECT_EQ(strategy->Reports(),
              (std::vector<Report>{{3, 0, assigned_at + 1000}, {3, 1, stored_at + 500}}));
    EXPECT_TRUE(downloader->IsIdle());
}

TEST_F(NfxDownloaderTest, AChunkMovedDuringTheReportIsLookedAtAtOnce)
{
    Store(0);
    Store(2);
    int64_t previous;
    ASSERT_TRUE(downloader->AssignChunk(0, previous));
    int64_t now = clock.Now();
    strategy->next = {1, -1};
    strategy->on_report = [&]
    {
        int64_t ignored;
        downloader->AssignChunk(2, ignored);
    };
    ASSERT_TRUE(downloader->Init());
    ASSERT_EQ(clock.Sleep(0), 500u); // reported 0 and 2 at once; 1 was never taken
    EXPECT_EQ(strategy->Reports(), (std::vector<Report>{{3, 0, now}, {3, 2, now}}));
    EXPECT_TRUE(downloader->IsIdle());
}

TEST_F(NfxDownloaderTest, AfterStopItLooksEverySecondAndReportsNothing)
{
    int64_t previous;
    ASSERT_TRUE(downloader->AssignChunk(2, previous));
    ASSERT_TRUE(downloader->Init());
    Through(0, 500);
    ASSERT_EQ(clock.Sleep(1), 500u);
    downloader->Stop();
    Store(2);
    clock.Advance(500);
    Through(2, 1000);
    Through(3, 1000);
    EXPECT_EQ(clock.Sleep(4), 1000u);
    EXPECT_TRUE(strategy->Reports().empty());
}

TEST_F(NfxDownloaderTest, ALookupThatFailsIsRetriedEvery300Ms)
{
    int64_t previous;
    ASSERT_TRUE(downloader->AssignChunk(1, previous));
    server->_VideoStop(); // the server no longer holds the chunks
    Store(1);
    ASSERT_TRUE(downloader->Init());
    Through(0, 300);
    Through(1, 300);
    EXPECT_EQ(clock.Sleep(2), 300u);
    EXPECT_TRUE(strategy->Reports().empty());
}

TEST_F(NfxDownloaderTest, TermEndsASleepingThreadAtOnce)
{
    ASSERT_TRUE(downloader->Init());
    ASSERT_EQ(clock.Sleep(0), 1000u);
    EXPECT_TRUE(downloader->Term());
    EXPECT_EQ(clock.Sleeps(), 1u);
    EXPECT_TRUE(downloader->Term()); // a second Term finds the thread ended
}
// Its thread would wake into a freed object: the destructor ends it first.
TEST_F(NfxDownloaderTest, ADownloaderGoneWithoutTermTookItsThreadWithIt)
{
    ASSERT_TRUE(downloader->Init());
    ASSERT_EQ(clock.Sleep(0), 1000u);
    downloader.reset();
    clock.Advance(5000);
    EXPECT_EQ(clock.Sleeps(), 1u);
}
} // namespace
