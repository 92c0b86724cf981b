/*
 * Checks the cache that blocks URLs after failed requests, first directly through ReportResult and
 * IsFreezed, then through the client. Its state is static and outlives a test, so the direct tests
 * take a new URL for each count they start. They move a stepped clock instead of sleeping, while
 * the last test runs against a real server and in real time.
 */
#include "simple/http/http_result_cache.h"

#include "simple/http/http.h"

#include "tests/qmx_extern_libs/include/simple/http/http_client_fixture.h"

#include <gtest/gtest.h>

#include <atomic>

using simple::Http;
using simple::HttpResultCache;
using testing_support::Completion;
using testing_support::Outcome;
using testing_support::RecordingServer;
using testing_support::SteppedWallClock;

namespace
{
// A URL no other test, nor an earlier repetition, has reported.
std::string FreshUrl(const std::string& path)
{
    static std::atomic<int> runs{0};
    return "https://cache.example:443/" + std::to_string(++runs) + path;
}

// Frozen for exactly freeze_ms from now: still at its last millisecond, no longer after it.
void ExpectFrozenFor(SteppedWallClock& clock, const std::string& url, int64_t freeze_ms)
{
    EXPECT_TRUE(HttpResultCache::IsFreezed(url));
    clock.Step(freeze_ms - 1);
    EXPECT_TRUE(HttpResultCache::IsFreezed(url));
    clock.Step(1);
    EXPECT_FALSE(HttpResultCache::IsFreezed(url));
}

TEST(HttpResultCacheTest, ConsecutiveFailuresFreezeLongerEachTime)
{
    SteppedWallClock clock;
    const std::string url = FreshUrl("/freeze");
    // The freeze after the first to the sixth failure in a row, in ms; from the fourth on it is 64
    // s times the count, as in 4 * 64 = 256 s. A freeze that runs out does not reset the count.
    const int64_t freezes[] = {1000, 16000, 32000, 256000, 320000, 384000};
    for(int64_t freeze : freezes)
    {
        SCOPED_TRACE(freeze);
        HttpResultCache::ReportResult(url, 500);
        ExpectFrozenFor(clock, url, freeze);
    }
}

// The freeze counts from the failure, also when one comes while the URL is still frozen.
TEST(HttpResultCacheTest, FreezeCountsFromTheLatestFailure)
{
    SteppedWallClock clock;
    const std::string url = FreshUrl("/early");
    HttpResultCache::ReportResult(url, 503);
    clock.Step(500);
    HttpResultCache::ReportResult(url, 503);
    // The second failure comes with 500 ms of the first freeze left; the 16000 ms start there and
    // the rest is not added.
    ExpectFrozenFor(clock, url, 16000);
}

TEST(HttpResultCacheTest, SuccessAndRedirectClearTheCount)
{
    SteppedWallClock clock;
    // Both ends of the clearing range are covered, 200 and 399.
    for(int status : {200, 204, 301, 304, 399})
    {
        SCOPED_TRACE(status);
        const std::string url = FreshUrl("/clear");
        HttpResultCache::ReportResult(url, 500);
        HttpResultCache::ReportResult(url, 404);
        HttpResultCache::ReportResult(url, status);
        EXPECT_FALSE(HttpResultCache::IsFreezed(url));
        HttpResultCache::ReportResult(url, 500); // counts from one again
        ExpectFrozenFor(clock, url, 1000);
    }
    // The neighbours 199 and 400 count as failures, and so does 0, the status of a request that
    // ended without one. Each is the second in a row, hence 16000.
    for(int status : {199, 400, 404, 0})
    {
        SCOPED_TRACE(status);
        const std::string url = FreshUrl("/keep");
        HttpResultCache::ReportResult(url, 500);
        HttpResultCache::ReportResult(url, status);
        ExpectFrozenFor(clock, url, 16000);
    }
}

// A GET to a frozen URL ends before any traffic; a POST still goes out, and its 200 clears the URL.
TEST(HttpResultCacheTest, FrozenGetEndsWithoutTrafficWhilePostGoesOut)
{
    // Atomic, because the test sets it while the handler reads it on the server's side.
    std::atomic<bool> healthy{false};
    RecordingServer server;
    server.Handle("/flaky",
                  [&](inet::HttpResponse& r)
                  {
                      if(healthy)
                          r.Send("fine", 4, "text/plain", 0, true);
                      else
                          r.SendHttpError(500);
                  });
    const std::string url = server.Url("/flaky");
    std::string body;
    EXPECT_FALSE(Http::Sync::Get(url, body, -1, nullptr)); // 500
    ASSERT_EQ(server.Seen().size(), 1u);

    Completion blocked;
    // The first failure freezes for 1000 ms and no clock is stepped here, so this GET has to start
    // within that time.
    Http::Async::Get(url, nullptr, blocked.Callback(), nullptr);
    Outcome outcome = blocked.Wait();
    EXPECT_EQ(outcome.error, simple::HttpError::blocked_by_failure_cache);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(server.Seen().size(), 1u);

    healthy = true;
    EXPECT_TRUE(Http::Sync::Post(url, {{"field", "value"}}, body, -1, nullptr));
    ASSERT_EQ(server.Seen().size(), 2u);
    EXPECT_EQ(server.Seen()[1].method, "POST");
    EXPECT_TRUE(Http::Sync::Get(url, body, -1, nullptr));
    EXPECT_EQ(body, "fine");
}
} // namespace
