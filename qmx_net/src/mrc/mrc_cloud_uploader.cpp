/*
 * Packs an hour of stored messages into a package and posts it, keeping the package until a post
 * succeeds or its attempts run out. Three containers keyed by package name carry the state: the
 * packages, their failure counts, and the names with a request under way. The timer tick starts
 * new uploads and repeats failed ones, and _OnPostTaskFinish settles each result. They have no
 * lock, so they must be touched on the worker thread only.
 */
#include "qmx_net/src/mrc/mrc_cloud_uploader.h"

#include "Nubo/core/os/codec/encoding.h"
#include "simple/http/http.h"
#include "simple/logger.h"

#include <vector>

namespace jxq
{
namespace
{
// Standard Base64 of the file hash: 44 characters.
std::string _HashText(const MrcCloudPacketAssembler& package)
{
    // One byte more than the text, and zeroed, so the result ends in a terminator.
    char hash[os::Base64EncodeLength(HashValue::LEN) + 1] = {};
    os::Base64Encode(hash, package.GetFileHash().Bytes, HashValue::LEN);
    return hash;
}

std::string _Meta(const MrcCloudPacketAssembler& package)
{
    // Base64 text and plain numbers hold nothing that JSON needs escaped, so joining strings is
    // enough.
    return "{\"file_hash\":\"" + _HashText(package) + "\",\"from\":" + std::to_string(package.GetStart()) +
           ",\"to\":" + std::to_string(package.GetEnd()) + "}";
}
} // namespace

void MrcCloudUploader::Start()
{
    _aborted = false;
    // A weak reference lets the object die while the timer still runs. It also means the object
    // must be owned by a shared_ptr, or every tick would find nothing to lock.
    std::weak_ptr<MrcCloudUploader> weak = weak_from_this();
    const std::shared_ptr<simple::HttpManager> http = _worker->Take();
    auto timer = http->create_thread_timer(TICK_MS,
                                           [weak](const boost::system::error_code&)
                                           {
                                               if(auto self = weak.lock())
                                                   self->_OnThreadSafeTimer();
                                           });
    // _timer is also used by Abort on the worker, so it is swapped there. Cancelling the old one
    // keeps a second Start from leaving two timers running.
    http->thread_safe(
        [this, &timer]
        {
            if(_timer)
                _timer->cancel();
            _timer = timer;
        });
    _started = true;
}

void MrcCloudUploader::CallAbort()
{
    if(const std::shared_ptr<simple::HttpManager> http = _worker->Taken())
        http->thread_safe([this] { Abort(); });
    else // never started: nothing of it runs on a worker
        Abort();
}

void MrcCloudUploader::Abort()
{
    // Set first, so completions that arrive later return at once instead of looking for the
    // entries cleared below.
    _aborted = true;
    if(_timer)
        _timer->cancel();
    _packages.clear();
    _retries.clear();
    _in_flight.clear();
}

void MrcCloudUploader::_OnThreadSafeTimer()
{
    if(_aborted)
        return;
    const int64_t now = _side.GetNowSeconds();
    // 0 stands for "no time noted yet".
    if(_reference == 0)
    {
        _reference = now;
        return;
    }
    if(!_retries.empty())
        _RetryPostMrcPackets();
    // Rounds down to the full hour: a reference of 7300 gives 7200. At 10800 the tick still
    // returns; at 10801 it uploads 7200 to 10800 and notes 10801 as the new reference.
    const int64_t hour = _reference / 3600 * 3600;
    if(hour + 3600 >= now)
        return;
    UpLoad(hour, hour + 3600);
    _reference = now;
}

void MrcCloudUploader::UpLoad(int64_t from, int64_t to)
{
    const std::string url = _side.GetRepoUrl();
    if(url.empty() || _aborted)
    {
        simple::MRCC_LOG::Warn(
            "MrcCloudUploader::UpLoad, repo_url is empty or _IsAbort, repo_url:{} _IsAbort:{}", url,
            _aborted.load());
        return;
    }
    const std::string name = MrcCloudPacketAssembler::PackageName(from, to);
    // An hour still held for a retry is not built a second time.
    if(_packages.count(name))
    {
        simple::MRCC_LOG::Warn("MrcCloudUploader, Duplicate file name:{}", name);
        return;
    }
    // References into a std::map survive later insertions, so package stays valid until its entry
    // is erased.
    MrcCloudPacketAssembler& package = _packages.try_emplace(name, from, to).first->second;
    _retries[name] = 0;
    // The range is in seconds and the store searches in milliseconds: 7200 becomes 7200000.
    _side.Search(from * 1000, to * 1000, [&package](const MrcMessage* m) { package.AddPacket(m); });
    package.Finalize();
    if(package.GetCount() == 0)
    {
        simple::MRCC_LOG::Warn("MrcCloudUploader, No packet to upload from:{} to:{}", from, to);
        // Both entries go, so the same range can be uploaded later without counting as a
        // duplicate.
        _packages.erase(name);
        _retries.erase(name);
        return;
    }
    simple::MRCC_LOG::Debug("PostMrcPackets from:{} to:{} count:{} size:{} packets_size:{} hash:{}", from, to,
                            package.GetCount(), package.GetFileSize(), package.GetPacketsSize(),
                            _HashText(package));
    _PostMrcPackets(name);
}

void MrcCloudUploader::_PostMrcPackets(const std::string& name)
{
    if(_aborted)
        return;
    // at() throws for an unknown name, so callers must make sure the package exists.
    const MrcCloudPacketAssembler& package = _packages.at(name);
    // Marked before the request starts, so a tick during a slow post does not send the package
    // again.
    _in_flight.insert(name);
    std::string file;
    package.GetFileData(file);
    const std::vector<simple::MultipartBodyItem> items = {{"meta_data", _Meta(package)},
                                                          {"file", name, file}};
    const std::string url = _side.GetRepoUrl();
    std::weak_ptr<MrcCloudUploader> weak = weak_from_this();
    // The callback holds copies of name and url, since the map key that name may refer to can be
    // erased before the post ends.
    simple::Http::Async::Post(
        url, items,
        [weak, name, url](simple::HttpContext*, const std::error_code& error, int status, const std::string&)
        {
            if(auto self = weak.lock())
                self->_OnPostTaskFinish(name, url, error, status);
        },
        [](std::shared_ptr<simple::HttpContext> context)
        {
            context->request.method = "POST";
            context->options.max_redirects = 2; // 3 redirects
        });
}

void MrcCloudUploader::_OnPostTaskFinish(const std::string& name, const std::string& url,
                                         const std::error_code& error, int status)
{
    if(_aborted)
        return;
    if(!error && status >= 200 && status < 300)
    {
        simple::MRCC_LOG::Info("MrcCloudUploader post success, url:{} status code:{} file name:{}", url,
                               status, name);
        _retries.erase(name);
        _packages.erase(name);
    }
    else
    {
        simple::MRCC_LOG::Warn("MrcCloudUploader post fail, url:{} status code:{} sys error:{} file name:{}",
                               url, status, error.message(), name);
        const auto retry = _retries.find(name);
        // The count starts at 0: the first failure makes it 1, the second 2, and the third finds 2
        // < 2 false and drops the package. Otherwise the entry stays and the next tick posts it
        // again.
        if(_packages.count(name) && retry != _retries.end() && retry->second < RETRIES)
            retry->second++;
        else
        {
            _retries.erase(name);
            _packages.erase(name);
            simple::MRCC_LOG::Warn("MrcCloudUploader post retry fail, url:{} file name:{}", url, name);
        }
    }
    // Needed after failures as well, or _RetryPostMrcPackets would pass over this name from then
    // on.
    _in_flight.erase(name);
    if(on_post_finish)
        on_post_finish(name);
}

void MrcCloudUploader::_RetryPostMrcPackets()
{
    if(_aborted)
        return;
    for(auto it = _retries.begin(); it != _retries.end();)
    {
        if(!_packages.count(it->first))
        {
            // erase returns the next entry, which keeps the loop valid while it removes counts
            // that have no package.
            it = _retries.erase(it);
            continue;
        }
        if(!_in_flight.count(it->first))
            _PostMrcPackets(it->first);
        ++it;
    }
}
} // namespace jxq
