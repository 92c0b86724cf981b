// The multi-source strategy against real HTTPS file hosts on 127.0.0.1: the speed test counts what
// each host's 200 and 206 answers bring, the player is told to retry until a host is chosen and
// is then redirected to it. The test's time-out is fired by the test itself.
#include "qmx_net/src/video_streaming/evss_multi_source_strategy.h"
#include "qmx_net/src/video_streaming/evss_source_strategies.h"
#include "tests/qmx_net/src/video_streaming/evss_file_hosts.h"
#include "tests/qmx_net/src/video_streaming/evss_server_fixture.h"

#include <chrono>
#include <condition_variable>
#include <functional>

namespace
{
using evss_test::FileHost;

// The time-out is kept for the test to fire; counts and cancels are told to waiters.
class TestTimeout : public jxq::EvssSpeedTestSeam
{
public:
    std::function<void()> ArmTimeout(simple::HttpManager&, uint32_t ms, std::function<void()> fire) override
    {
        std::lock_guard<std::mutex> hold(_lock);
        EXPECT_EQ(ms, 6000u);
        _fire = std::move(fire);
        _arms++;
        _counts.clear(); // a new test counts afresh
        return [this]
        {
            std::lock_guard<std::mutex> hold(_lock);
            _cancels++;
            _changed.notify_all();
        };
    }
    void OnCounted(const std::string& url, uint64_t count) override
    {
        std::lock_guard<std::mutex> hold(_lock);
        _counts[url] = count;
        _changed.notify_all();
    }

    void Fire()
    {
        std::function<void()> fire;
        {
            std::lock_guard<std::mutex> hold(_lock);
            fire = _fire;
        }
        ASSERT_TRUE(fire);
        fire();
    }
    // True once every url has counted what it is given.
    bool WaitForCounts(const std::map<std::string, uint64_t>& counts)
    {
        return _Wait(
            [&]
            {
                for(const auto& [url, count] : counts)
                    if(_counts[url] != count)
                        return false;
                return true;
            });
    }
    bool WaitForCancel()
    {
        return _Wait([this] { return _cancels > 0; });
    }
    int Arms()
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _arms;
    }
    uint64_t Count(const std::string& url)
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _counts[url];
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    std::function<void()> _fire;
    std::map<std::string, uint64_t> _counts;
    int _arms = 0, _cancels = 0;

    template <typename P> bool _Wait(P done)
    {
        std::unique_lock<std::mutex> hold(_lock);
        return _changed.wait_for(hold, std::chrono::seconds(60), done); // a guard against a hang only
    }
};

struct SpeedTestFactory : jxq::EvssStrategyFactory
{
    TestTimeout timeout;
    jxq::EvssSourceStrategies real{&timeout};
    std::weak_ptr<jxq::StreamingDownloadStrategy> made; // the server owns it, and must outlive it

    std::shared_ptr<jxq::StreamingDownloadStrategy>
    Create(uint8_t selection, jxq::EmbeddedVideoStreamingServer& server, const std::string& quality) override
    {
        std::shared_ptr<jxq::StreamingDownloadStrategy> strategy = real.Create(selection, server, quality);
        made = strategy;
        return strategy;
    }
};

class MultiSourceTest : public evss_test::ServerFixture<SpeedTestFactory>
{
protected:
    static constexpr size_t TOTAL = 1 << 20;

    bool Start(const std::vector<std::string>& urls)
    {
        std::string files;
        for(const std::string& url : urls)
            files += std::string(files.empty() ? "" : ",") + "\"" + url + "\"";
        std::string description =
            "{\"info\":{\"show_id\":\"show1\",\"number\":3,\"duration\":1000},\"video\":{\"SD\":"
            "{\"chunk_size\":65536,\"total_size\":" +
            std::to_string(TOTAL) + ",\"file\":[" + files + "]}}}";
        std::string answer;
        return server._VideoStart("https://host/show1/3/", "show1", 3, description, "", "", answer);
    }
    evss_test::Reply Video() { return evss_test::Request(port, "GET", "/episode/show1/3/video.mp4", ""); }
    std::string Mode() const
    {
        std::string state = evss_test::Request(port, "POST", "/episode/show1/3/state.json", "").body;
        size_t at = state.find("\"mode\":");
        return at == std::string::npos ? state : state.substr(at + 7, state.find('}', at) - at - 6);
    }
    void ExpectRetry()
    {
        evss_test::Reply reply = Video();
        EXPECT_EQ(reply.status, 503);
        EXPECT_NE(reply.headers.find("Retry-After: 1"), std::string::npos) << reply.headers;
    }
    void ExpectRedirectTo(const std::string& url)
    {
        evss_test::Reply reply = Video();
        EXPECT_EQ(reply.status, 302);
        EXPECT_NE(reply.headers.find("Location: " + url), std::string::npos) << reply.headers;
    }
};

