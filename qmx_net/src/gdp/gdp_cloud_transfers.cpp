// The cloud client's transfers: downloads and uploads in their schedules, started on every
// timer pass, their HTTP callbacks that hand data to the gossip layer, and their results with
// redirects and retries.
#include "qmx_net/src/gdp/gdp_cloud_client.h"

#include "qmx_net/src/gdp/gdp_cloud_replies.h"
#include "qmx_net/src/gdp/gdp_cloud_text.h"
#include "qmx_net/src/netsvc_events.h"
#include "simple/http/http_error.h"
#include "simple/http/http_manager.h"
#include "simple/http/http_status.h"
#include "simple/http/url_reference.h"
#include "simple/logger.h"

#include <cassert>

namespace jxq
{
namespace
{
// True when bits 1 and 2 are clear: 0 and 1 pass, while 2 & 6 = 2 does not. These are the slots
// for which GenBaseUrl has a path.
bool IsServiceSlot(const GdpHint& hint) { return (hint.Value & 6) == 0; }

// What the request's end says: a 3xx the client follows itself comes as an error of the HTTP
// client (which follows none) with the status of the response.
struct Outcome
{
    // Set when the request ended without a usable answer; status is then 0.
    bool failed;
    int status;
};
Outcome OutcomeOf(const simple::HttpContext& ctx, const std::error_code& error, int status)
{
    if(!error)
        return {false, status};
    // A 302 that ends as too_many_redirects becomes {false, 302}, which On_DownloadTask_Finish
    // handles as a redirect. Other errors become {true, 0} even if a status had already arrived,
    // so a transfer broken off after a 200 header is not taken for a success.
    if(error == simple::HttpError::too_many_redirects && simple::is_http_status_3xx(ctx.state.status))
        return {false, ctx.state.status};
    return {true, 0};
}

} // namespace

// Registers a download and schedules its first attempt. The entry in _DownloadTasks lasts through
// waiting, running and retries, so a second request for the same hash answers false until the
// first has ended. For a get by key, hash is the store key.
bool CloudClient::DownloadTask_Add(const HashValue& hash, const GdpHint& hint, const GdpOptions& options,
                                   const std::string& url, bool by_key)
{
    assert(_OnWorkThread());
    if(_DownloadTasks.count(hash))
        return false;
    // A negative duration from the history refuses the download. It is asked before the task is
    // registered, so there is nothing to undo.
    const int64_t delay = _History.CalculatePendingDuration(hash, 0, options.Priority, _NowMs());
    if(delay < 0)
        return false;
    // The callbacks hold the hash and look the task up again. Capturing the task's shared pointer
    // would form a cycle, because the task owns the request that owns the callbacks. They also
    // hold this, so the client must outlive its requests.
    auto complete = [this, hash, by_key](simple::HttpContext* c, const std::error_code& error, int status,
                                         const std::string& body)
    { _OnDownloadComplete(c, hash, error, status, body, by_key); };
    std::shared_ptr<simple::HttpContext> ctx;
    // A get by key takes its body whole at completion, where it is delivered together with the
    // record from the X-Meta header. A get by hash streams blocks to the gossip layer as they
    // arrive.
    if(by_key)
        ctx = simple::HttpContext::create(url, nullptr, nullptr, complete);
    else
        ctx = simple::HttpContext::create(
            url,
            [this, hash](simple::HttpContext* c, int status)
            {
                On_DownloadTask_RecvHeader(hash, status, c->response.content_length);
                return true;
            },
            [this, hash](simple::HttpContext* c, uint64_t offset, std::string_view& slice)
            {
                // Offsets include the requested start. With range_start 4096, the first block of a
                // 206 comes as 4096 and is stored there, while the first block of a 200 also comes
                // as 4096 but is the item's byte 0.
                const int status = c->state.status;
                if(status == 206 && offset == uint64_t(c->request.range_start))
                    CloudSysLog("[http] 206");
                // A whole answer starts at the item's first byte, even to a ranged request.
                if(status == 200)
                    offset -= uint64_t(c->request.range_start);
                // Bodies of other statuses, such as the text of a 404, are accepted without being
                // passed on, so they cannot end up in the item.
                return (status != 200 && status != 206) || On_DownloadTask_RecvBlock(hash, offset, slice);
            },
            complete);
    ctx->options.slice_log_interval_ms = 1000;
    ctx->options.max_redirects = -1; // each 3xx comes back here, to be counted
    CloudDownloadTaskPtr task = CloudDownloadTask::create(std::move(ctx), hash, hint, options);
    _DownloadTasks[hash] = task;
    return DownloadTask_Set_Pending(task, delay);
}

// key_hash names the upload in the tables and the schedule, and one upload per key_hash is held at
// a time. data_hash serves just to load the bytes when the upload starts.
bool CloudClient::UploadTask_Add(const HashValue& key_hash, const GdpHint& hint, const GdpOptions& options,
                                 const std::string& url, const std::string& meta, const HashValue& data_hash)
{
    assert(_OnWorkThread());
    if(_UploadTasks.count(key_hash))
        return false;
    auto ctx =
        simple::HttpContext::create(url, nullptr, nullptr,
                                    [this, key_hash](simple::HttpContext* c, const std::error_code& error,
                                                     int status, const std::string& body)
                                    {
                                        // The finish step may already have rescheduled the task
                                        // when the host is read for _OnCloudResult. Unlike a
                                        // download's, it never gives the request a new URL.
                                        _Ended();
                                        On_UploadTask_Finish(key_hash, error, status, body);
                                        _OnCloudResult(c->request.url.host, bool(error), status);
                                    });
    ctx->init("POST", nullptr);
    simple::CloudC::Trace("post: {} , meta_data: {}", url, meta);
    CloudDownloadTaskPtr task = CloudDownloadTask::create(std::move(ctx), key_hash, hint, options);
    task->data_hash = data_hash;
    task->meta = meta;
    _UploadTasks[key_hash] = task;
    return UploadTask_Set_Pending(task, 0);
}

bool CloudClient::DownloadTask_Set_Pending(const CloudDownloadTaskPtr& task, int64_t delay_ms)
{
    // The schedule keeps absolute due times, so a delay of 0 is due on the next pass of
    // _StartDueDownloads.
    _Download_Pending.Add(task, _NowMs() + delay_ms);
    return true;
}

bool CloudClient::UploadTask_Set_Pending(const CloudDownloadTaskPtr& task, int64_t delay_ms)
{
    _Upload_Pending.Add(task, _NowMs() + delay_ms);
    return true;
}

void CloudClient::_StartDueDownloads()
{
    // Room is asked again before each task, and _StartDownload adds to _Download_Running, so one
    // pass stops at RUNNING_LIMIT and leaves the rest waiting. A task that _StartDownload drops
    // uses no place.
    _Download_Pending.TakeDue(
        _NowMs(), [this] { return _Download_Running.size() < RUNNING_LIMIT; },
        [this](const CloudDownloadTaskPtr& task) { _StartDownload(task); });
}

// Decides at the moment of starting whether the item is still wanted, because a task may have
// waited long since it was added. Each way of dropping it also clears its _DownloadTasks entry,
// without which the same hash could not be added again.
void CloudClient::_StartDownload(const CloudDownloadTaskPtr& task)
{
    const std::string name = CloudBase64(task->hash);
    if(_Download_Cancelled.count(task->hash))
    {
        _DownloadTasks.erase(task->hash);
        simple::CloudC::Info("DownloadTask was completed by another, Hash:{}, skip it!", name);
        return;
    }
    GdpDownloadTaskStatus status;
    // A negative value means that the item is in other hands and the task is dropped. 0, also used
    // when the gossip layer does not know the item, fetches from the start, and 5000 asks for the
    // rest from byte 5000 on.
    const int32_t missing =
        _owner.QueryDownloadTask(task->hash, task->hint, status) ? int32_t(status.FirstMissing) : 0;
    if(missing < 0)
    {
        _DownloadTasks.erase(task->hash);
        simple::CloudC::Info("DownloadTask is currently being handled by another, Hash:{}, skip it!", name);
        return;
    }
    simple::HttpContext& ctx = *task->ctx;
    // Tasks of other slots keep the host of their own URL.
    if(IsServiceSlot(task->hint))
        _PointAtCurrentHost(ctx);
    // The request is reused for retries and the block callback reads range_start, so a start left
    // over from an earlier attempt would shift the offsets of this one.
    if(missing > 0)
        ctx.request.set_range(missing);
    else
        ctx.request.range_start = 0;
    // Entered before the request runs, because the header and block callbacks look the task up
    // here and refuse or ignore what they do not find.
    _Download_Running[task->hash] = task;
    _Execute(task->ctx);
    CloudSysLog("[http] start download: " + name);
}

void CloudClient::_StartDueUploads()
{
    // Uploads are counted in their own map, so they and the downloads do not take each other's
    // places under RUNNING_LIMIT.
    _Upload_Pending.TakeDue(
        _NowMs(), [this] { return _Upload_Running.size() < RUNNING_LIMIT; },
        [this](const CloudDownloadTaskPtr& task) { _StartUpload(task); });
}

void CloudClient::_StartUpload(const CloudDownloadTaskPtr& task)
{
    // Loaded before anything is sent: a post without the item's bytes would be confirmed by the
    // service as the item. The store record stays for the next start.
    std::string data;
    if(!_owner.LoadData(task->data_hash, task->hint, data))
    {
        _UploadTasks.erase(task->hash);
        simple::CloudC::Error("UploadTask data cannot be loaded, Hash:{}, left for the next start",
                              CloudBase64(task->hash));
        return;
    }
    simple::HttpContext& ctx = *task->ctx;
    _PointAtCurrentHost(ctx);
    // A retry comes through here with the same request; without the clear it would post both parts
    // a second time.
    ctx.request.items.clear();
    ctx.request.items.emplace_back("meta_data", task->meta);
    ctx.request.items.emplace_back("file", "callback", std::string_view(data));
    _Upload_Running[task->hash] = task;
    _Execute(task->ctx);
    CloudSysLog("[http] start upload: " + CloudBase64(task->hash));
}

// Swaps just the host and keeps the rest of the URL. It runs at each start, so a task that waited
// while the client moved to another host goes to the new one. With no host in use, or the same
// one, the request is left alone.
void CloudClient::_PointAtCurrentHost(simple::HttpContext& ctx)
{
    if(_cfg.CurrentHost.empty() || ctx.request.url.host == _cfg.CurrentHost)
        return;
    simple::Url url = ctx.request.url;
    url.host = _cfg.CurrentHost;
    const std::string text = url.to_url();
    ctx.init("", &text);
}

void CloudClient::On_DownloadTask_RecvHeader(const HashValue& hash, int status, uint64_t content_length)
{
    auto found = _Download_Running.find(hash);
    // The size is announced from a 200 only, as the content length of a 206 covers just the part
    // asked for. A non-zero received means that this attempt has already delivered data.
    if(status != 200 || found == _Download_Running.end() || found->second->received)
        return;
    const CloudDownloadTask& task = *found->second;
    _owner._Add_Cloud_DownloadTask(hash, task.hint, task.opt, uint32_t(content_length));
}

bool CloudClient::On_DownloadTask_RecvBlock(const HashValue& hash, uint64_t offset, std::string_view data)
{
    auto found = _Download_Running.find(hash);
    // A block for a task no longer running is refused.
    if(found == _Download_Running.end())
        return false;
    CloudDownloadTask& task = *found->second;
    if(!_owner._OnRecv_Cloud_DataContent(hash, task.hint, reinterpret_cast<const uint8_t*>(data.data()),
                                         uint32_t(data.size()), uint32_t(offset)))
        return false;
    // Counted after the gossip layer has taken the block, so received holds the accepted bytes of
    // the current attempt.
    task.received += uint32_t(data.size());
    return true;
}

// The order of the steps matters. _DeliverByKey needs the hint of the _DownloadTasks entry, which
// On_DownloadTask_Finish may erase, and the result is recorded in _History before that method asks
// it for the next delay. The host's result is reported last, when the task is already settled or
// rescheduled.
void CloudClient::_OnDownloadComplete(simple::HttpContext* ctx, const HashValue& hash,
                                      const std::error_code& error, int status, const std::string& body,
                                      bool by_key)
{
    _Ended();
    const Outcome outcome = OutcomeOf(*ctx, error, status);
    if(by_key)
    {
        if(!outcome.failed)
            _DeliverByKey(*ctx, hash, body);
        CloudSysLog("Task finished, DKVS Key: " + CloudBase64(hash));
    }
    else
        CloudSysLog("Task finished, Hash: " + CloudBase64(hash));
    // The host before a retry may point the request elsewhere.
    const std::string host = ctx->request.url.host;
    _History.RecordAccessResult(hash, outcome.failed, outcome.status, _NowMs());
    On_DownloadTask_Finish(hash, outcome.failed, outcome.status, *ctx);
    _OnCloudResult(host, outcome.failed, outcome.status);
}

void CloudClient::_DeliverByKey(simple::HttpContext& ctx, const HashValue& key, const std::string& body)
{
    if(ctx.state.status != 200 || body.empty())
        return;
    const auto& header = ctx.response.string_parser->get().base();
    auto x_meta = header.find("X-Meta");
    CloudByKeyMeta meta;
    // Without a header that decodes fully, neither the record nor the body is delivered, since the
    // names for both come from it.
    if(x_meta == header.end() ||
       !ReadXMeta(std::string_view(x_meta->value().data(), x_meta->value().size()), meta))
        return;
    auto found = _DownloadTasks.find(key);
    // The task may have left the table while its request ran; the key-value slot then stands in
    // for its hint.
    const GdpHint hint = found != _DownloadTasks.end() ? found->second->hint : GdpHint{1};
    // One answer yields two items: the 160-byte record under its key, then the body under the
    // blob's hash.
    _owner._OnDataRecvUnfragmented(meta.key, hint, reinterpret_cast<const uint8_t*>(meta.record.data()),
                                   uint32_t(meta.record.size()));
    _owner._OnDataRecvUnfragmented(meta.gdp_hash, hint, reinterpret_cast<const uint8_t*>(body.data()),
                                   uint32_t(body.size()));
}

// Ends an attempt in one of three ways: a 2xx removes the task, a redirect that can be followed
// reschedules it without delay, and anything else reschedules it later or gives up. The running
// entry goes first in each case, which frees a place for another download.
void CloudClient::On_DownloadTask_Finish(const HashValue& hash, bool failed, int status,
                                         simple::HttpContext& ctx)
{
    _Download_Running.erase(hash);
    auto found = _DownloadTasks.find(hash);
    if(found == _DownloadTasks.end())
        return;
    // This copy keeps the task and its request alive after the erase calls below, which are
    // followed by uses of task and would otherwise drop the table's reference.
    CloudDownloadTaskPtr task = found->second;
    const std::string name = CloudBase64(hash);
    if(!failed && simple::is_http_status_2xx(status))
    {
        _DownloadTasks.erase(found);
        simple::CloudC::Info("DownloadTask Finished [OK], Hash:{}", name);
        return;
    }
    int64_t delay = 0;
    const std::string location = ctx.response_location();
    // A Location may be relative: "/b" keeps the scheme and host of the current URL. It is
    // resolved before init replaces that URL.
    const std::string target =
        location.empty() ? location : simple::ResolveReference(ctx.request.url, location);
    simple::Url next;
    if(!failed && simple::is_http_status_3xx(status) && simple::Url::parse(target, next))
    {
        // REDIRECTS_MAX redirects are allowed and the next one stops the task. The count runs over
        // the task's whole life, as failed attempts in between do not reset it.
        if(++task->redirects > REDIRECTS_MAX)
        {
            _DownloadTasks.erase(found);
            simple::CloudC::Error("DownloadTask Stopped, Hash:{}, Reason:redirect too many times: ", name);
            return;
        }
        ctx.init("", &target);
    }
    else
    {
        // A 3xx without a location that can be followed counts as a failed attempt.
        const int64_t m =
            _History.CalculatePendingDuration(hash, task->failures + 1, task->opt.Priority, _NowMs());
        // failures counts the earlier failures, so the one just seen is added: if FAILURES_MAX
        // were 3, two failures would restart the task and the third would stop it. A negative
        // duration from the history stops it sooner.
        if(m < 0 || task->failures + 1 >= FAILURES_MAX)
        {
            _DownloadTasks.erase(found);
            simple::CloudC::Error("DownloadTask Failed and Stopped, Hash:{}, Status:{}, FC:{}, Reason:{}",
                                  name, status, task->failures + 1,
                                  m < 0 ? "negative pending duration" : "(1xx,4xx,5xx) too many times");
            return;
        }
        ++task->failures;
        ctx.init("", nullptr);
        // Status 0 means that no usable answer came, which gets a fixed delay. The history's
        // duration is then used just for the decision to give up.
        delay = status == 0 ? NO_RESPONSE_DELAY_MS : m;
    }
    // Lets On_DownloadTask_RecvHeader announce the size again. It does not lose the data already
    // taken, because the next start asks the gossip layer for the first missing byte.
    task->received = 0;
    DownloadTask_Set_Pending(task, delay);
    simple::CloudC::Info("DownloadTask Restart, Hash:{}", name);
}

// Settles an upload or decides about its retry. A missing running entry is just logged, while a
// missing _UploadTasks entry ends the method, as there is no task left to act on.
void CloudClient::On_UploadTask_Finish(const HashValue& key_hash, const std::error_code& error, int status,
                                       const std::string& body)
{
    const std::string name = CloudBase64(key_hash);
    if(!_Upload_Running.erase(key_hash))
        simple::CloudC::Error("UploadTask finish, but it is NOT found in _Upload_Running, Hash:{}", name);
    auto found = _UploadTasks.find(key_hash);
    if(found == _UploadTasks.end())
    {
        simple::CloudC::Error("UploadTask finish, but it is NOT found in _UploadTasks, Hash:{}", name);
        return;
    }
    // A refusal with an "error" member counts as settled too, so it is confirmed like an accepted
    // upload and not posted again.
    if(!error && IsUploadSettled(status, body))
    {
        simple::CloudC::Info("UploadTask Finished, Hash:{}, {}, {}", name, status, body);
        CoreEvent(MODULE_NETWORK, NETWORK_CLOUD_UPLOAD_SUCCEED);
        _UploadTasks.erase(found);
        _Confirm_Post(key_hash);
        return;
    }
    simple::CloudC::Error("UploadTask Finished, Hash:{}, {}, {}", name, status, body);
    CloudDownloadTaskPtr task = found->second;
    // Retries come at a fixed interval and without a limit on their number. Each one passes
    // through _StartUpload again, which reloads the bytes and takes the host then in use.
    if(_owner.IsBridgeMode() || task->hint.Slot() == 1)
    {
        task->ctx->init("", nullptr);
        task->received = 0;
        UploadTask_Set_Pending(task, UPLOAD_RETRY_MS);
        simple::CloudC::Info("Restart UploadTask, Hash:{}", name);
        return;
    }
    // Dropped without _Confirm_Post. With the entry gone, UploadTask_Add accepts the same key_hash
    // again.
    _UploadTasks.erase(found);
}
} // namespace jxq
