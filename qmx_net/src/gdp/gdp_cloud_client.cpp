// The cloud client's life and its public operations; the timer pass and the existence check are
// in gdp_cloud_check.cpp, transfers in gdp_cloud_transfers.cpp.
#include "qmx_net/src/gdp/gdp_cloud_client.h"

#include "qmx_net/src/gdp/gdp_cloud_text.h"
#include "qmx_net/src/seam/network_clock.h"
#include "qmx_net/src/storage/storage_factory.h"
#include "simple/http/http_manager.h"

#include <algorithm>

namespace jxq
{
// The return type is deduced, so this definition has to stand before its first use below. Jobs
// capture locals and parameters by reference, which holds because the call returns only once the
// job has run.
template <typename F> auto CloudClient::_OnWork(F&& job) const
{
    return _PtrHttpManager->thread_safe(std::forward<F>(job));
}

CloudClient::CloudClient(CloudClientOwner& owner, NetworkClock& clock, CloudClientSettings settings)
    : _owner(owner), _clock(clock), _settings(std::move(settings)), _cfg(clock),
      _PtrHttpManager(std::make_shared<simple::HttpManager>())
{
    CloudSysLog("CloudClient");
}

// Stop goes first so that no timer pass still uses this object. The manager is then reset by hand:
// it is declared before the tables, so left to member order it would outlive them.
CloudClient::~CloudClient()
{
    CloudSysLog("~CloudClient");
    if(_PtrHttpManager->has_worker())
        Stop();
    // The requests still held end with the manager; their callbacks are not called any more.
    _PtrHttpManager.reset();
}

uint32_t CloudClient::_Refused(const char* operation) const
{
    CloudSysLog(std::string(operation) + " refused: the client is not running");
    return 0;
}

int64_t CloudClient::_NowMs() const { return _clock.WallMs(); }

bool CloudClient::_OnWorkThread() const { return _PtrHttpManager->in_work_thread(); }

bool CloudClient::Init(itfc::StorageFactory* factory)
{
    // Without a factory both stores are reset from an empty GdpStorage. They must be set before
    // the load below, which reads the upload store.
    itfc::GdpStorage stores = factory ? factory->CreateGdpStorage() : itfc::GdpStorage{};
    _uploads_store.Reset(stores.CloudUpload);
    _History.Reset(stores.CloudHistory);
    _Load_Unconfirmed_Post();
    return true;
}

bool CloudClient::Start()
{
    CloudSysLog("Start");
    _PtrHttpManager->start_work_thread();
    if(!_settings.stepped_timer)
        _timer = _PtrHttpManager->create_thread_timer(100,
                                                      [this](const boost::system::error_code& error)
                                                      {
                                                          // Cancelling the timer ends its wait with an error,
                                                          // and that last call must not run a pass.
                                                          if(!error)
                                                              On_ThreadSafe_Timer();
                                                      });
    return true;
}

void CloudClient::Stop()
{
    CloudSysLog("Stop");
    if(_timer)
    {
        // Moving the timer out leaves _timer empty, so a second Stop skips this block. The cancel
        // runs on the timer's own thread and must come before that thread is stopped.
        std::shared_ptr<simple::SteadyTimer> timer = std::move(_timer);
        _PtrHttpManager->thread_safe([&timer] { timer->cancel(); });
    }
    _PtrHttpManager->stop_work_thread();
}

void CloudClient::Term()
{
    _uploads_store.Reset(nullptr);
    _History.Reset(nullptr);
}

bool CloudClient::SetConfig(std::string_view text)
{
    auto apply = [&]
    {
        // The root is rebuilt even when SetConfig answers false, so the copy follows whatever host
        // _cfg holds afterwards.
        const bool ok = _cfg.SetConfig(text, true);
        _RefreshRootUrl();
        return ok;
    };
    return _OnWork(apply);
}

void CloudClient::_RefreshRootUrl()
{
    // No host, no service: the relay's cloud side reads an empty root as "no cloud".
    std::string root = _cfg.CurrentHost.empty() ? std::string() : _cfg.GenRootUrl();
    // The string is built before the lock is taken, so GenRootUrl callers on other threads wait
    // only for the move.
    std::lock_guard<std::mutex> hold(_root_lock);
    _root_url = std::move(root);
}

std::string CloudClient::GenRootUrl() const
{
    std::lock_guard<std::mutex> hold(_root_lock);
    return _root_url;
}

void CloudClient::_Record_Post(const CloudPreTaskPtr& task)
{
    if(task)
        _uploads_store.Record(*task);
}

void CloudClient::_Load_Unconfirmed_Post()
{
    // These tasks come from the store, so they go straight to the queue without being recorded
    // again.
    _uploads_store.ForEachValid([this](CloudPreTaskPtr task) { _PreTasks.Pushback_Task(std::move(task)); });
}

// Slot 2 skips the queue and its existence check: the download is added at once and the answer is
// 1, whatever DownloadTask_Add returns. Slot 1 is queued as a keyed get by hash and ignores url;
// other slots queue a plain get. Both answer with the queue's key count.
uint32_t CloudClient::HvGet(const HashValue& hash, const GdpHint& hint, const GdpOptions& options,
                            const std::string* url)
{
    switch(hint.Slot())
    {
    case 2:
        return _OnWork(
            [&]() -> uint32_t
            {
                // Tested inside the job, since the work thread may end between the call and the
                // run, and the job then runs inline on the caller's thread.
                if(!_OnWorkThread())
                    return _Refused("HvGet");
                // Every item the layer completes is marked cancelled; one asked for again (deleted
                // since) must be fetched again, not skipped.
                _Download_Cancelled.erase(hash);
                DownloadTask_Add(hash, hint, options, url ? *url : std::string(), false);
                return 1;
            });
    case 1: _PreTasks.Pushback_KvGet_ByHash(hash, hint, options); break;
    default: _PreTasks.Pushback_HvGet(hash, hint, options, url);
    }
    return _Queued();
}

uint32_t CloudClient::HvPost(const HashValue& hash, const GdpHint& hint, const GdpOptions& options)
{
    // A post of slot 1 is neither queued nor recorded; the caller still gets the current key
    // count.
    if(hint.Slot() != 1)
        _Record_Post(_PreTasks.Pushback_HvPost(hash, hint, options));
    return _Queued();
}

uint32_t CloudClient::KvGet(const HashValue& key, const GdpHint& hint, const GdpOptions& options,
                            int64_t known_version)
{
    _PreTasks.Pushback_KvGet_ByKey(key, hint, options, known_version);
    return _Queued();
}

uint32_t CloudClient::KvPost(std::string_view record, const HashValue& blob_hash, const GdpHint& hint,
                             const GdpOptions& options)
{
    _Record_Post(_PreTasks.Pushback_KvPost(record, blob_hash, hint, options));
    return _Queued();
}

bool CloudClient::HasDownloadTask(const HashValue& hash) const
{
    // The queue is asked first, without waiting for the work thread. A request that a pass moves
    // on to the check in between is still found by the second lookup.
    if(_PreTasks.Count(hash))
        return true;
    return _OnWork([&] { return _DownloadTasks.count(hash) > 0 || _Checking.count(CloudHex(hash)) > 0; });
}

uint32_t CloudClient::CancelDownloadTask(const HashValue& hash)
{
    return _OnWork(
        [&]() -> uint32_t
        {
            if(!_OnWorkThread())
                return _Refused("CancelDownloadTask");
            // Only leaves a mark, whether or not a download of the hash exists, so the answer 1
            // does not show that one was stopped.
            _Download_Cancelled.insert(hash);
            return 1;
        });
}

uint32_t CloudClient::GetUploadTaskCount() const
{
    // The visitor is empty because only the count ForEachValid returns is wanted.
    return _uploads_store.ForEachValid([](CloudPreTaskPtr) {});
}

// Looks in the store, then the work thread's tables, then the queue. With no open store the answer
// is 0, not -2. A post found only in the store is queued again unless requeue is negative.
int32_t CloudClient::QueryUploadTask(const HashValue& hash, int32_t requeue)
{
    if(!_uploads_store.IsOpen())
        return 0;
    if(!_uploads_store.Has(hash))
        return -2;
    const int32_t progress = _OnWork(
        [&]() -> int32_t
        {
            auto upload = _UploadTasks.find(hash);
            if(upload != _UploadTasks.end())
            {
                const auto& serializer = upload->second->ctx->request.serializer;
                if(!serializer || serializer->total_size() == 0)
                    return 0;
                // With 300 of 1200 bytes written, 300 * 1000 / 1200 gives 250.
                return int32_t(
                    std::min<uint64_t>(1000, serializer->written() * 1000 / serializer->total_size()));
            }
            return _Checking.count(CloudHex(hash)) ? 0 : -1;
        });
    // A progress of -1 means neither uploading nor being checked; if the post still waits in the
    // queue, max turns it into 0.
    if(progress >= 0 || _PreTasks.Count(hash))
        return std::max(progress, 0);
    if(requeue < 0)
        return -1;
    CloudPreTaskPtr task = _uploads_store.Load(hash);
    if(!task)
        return -1;
    _PreTasks.Pushback_Task(std::move(task));
    return 0;
}

void CloudClient::RunPass()
{
    _OnWork(
        [this]
        {
            if(!_OnWorkThread())
                return void(_Refused("RunPass"));
            On_ThreadSafe_Timer();
        });
}

CloudClient::State CloudClient::Inspect() const
{
    return _OnWork(
        [this]
        {
            // The table sizes are taken in one job, so no pass runs between them; the queue can
            // still grow meanwhile, as other threads push to it.
            State s;
            s.queued = _PreTasks.Size();
            s.checking = _Checking.size();
            s.missing = _Missing.size();
            s.downloads = _DownloadTasks.size();
            s.download_pending = _Download_Pending.Size();
            s.download_running = _Download_Running.size();
            s.uploads = _UploadTasks.size();
            s.upload_pending = _Upload_Pending.Size();
            s.upload_running = _Upload_Running.size();
            s.in_flight = _in_flight;
            s.current_host = _cfg.CurrentHost;
            return s;
        });
}
} // namespace jxq
