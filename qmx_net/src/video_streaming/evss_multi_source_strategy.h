#pragma once
// WFSMultiSourceStrategy: plays a quality whose whole video file several HTTPS hosts offer. It
// streams nothing itself: its start downloads the file from every HTTPS source at once for a
// speed test of 6000 ms (or until every download has ended), keeps the source that delivered the
// most, and from then on redirects the player there (302). Until a source is chosen the player is
// told to retry in a second (503 with "Retry-After: 1"). A strategy chooses once.
//
// A source counts only what its 200 and 206 answers brought: one for their header and their body
// bytes. A source that never gave such an answer (a 404 page, a failed connection) is never
// chosen, and when no source did, nothing is chosen and the player keeps being told to retry.
//
// The downloads run on an HTTPS client of the strategy's own, whose worker runs only while a test
// does, so a stop ends exactly its downloads. Its client and time-out come through
// EvssSpeedTestSeam.
//
// Threads: StrategyStart, StrategyStop, OnVideoRequest and OnState run on the server's request
// threads; the download callbacks and the time-out on the client's worker. One lock guards the
// sources, the count of ended downloads and the choice; `started` changes by compare-and-swap.
// On failure: a quality without file URLs starts no test (and nothing is chosen until a stop and
// a new start); failed downloads count as ended with what they delivered.
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/video_streaming/evss_strategy.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace simple
{
class HttpManager;
}

namespace jxq
{
// What a speed test runs on. The default is a fresh HTTPS client and its thread timer.
class EvssSpeedTestSeam
{
public:
    static constexpr uint32_t TEST_MS = 6000;
    virtual ~EvssSpeedTestSeam() = default;
    virtual std::shared_ptr<simple::HttpManager> MakeClient();
    // Calls fire once after ms on the client's worker thread; the answer, called on that thread,
    // cancels it.
    virtual std::function<void()> ArmTimeout(simple::HttpManager& client, uint32_t ms,
                                             std::function<void()> fire);
    // A source's count has grown to count (on the client's worker thread).
    virtual void OnCounted(const std::string& /*url*/, uint64_t /*count*/) {}
};

class WFSMultiSourceStrategy : public StreamingDownloadStrategy
{
public:
    // The seam, when given, must outlive the strategy.
    WFSMultiSourceStrategy(EmbeddedVideoStreamingServer& server, const std::string& quality,
                           EvssSpeedTestSeam* seam = nullptr);
    ~WFSMultiSourceStrategy() override;

    void StrategyStart() override;
    void OnState(nlohmann::ordered_json& state) override;
    void StrategyStop() override;
    bool OnVideoRequest(inet::HttpResponse& response, uint64_t total_size, int32_t episode,
                        const std::string& show_id) override;

    // The test's end by time: stops the downloads and chooses. The armed time-out calls it.
    void _OnSpeedTestTimeout(uint64_t test);

private:
    struct Source
    {
        std::string url;
        uint64_t count = 0;
        bool served = false; // a 200 or 206 answer came
    };

    EvssSpeedTestSeam _default_seam;
    EvssSpeedTestSeam& _seam;
    std::shared_ptr<simple::HttpManager> _client;
    std::atomic<bool> _started{false};
    os::CriticalSection _lock;
    std::function<void()> _cancel_timeout; // set while a test runs
    std::vector<Source> _sources;          // in the order of the quality's URLs
    uint32_t _finished_count = 0;
    uint64_t _test = 0; // the running test; callbacks of an earlier one change nothing
    std::string _FastestUrl;

    void _StartTest(const std::vector<std::string>& urls);
    // The test is the running one (armed, not ended or stopped); under the lock.
    bool _Running(uint64_t test) const;
    // The source of url in the running test, or null; under the lock.
    Source* _Find(uint64_t test, const std::string& url);
    void _OnDownloadTaskRecvHeader(uint64_t test, const std::string& url, int status);
    void _OnDownloadTaskRecvBlock(uint64_t test, const std::string& url, int status, uint64_t length);
    void _OnDownloadTaskFinish(uint64_t test, const std::string& url);
    // Under the lock: the best source that served, and the sources and time-out let go.
    void _ChooseAndEnd(const char* when);
    void _StopClient();
};
} // namespace jxq