TEST_F(MultiSourceTest, AfterTheTimeOutThePlayerIsSentToTheHostThatDeliveredMost)
{
    FileHost a(206, std::string(10000, 'a'), TOTAL, true), b(206, std::string(30000, 'b'), TOTAL, true),
        c(200, std::string(20000, 'c'), TOTAL, true),
        plain(200, std::string(TOTAL, 'p'), TOTAL, false, false);
    ASSERT_TRUE(Start({plain.Url(), a.Url(), b.Url(), c.Url()}));
    EXPECT_EQ(Mode(), "{\"type\":\"WFSMultiSource\",\"wfs\":\"\"}");
    ExpectRetry();
    // A header counts one, every body byte one.
    ASSERT_TRUE(factory.timeout.WaitForCounts({{a.Url(), 10001}, {b.Url(), 30001}, {c.Url(), 20001}}));
    factory.made.lock()->StrategyStart(); // a second start during the test starts nothing
    ExpectRetry();
    factory.timeout.Fire();
    ExpectRedirectTo(b.Url());
    EXPECT_EQ(Mode(), "{\"type\":\"WFSMultiSource\",\"wfs\":\"" + b.Url() + "\"}");
    EXPECT_EQ(plain.Requests(), 0); // a plain http source takes no part
    for(FileHost* host : {&a, &b, &c})
        EXPECT_EQ(host->Requests(), 1);
    EXPECT_EQ(factory.timeout.Arms(), 1);
    // Decided once: a stop and a start change nothing.
    factory.made.lock()->StrategyStop();
    factory.made.lock()->StrategyStart();
    ExpectRedirectTo(b.Url());
    EXPECT_EQ(factory.timeout.Arms(), 1);
}

TEST_F(MultiSourceTest, WhenEveryDownloadEndsEarlyTheChoiceComesAtOnceAndAnErrorPageNeverWins)
{
    // The 404 page is longer than the other host's whole file.
    FileHost missing(404, std::string(300000, 'x'), 300000, false),
        small(200, std::string(5000, 's'), 5000, false);
    ASSERT_TRUE(Start({missing.Url(), small.Url()}));
    ASSERT_TRUE(factory.timeout.WaitForCancel()); // the time-out is cancelled at the last end
    ExpectRedirectTo(small.Url());
    EXPECT_EQ(factory.timeout.Count(missing.Url()), 0u);
}

TEST_F(MultiSourceTest, WithEverySourceFailingNothingIsChosen)
{
    FileHost missing(404, "<html>gone</html>", 17, false);
    uint16_t closed;
    {
        FileHost gone(200, "", 0, false);
        closed = uint16_t(std::stoi(gone.Url().substr(gone.Url().rfind(':') + 1)));
    }
    ASSERT_TRUE(Start({missing.Url(), "https://127.0.0.1:" + std::to_string(closed) + "/v.mp4"}));
    ASSERT_TRUE(factory.timeout.WaitForCancel());
    ExpectRetry();
    EXPECT_EQ(Mode(), "{\"type\":\"WFSMultiSource\",\"wfs\":\"\"}");
}

TEST_F(MultiSourceTest, AStopEndsTheTestWithoutAChoiceAndALaterStartTestsAgain)
{
    FileHost a(206, std::string(7000, 'a'), TOTAL, true);
    ASSERT_TRUE(Start({a.Url(), "http://127.0.0.1:1/v.mp4"})); // two files, one of them tested
    ASSERT_TRUE(factory.timeout.WaitForCounts({{a.Url(), 7001}}));
    factory.made.lock()->StrategyStop();
    factory.timeout.Fire(); // the stopped test's time-out changes nothing
    ExpectRetry();
    EXPECT_EQ(Mode(), "{\"type\":\"WFSMultiSource\",\"wfs\":\"\"}");
    a.Release();
    factory.made.lock()->StrategyStart();
    EXPECT_EQ(factory.timeout.Arms(), 2);
    ASSERT_TRUE(factory.timeout.WaitForCounts({{a.Url(), 7001}})); // counted afresh
    factory.timeout.Fire();
    ExpectRedirectTo(a.Url());
    EXPECT_EQ(a.Requests(), 2);
}

TEST_F(MultiSourceTest, AQualityWithoutHttpsSourcesTestsNothingAndKeepsThePlayerWaiting)
{
    ASSERT_TRUE(Start({"http://127.0.0.1:1/v.mp4", "ftp://127.0.0.1/v.mp4"}));
    factory.timeout.Fire();
    ExpectRetry();
}
} // namespace
