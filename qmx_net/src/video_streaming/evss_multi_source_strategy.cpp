/*
 * Picks, among the hosts offering the same file, the one that delivers most in a timed parallel
 * download, and answers video requests with a redirect to it. StrategyStart gets the URLs and
 * _StartTest launches a numbered test whose callbacks carry that number. They add to _sources
 * under _lock until the last download ends or the time-out fires; either way _ChooseAndEnd writes
 * _FastestUrl, which OnVideoRequest reads. A test is running exactly while _cancel_timeout is set
 * and its number equals _test, so clearing that function is what ends it for late callbacks.
 */
#include "qmx_net/src/video_streaming/evss_multi_source_strategy.h"

#include "Nubo/core/inet/http_response.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "simple/http/http_manager.h"
#include "simple/logger.h"

namespace jxq
{
namespace
{
constexpr int32_t TEST_REDIRECTS = 3;

// 206 counts as well because each download asks for a range (set_range), which a host may answer
// with partial content or ignore with a plain 200.
bool Serves(int status) { return status == 200 || status == 206; }
} // namespace

std::shared_ptr<simple::HttpManager> EvssSpeedTestSeam::MakeClient()
{
    return std::make_shared<simple::HttpManager>();
}

std::function<void()> EvssSpeedTestSeam::ArmTimeout(simple::HttpManager& client, uint32_t ms,
                                                    std::function<void()> fire)
{
    // The client's timers repeat; this one cancels itself as it fires.
    auto self = std::make_shared<std::weak_ptr<simple::SteadyTimer>>();
    // The callback reaches its own timer through a weak pointer; a shared one would make timer and
    // callback keep each other alive.
    std::shared_ptr<simple::SteadyTimer> timer =
        client.create_thread_timer(ms,
                                   [self, fire = std::move(fire)](const boost::system::error_code& error)
                                   {
                                       if(std::shared_ptr<simple::SteadyTimer> armed = self->lock())
                                           armed->cancel();
                                       // A cancelled wait completes with an error, so cancelling
                                       // does not fire.
                                       if(!error)
                                           fire();
                                   });
    *self = timer;
    return [timer] { timer->cancel(); };
}

// _client is made from the seam, which relies on the members being declared in the order
// _default_seam, _seam, _client.
WFSMultiSourceStrategy::WFSMultiSourceStrategy(EmbeddedVideoStreamingServer& server,
                                               const std::string& quality, EvssSpeedTestSeam* seam)
    : StreamingDownloadStrategy(server, quality), _seam(seam ? *seam : _default_seam),
      _client(_seam.MakeClient())
{
}

WFSMultiSourceStrategy::~WFSMultiSourceStrategy()
{
    StrategyStop();
    // A worker the test stopped from its own thread may still be in a callback of ours: without a
    // worker, a job runs once it has left.
    _client->thread_safe([] {});
    os::CriticalSection::Holder hold(_lock);
    _FastestUrl.clear();
}

void WFSMultiSourceStrategy::StrategyStart()
{
    {
        os::CriticalSection::Holder hold(_lock);
        if(!_FastestUrl.empty())
            return;
    }
    bool idle = false;
    // Lets one of several simultaneous starts through; a start while a test runs also ends here.
    if(!_started.compare_exchange_strong(idle, true))
        return;
    std::vector<std::string> urls;
    uint64_t total_size = 0;
    if(!GetServer().GetChunkFileURLs(GetQuality(), urls, total_size) || urls.empty())
    {
        simple::EVSS_LOG::Debug("GetChunkFileURLs fail qu:{} file size:{}", GetQuality(), total_size);
        return;
    }
    _StartTest(urls);
}

void WFSMultiSourceStrategy::_StartTest(const std::vector<std::string>& urls)
{
    _client->start_work_thread();
    uint64_t test;
    std::vector<std::string> entered;
    {
        os::CriticalSection::Holder hold(_lock);
        test = ++_test;
        _finished_count = 0;
        _sources.clear();
        for(const std::string& url : urls)
        {
            simple::EVSS_LOG::Debug("StrategyStart url:{}", url);
            if(url.rfind("https", 0) != 0)
                continue;
            _sources.push_back({url});
            entered.push_back(url);
        }
        // Armed before the first download, so that an end of every download can cancel it.
        _cancel_timeout = _seam.ArmTimeout(*_client, EvssSpeedTestSeam::TEST_MS,
                                           [this, test] { _OnSpeedTestTimeout(test); });
    }
    // Walks a copy, because callbacks of the first downloads may already change or clear _sources
    // on the worker.
    for(const std::string& url : entered)
    {
        auto context = simple::HttpContext::create(
            url,
            [this, test, url](simple::HttpContext*, int status)
            {
                _OnDownloadTaskRecvHeader(test, url, status);
                return true;
            },
            [this, test, url](simple::HttpContext* context, uint64_t, std::string_view& slice)
            {
                _OnDownloadTaskRecvBlock(test, url, context->state.status, slice.size());
                return true;
            },
            [this, test, url](simple::HttpContext*, const std::error_code&, int, const std::string&)
            { _OnDownloadTaskFinish(test, url); });
        context->request.set_range(0);
        context->options.max_redirects = TEST_REDIRECTS;
        _client->execute(context);
    }
}

bool WFSMultiSourceStrategy::_Running(uint64_t test) const { return test == _test && _cancel_timeout; }

WFSMultiSourceStrategy::Source* WFSMultiSourceStrategy::_Find(uint64_t test, const std::string& url)
{
    if(!_Running(test))
        return nullptr;
    for(Source& source : _sources)
        if(source.url == url)
            return &source;
    return nullptr;
}

void WFSMultiSourceStrategy::_OnDownloadTaskRecvHeader(uint64_t test, const std::string& url, int status)
{
    if(!Serves(status))
        return; // an error page or a redirect
    uint64_t count;
    {
        os::CriticalSection::Holder hold(_lock);
        Source* source = _Find(test, url);
        if(!source)
            return;
        source->served = true;
        count = ++source->count;
    }
    _seam.OnCounted(url, count);
}

void WFSMultiSourceStrategy::_OnDownloadTaskRecvBlock(uint64_t test, const std::string& url, int status,
                                                      uint64_t length)
{
    if(!Serves(status))
        return;
    uint64_t count;
    {
        os::CriticalSection::Holder hold(_lock);
        Source* source = _Find(test, url);
        if(!source)
            return;
        // With a 200 header and blocks of 1000 and 500 bytes the count is 1 + 1000 + 500 = 1501.
        count = source->count += length;
    }
    _seam.OnCounted(url, count);
}

void WFSMultiSourceStrategy::_OnDownloadTaskFinish(uint64_t test, const std::string& url)
{
    os::CriticalSection::Holder hold(_lock);
    // _Find comes first so that a late end from an earlier test does not raise _finished_count.
    // With three sources entered, the first two ends return here and the third, 3 == 3, closes the
    // test.
    if(!_Find(test, url) || ++_finished_count != _sources.size())
        return;
    if(_cancel_timeout)
        _cancel_timeout();
    _StopClient();
    _ChooseAndEnd("_OnDownloadTaskFinish");
}

void WFSMultiSourceStrategy::_OnSpeedTestTimeout(uint64_t test)
{
    {
        os::CriticalSection::Holder hold(_lock);
        if(!_Running(test))
            return; // it ended or was stopped
    }
    _StopClient(); // aborts the downloads still running
    os::CriticalSection::Holder hold(_lock);
    // The lock is free during the stop above, so StrategyStop may end the test meanwhile; this
    // second check then prevents a choice.
    if(_Running(test))
        _ChooseAndEnd("_OnSpeedTestTimeout");
}

void WFSMultiSourceStrategy::_ChooseAndEnd(const char* when)
{
    const Source* best = nullptr;
    // Strictly greater, so the earlier URL wins a tie: counts of 501, 1501 and 1501 choose the
    // second source.
    for(const Source& source : _sources)
        if(source.served && (!best || source.count > best->count))
            best = &source;
    if(best)
        _FastestUrl = best->url;
    simple::EVSS_LOG::Debug("{} _FastestUrl:{} size:{} max:{}", when, _FastestUrl, _sources.size(),
                            best ? best->count : 0);
    // best points into _sources, so the list is cleared only after its last use.
    _sources.clear();
    _cancel_timeout = nullptr;
}

void WFSMultiSourceStrategy::_StopClient()
{
    if(_client->has_worker())
        _client->stop_work_thread();
}

// _FastestUrl is kept: after a stop the player is still redirected, and a new start returns at
// once.
void WFSMultiSourceStrategy::StrategyStop()
{
    bool running = true;
    if(!_started.compare_exchange_strong(running, false))
        return;
    _StopClient(); // a running test ends without a choice
    os::CriticalSection::Holder hold(_lock);
    _sources.clear();
    _cancel_timeout = nullptr;
    simple::EVSS_LOG::Debug("StrategyStop completed. _FastestUrl: {}", _FastestUrl);
}

void WFSMultiSourceStrategy::OnState(nlohmann::ordered_json& state)
{
    os::CriticalSection::Holder hold(_lock);
    state["type"] = "WFSMultiSource";
    state["wfs"] = _FastestUrl;
}

bool WFSMultiSourceStrategy::OnVideoRequest(inet::HttpResponse& response, uint64_t, int32_t,
                                            const std::string&)
{
    // Copied out so that the answer is sent without holding _lock.
    std::string chosen;
    {
        os::CriticalSection::Holder hold(_lock);
        chosen = _FastestUrl;
    }
    if(!chosen.empty())
    {
        response.SendRedirection(302, chosen.data(), int(chosen.size()));
        return true;
    }
    rt::hash_map<rt::String, rt::String> extra;
    extra[rt::String("Retry-After")] = rt::String("1");
    response.SendHttpError(503, extra);
    return true;
}
} // namespace jxq
