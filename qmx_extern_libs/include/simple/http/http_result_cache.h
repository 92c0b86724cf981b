#pragma once
// simple::HttpResultCache: the process-wide back-off of failing URLs, shared by every manager.
// Every response status (whatever the method) and every failed TLS handshake is reported under
// the URL's to_url text; a 2xx or 3xx removes the URL's entry, anything else counts one more
// consecutive failure and freezes the URL from now for 1 s, 16 s, 32 s, then count x 64 s. A
// GET to a frozen URL is refused before any traffic; other methods never ask.
//
// Time is the client's wall clock (wall_clock.h). Entries live until the URL's next success.
// Threads: every member may be called from any thread; one lock guards the map.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace simple
{
class HttpResultCache
{
public:
    struct Result
    {
        int32_t count = 0; // consecutive failures
        int64_t last_failure_ms = 0;
        int64_t frozen_until_ms = 0; // a GET before this is refused
    };

    static HttpResultCache& Singletone();
    static void ReportResult(const std::string& url, int status);
    static bool IsFreezed(const std::string& url);

    // How long count consecutive failures freeze a URL, in ms.
    static int64_t calc_recommended_interval(int32_t count);

    void report_result(const std::string& url, int status);
    bool is_freezed(const std::string& url) const;

private:
    mutable std::mutex _lock;
    std::unordered_map<std::string, Result> _results;
};
} // namespace simple
