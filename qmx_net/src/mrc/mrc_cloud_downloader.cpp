/*
 * Fetches hour ranges over HTTP and feeds the arriving blocks to the stream reader. Load posts to
 * the client's worker, where _Start registers the URL in _downloads and the two callbacks look it
 * up again for each block and at the end. That map has no lock, so work on it is kept to the
 * worker once one has been taken. After an abort, new ranges are dropped until Start is called.
 */
#include "qmx_net/src/mrc/mrc_cloud_downloader.h"

#include "simple/http/http.h"
#include "simple/logger.h"

#include <boost/asio/post.hpp>

namespace jxq
{
void MrcCloudDownloader::CallAbort()
{
    if(const std::shared_ptr<simple::HttpManager> http = _worker->Taken())
        http->thread_safe([this] { Abort(); });
    else // never loaded: nothing of it runs on a worker
        Abort();
}

void MrcCloudDownloader::Abort()
{
    // Emptying the map makes late callbacks of running requests find no entry and return, so they
    // cannot lower the _pending count reset here.
    _aborted = true;
    _downloads.clear();
    _pending = 0;
}

void MrcCloudDownloader::Load(int64_t from, int64_t to)
{
    if(_side.GetRepoUrl().empty())
    {
        simple::MRCC_LOG::Warn("MrcCloudDownloader::Load, repo_url is null");
        return;
    }
    std::weak_ptr<MrcCloudDownloader> weak = weak_from_this();
    // Raised before the post, so a range asked for counts as unfinished even while the worker has
    // not reached it.
    _queued++;
    boost::asio::post(_worker->Take()->io_context(),
                      [weak, from, to]
                      {
                          if(auto self = weak.lock())
                          {
                              // _Start runs first, so _pending has risen before _queued falls; the
                              // other order would leave both at zero with a fetch about to begin.
                              self->_Start(from, to);
                              self->_queued--;
                          }
                      });
}

void MrcCloudDownloader::_Start(int64_t from, int64_t to)
{
    if(_aborted)
        return;
    const std::string url =
        _side.GetRepoUrl() + "/from/" + std::to_string(from) + "/to/" + std::to_string(to);
    // The insertion is also the duplicate test: hours 3600 to 7200 give ".../from/3600/to/7200",
    // and a second Load of them is dropped until the first has finished and its entry is erased.
    if(!_downloads.try_emplace(url).second)
        return;
    _pending++;
    std::weak_ptr<MrcCloudDownloader> weak = weak_from_this();
    simple::Http::Async::Get(
        url,
        [weak, url](simple::HttpContext*, uint64_t offset, std::string_view& slice)
        {
            auto self = weak.lock();
            return self && self->_OnGetTaskRecvBlock(url, offset, slice);
        },
        [weak, url](simple::HttpContext*, const std::error_code& error, int status, const std::string&)
        {
            if(auto self = weak.lock())
                self->_OnGetTaskFinish(url, error, status);
        },
        [](std::shared_ptr<simple::HttpContext> context)
        {
            context->request.method = "GET";
            context->options.max_redirects = 2; // 3 redirects
            context->options.slice_timeout_ms = SLICE_TIMEOUT_MS;
            context->options.slice_log_interval_ms = 1000;
        });
    simple::MRCC_LOG::Debug("load cloud mrc, url:{}", url);
}

bool MrcCloudDownloader::_OnGetTaskRecvBlock(const std::string& url, uint64_t offset, std::string_view slice)
{
    const auto download = _downloads.find(url);
    if(_aborted || download == _downloads.end())
        return false;
    return _reader.OnBlock(download->second, url, offset, slice);
}

void MrcCloudDownloader::_OnGetTaskFinish(const std::string& url, const std::error_code& error, int status)
{
    const auto download = _downloads.find(url);
    if(_aborted || download == _downloads.end())
        return;
    if(!error && status >= 200 && status < 300)
    {
        // Only a 2xx transfer without error reaches OnEnd; any other loses its entry without it.
        _reader.OnEnd(download->second, url);
        simple::MRCC_LOG::Info("MrcCloudDownloader get cloud mrc file success, url:{}", url);
    }
    else
        simple::MRCC_LOG::Warn(
            "MrcCloudDownloader get cloud mrc file fail, url:{} status code:{} error message:{}", url, status,
            error.message());
    // The entry and the count go before the callback, so the callback may load the same range
    // again. The url is the request lambda's own string, not the map's key, and outlives the
    // erase.
    _downloads.erase(download);
    _pending--;
    if(on_download_finish)
        on_download_finish(url);
}
} // namespace jxq
