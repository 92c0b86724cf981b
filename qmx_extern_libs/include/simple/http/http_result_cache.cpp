/*
 * Keeps a failure count per URL text and derives from it the time until which that URL is frozen.
 * A report either erases the entry or raises its count and moves the end of the freeze; the query
 * only compares that end with the clock. The static functions forward to one shared instance.
 */
#include "simple/http/http_result_cache.h"

#include "simple/http/http_status.h"
#include "simple/http/wall_clock.h"

namespace simple
{
namespace
{
// By consecutive failure count; from 4 on the freeze grows by 64 s per failure.
constexpr int64_t pending_table[] = {0, 1000, 16000, 32000};
constexpr int64_t LONG_FREEZE_STEP_MS = 64000;
} // namespace

HttpResultCache& HttpResultCache::Singletone()
{
    static HttpResultCache instance;
    return instance;
}

void HttpResultCache::ReportResult(const std::string& url, int status)
{
    Singletone().report_result(url, status);
}

bool HttpResultCache::IsFreezed(const std::string& url) { return Singletone().is_freezed(url); }

int64_t HttpResultCache::calc_recommended_interval(int32_t count)
{
    if(count < 1)
        return 0;
    return count < 4 ? pending_table[count] : count * LONG_FREEZE_STEP_MS;
}

void HttpResultCache::report_result(const std::string& url, int status)
{
    int64_t now = WallClockMs();
    std::lock_guard<std::mutex> hold(_lock);
    if(is_http_status_2xx(status) || is_http_status_3xx(status))
    {
        _results.erase(url);
        return;
    }
    // A URL without an entry starts from zero, so its first failure counts 1 and freezes it for
    // 1000 ms. An expired freeze keeps its count: a fourth failure with no success between gives 4
    // x 64000 = 256000 ms.
    Result& result = _results[url];
    result.count++;
    result.last_failure_ms = now;
    result.frozen_until_ms = now + calc_recommended_interval(result.count);
}

bool HttpResultCache::is_freezed(const std::string& url) const
{
    int64_t now = WallClockMs();
    std::lock_guard<std::mutex> hold(_lock);
    auto found = _results.find(url);
    return found != _results.end() && found->second.frozen_until_ms > now;
}
} // namespace simple
