// The cloud client's timer pass, its existence check of queued tasks, the list of unconfirmed
// keys, and the failover of the service host.
#include "qmx_net/src/gdp/gdp_cloud_client.h"

#include "qmx_net/src/gdp/gdp_cloud_replies.h"
#include "qmx_net/src/gdp/gdp_cloud_text.h"
#include "simple/http/http_manager.h"
#include "simple/json.h"
#include "simple/logger.h"

#include <algorithm>
#include <cassert>

namespace jxq
{
namespace
{
// The check's list of a task's kind.
const char* CheckList(const CloudPreTask& task)
{
    // This test comes before the slot test, so a task fetched by hash is listed under "khv"
    // whatever slot its hint names.
    if(task.is_kv_get_by_hash())
        return "khv";
    return task.hint.Slot() == 1 ? "kkv" : "hv";
}

std::shared_ptr<simple::HttpContext> Request(const std::string& url, const char* method,
                                             simple::HttpContext::OnComplete on_complete)
{
    auto ctx = simple::HttpContext::create(url, nullptr, nullptr, std::move(on_complete));
    ctx->init(method, nullptr);
    return ctx;
}
} // namespace

// Must run on the work thread. Each pass may ask for unconfirmed keys and send one check, and it
// then starts due transfers whether or not a check went out.
void CloudClient::On_ThreadSafe_Timer()
{
    assert(_OnWorkThread());
    const int64_t now_us = _NowMs() * 1000;
    if(_owner.IsBridgeMode() && (now_us - _last_unconfirmed_us) / 1000 > UNCONFIRMED_PERIOD_MS)
    {
        _last_unconfirmed_us = now_us;
        _RequestUnconfirmed();
    }
    const int64_t since_check_ms = (now_us - _last_check_us) / 1000;
    // A non-empty _Checking means a check is still open, so checks do not overlap. Fresh tasks
    // shorten the wait to FRESH_CHECK_MS, and a long queue of pending downloads or uploads holds
    // new checks back.
    if(_Checking.empty() &&
       ((since_check_ms > FRESH_CHECK_MS && _PreTasks.FreshCount() > 0) || since_check_ms > IDLE_CHECK_MS) &&
       _Download_Pending.Size() <= PENDING_LIMIT && _Upload_Pending.Size() <= PENDING_LIMIT)
    {
        _last_check_us = now_us;
        _SendCheck();
    }
    _StartDueDownloads();
    _StartDueUploads();
}

// Moves up to CHECK_BATCH tasks from the front of the queue into _Checking and asks the service
// about those that are due. Tasks still backing off move along unlisted and return to the queue
// through _RequeueChecking.
void CloudClient::_SendCheck()
{
    const int64_t now_ms = _NowMs();
    nlohmann::json lists = nlohmann::json::object();
    bool listed = false;
    while(_Checking.size() < CHECK_BATCH)
    {
        CloudPreTaskPtr task = _PreTasks.PopFront();
        if(!task)
            break;
        std::string key = task->unique_key();
        // Back-off after "not held" answers: 1 s, 2 s, 4 s ... 64 s.
        if(now_ms - task->missed_at / 1000 > (int64_t(1000) << std::min<int>(task->retries, 32)))
        {
            lists[CheckList(*task)].push_back(key);
            listed = true;
        }
        _Checking[std::move(key)] = std::move(task);
    }
    // With no task due there is nothing to ask. Putting the tasks back also empties _Checking,
    // without which the timer would never send another check.
    if(!listed)
        return _RequeueChecking();
    // Written in the order hv, khv, kkv: the order of the object's keys.
    const std::string text = lists.dump();
    simple::CloudC::Trace("stat/v1, POST: {}", text);
    auto ctx = Request(
        _cfg.GenStatUrl(), "POST",
        [this](simple::HttpContext* c, const std::error_code& error, int status, const std::string& body)
        {
            _Ended();
            _OnCloudResult(c->request.url.host, bool(error), status);
            _OnCheckResult(error, body);
        });
    ctx->request.items.emplace_back("check_keys", text);
    _Execute(std::move(ctx));
}

// _SettleAnswer takes each answered task out of _Checking, so what is left afterwards was not
// answered, or could not be after an error, and goes back to the queue.
void CloudClient::_OnCheckResult(const std::error_code& error, const std::string& body)
{
    simple::CloudC::Info("stat/v1, return: {}", body);
    const bool read =
        !error && ForEachCheckAnswer(
                      body, [this](const std::string& key, int64_t number) { _SettleAnswer(key, number); },
                      [](const std::string& why) { simple::CloudC::Info("stat/v1, skipped: {}", why); });
    if(!read)
        simple::CloudC::Info("stat/v1, failed!");
    _RequeueChecking();
}

// Decides a task by its answer, where 0 means the service does not hold the item. A get that is
// missing is retried or given up, a post already held is confirmed, a post not held is uploaded,
// and a get that is held is downloaded unless the requester is up to date.
void CloudClient::_SettleAnswer(const std::string& key, int64_t number)
{
    auto found = _Checking.find(key);
    if(found == _Checking.end())
    {
        simple::CloudC::Info("stat/v1, {} was not asked about, skipped", key);
        return;
    }
    // Taken out of _Checking first, so that _RequeueChecking cannot queue it a second time.
    CloudPreTaskPtr task = std::move(found->second);
    _Checking.erase(found);
    if(number == 0 && !task->is_post())
    {
        if(_Missing.count(key))
            return;
        // Held at 255 because the field is 8 bits wide and a wrap to 0 would restart the back-off.
        task->retries = uint8_t(std::min(task->retries + 1, 255));
        task->missed_at = _NowMs() * 1000;
        // Slot 1 keys are given up at the first miss, others after MISSING_AFTER misses. The task
        // then ends here and only its key is kept, in _Missing.
        if(task->hint.Slot() == 1 || task->retries >= MISSING_AFTER)
            _Missing.insert(key);
        else
            _PreTasks.Pushback_Task(std::move(task));
        return;
    }
    if(number != 0 && task->is_post())
    {
        _UploadTasks.erase(task->key_hash());
        _Confirm_Post(task->key_hash());
        return;
    }
    // The requester has this version or a newer one already. Only a post is confirmed here: a
    // newer post of the same key may still be waiting for its upload.
    if(task->is_kv_get_by_key() && task->known_version >= number)
        return;
    if(task->is_post())
    {
        UploadTask_Add(task->key_hash(), task->hint, task->opt, GenUploadUrl(_cfg, task->hint, nullptr),
                       task->upload_meta, task->gdp_hash);
        return;
    }
    const bool by_key = task->is_kv_get_by_key();
    const std::string* bridge = _owner.IsBridgeMode() ? &_settings.bridge_sender : nullptr;
    const std::string* specified = task->specified_url.empty() ? nullptr : &task->specified_url;
    DownloadTask_Add(by_key ? task->dkvs_key : task->gdp_hash, task->hint, task->opt,
                     GenDownloadUrl(_cfg, task->gdp_hash, task->hint, task->dkvs_key, specified, bridge),
                     by_key);
}

// Returns whatever is left in _Checking to the back of the queue. A task without retries gets one,
// which makes its next back-off 2 s from `missed_at`; higher counts stay as they are.
void CloudClient::_RequeueChecking()
{
    for(auto& [key, task] : _Checking)
    {
        if(task->retries == 0)
            task->retries = 1;
        _PreTasks.Pushback_Task(std::move(task));
    }
    _Checking.clear();
}

// Called from the timer in bridge mode only. The timer notes the time before calling, so a failed
// request waits for the next period like any other.
void CloudClient::_RequestUnconfirmed()
{
    auto ctx = Request(
        GenUnconfirmedUrl(_cfg), "GET",
        [this](simple::HttpContext* c, const std::error_code& error, int status, const std::string& body)
        {
            _Ended();
            CloudSysLog("Task finished, fetch unconfirmed dkvs ");
            _OnCloudResult(c->request.url.host, bool(error), status);
            _OnUnconfirmed(error, status, body);
        });
    _Execute(std::move(ctx));
}

void CloudClient::_OnUnconfirmed(const std::error_code& error, int status, const std::string& body)
{
    if(error || status != 200)
        return;
    // No size limits, the highest priority and no expiry, for keys the service still lists as
    // unconfirmed.
    const GdpOptions urgent{0, 0, 255, GDP_PERSISTENT};
    for(const HashValue& key : ReadUnconfirmedList(body))
        KvGet(key, GdpHint{1}, urgent, 0);
}

void CloudClient::_Execute(std::shared_ptr<simple::HttpContext> ctx)
{
    // Counted before the hand-over, so a completion that comes at once already finds the request
    // included.
    ++_in_flight;
    if(!_PtrHttpManager->execute(std::move(ctx)))
        --_in_flight; // no work thread: it never runs
}

void CloudClient::_OnCloudResult(const std::string& host, bool failed, int status)
{
    // A late result from a host already left behind must not count against the current one.
    if(host != _cfg.CurrentHost)
        return;
    // Only status 200 without an error counts as success. _failover weighs the results over time,
    // and when it answers true the client moves one host on and then rebuilds the root URL for it.
    if(!_failover.OnResult(!failed && status == 200, _NowMs()))
        return;
    _cfg.LoopHost(1);
    _RefreshRootUrl();
    simple::CloudC::Info("service host failing, moved to {}", _cfg.CurrentHost);
}
} // namespace jxq
