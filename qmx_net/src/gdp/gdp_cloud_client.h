#pragma once
// jxq::GdpCloudClient: what the gossip layer asks of its cloud client (gets and posts of items,
// hash-addressed and keyed, and their state); jxq::CloudClient: the client of the cloud blob
// service that does it.
//
// Every request first waits in a queue. A pass of the client's 100 ms timer asks the service, in
// one existence check of at most 64 queued items, which it holds (sooner while new requests
// arrive: after 1 s, else every 5 s); from the answers it starts downloads and uploads, settles
// what the service already holds and queues the rest again with a growing back-off. Transfers
// wait in a schedule by priority and due time, at most 10 downloads and 10 uploads at once, with
// redirects, retries and a per-hash history that spaces repeated downloads. Posts are kept in the
// upload store until the service confirms them, so a restart posts them again. In bridge mode the
// client also fetches once a minute the keys the service lists as unconfirmed. When the host in
// use keeps failing the client moves to the next host of its configuration.
//
//     CloudClient client(layer, clock);
//     client.SetConfig(profile);          // before Start: on the caller's thread
//     client.Init(factory);               // stores; unconfirmed posts queued again
//     client.Start();                     // work thread and timer
//     client.HvGet(hash, hint, options);  // ... data arrives through the layer's cloud entries
//     client.Stop();
//     client.Term();                      // stores released
//
// With settings.stepped_timer there is no timer: the owner runs each pass with RunPass, so tests
// step the clock and the passes together. Every time the client reads comes from the clock.
//
// Threads: HvGet, HvPost, KvGet, KvPost, GetUploadTaskCount and GenRootUrl on any thread; the
// operations that look at the tables (HasDownloadTask, CancelDownloadTask, QueryUploadTask's
// step on them, SetConfig once started, RunPass, Inspect) run on the work thread and wait for
// it, inline when called there. Every table and every HTTP callback lives on the work thread.
// The owner's entries are called there too. Valid between Start and Stop (SetConfig excepted):
// a call that reaches the work thread as it stops is still carried out there; without a work
// thread the lookups answer from the tables as the thread left them, and HvGet of slot 2,
// CancelDownloadTask and RunPass are refused (logged, answering 0).
// On failure: a check or transfer that fails is retried or dropped as its rule says; bad answers
// of the service are logged and skipped; without stores nothing is recorded.
#include "qmx_net/src/gdp/gdp_base.h"
#include "qmx_net/src/gdp/gdp_cloud_client_owner.h"
#include "qmx_net/src/gdp/gdp_cloud_history.h"
#include "qmx_net/src/gdp/gdp_cloud_host_failover.h"
#include "qmx_net/src/gdp/gdp_cloud_pre_task_fifo.h"
#include "qmx_net/src/gdp/gdp_cloud_svc_cfg.h"
#include "qmx_net/src/gdp/gdp_cloud_transfer.h"
#include "qmx_net/src/gdp/gdp_cloud_upload_store.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace simple
{
class HttpManager;
class SteadyTimer;
} // namespace simple

namespace jxq
{
class NetworkClock;
namespace itfc
{
class StorageFactory;
}

class GdpCloudClient
{
public:
    // Each answers the number of distinct key hashes queued.
    virtual uint32_t HvGet(const HashValue& hash, const GdpHint& hint, const GdpOptions& options,
                           const std::string* url = nullptr) = 0;
    virtual uint32_t HvPost(const HashValue& hash, const GdpHint& hint, const GdpOptions& options) = 0;
    virtual uint32_t KvGet(const HashValue& key, const GdpHint& hint, const GdpOptions& options,
                           int64_t known_version) = 0;
    // record: the entry's metadata record, which begins with its 32-byte key.
    virtual uint32_t KvPost(std::string_view record, const HashValue& blob_hash, const GdpHint& hint,
                            const GdpOptions& options) = 0;
    virtual bool HasDownloadTask(const HashValue& hash) const = 0;
    virtual uint32_t CancelDownloadTask(const HashValue& hash) = 0;
    virtual uint32_t GetUploadTaskCount() const = 0;

protected:
    ~GdpCloudClient() = default;
};

struct CloudClientSettings
{
    // Who the client says it is to the service in bridge mode.
    std::string bridge_sender = "7C3A19E0B5D2F846";
    bool stepped_timer = false;
};

class CloudClient final : public GdpCloudClient
{
public:
    static constexpr uint32_t CHECK_BATCH = 64;
    static constexpr uint32_t PENDING_LIMIT = 63; // no check while more transfers wait
    static constexpr uint32_t RUNNING_LIMIT = 10;
    static constexpr int64_t FRESH_CHECK_MS = 1000;
    static constexpr int64_t IDLE_CHECK_MS = 5000;
    static constexpr int64_t UNCONFIRMED_PERIOD_MS = 60000;
    static constexpr uint8_t MISSING_AFTER = 7;
    static constexpr uint32_t REDIRECTS_MAX = 3;
    static constexpr uint32_t FAILURES_MAX = 4;
    static constexpr int64_t NO_RESPONSE_DELAY_MS = 30000;
    static constexpr int64_t UPLOAD_RETRY_MS = 60000;

    CloudClient(CloudClientOwner& owner, NetworkClock& clock, CloudClientSettings settings = {});
    ~CloudClient();
    CloudClient(const CloudClient&) = delete;
    CloudClient& operator=(const CloudClient&) = delete;

    bool Init(itfc::StorageFactory* factory);
    bool Start();
    void Stop();
    void Term();

    bool SetConfig(std::string_view text);
    // A copy taken under a lock: other modules read it from their own threads. Empty while no
    // host is configured.
    std::string GenRootUrl() const;

    uint32_t HvGet(const HashValue& hash, const GdpHint& hint, const GdpOptions& options,
                   const std::string* url = nullptr) override;
    uint32_t HvPost(const HashValue& hash, const GdpHint& hint, const GdpOptions& options) override;
    uint32_t KvGet(const HashValue& key, const GdpHint& hint, const GdpOptions& options,
                   int64_t known_version) override;
    uint32_t KvPost(std::string_view record, const HashValue& blob_hash, const GdpHint& hint,
                    const GdpOptions& options) override;
    bool HasDownloadTask(const HashValue& hash) const override;
    uint32_t CancelDownloadTask(const HashValue& hash) override;
    uint32_t GetUploadTaskCount() const override;
    // -2: no post pending; -1: stored but not queued (and not queued again); 0 to 1000: queued, or
    // the part of the upload's body sent, in thousandths.
    int32_t QueryUploadTask(const HashValue& hash, int32_t requeue);

    // One pass of the timer, on the work thread (stepped_timer).
    void RunPass();

    // What the tables hold, read on the work thread.
    struct State
    {
        size_t queued = 0, checking = 0, missing = 0;
        size_t downloads = 0, download_pending = 0, download_running = 0;
        size_t uploads = 0, upload_pending = 0, upload_running = 0;
        size_t in_flight = 0; // requests handed to the HTTPS client and not ended yet
        std::string current_host;
    };
    State Inspect() const;

private:
    CloudClientOwner& _owner;
    NetworkClock& _clock;
    const CloudClientSettings _settings;
    CloudSvcCfg _cfg;
    mutable std::mutex _root_lock;
    std::string _root_url;
    std::shared_ptr<simple::HttpManager> _PtrHttpManager;
    std::shared_ptr<simple::SteadyTimer> _timer;

    CloudPreTaskFIFO _PreTasks;
    mutable CloudUploadStore _uploads_store;
    CloudHistory _History;

    // The work thread's.
    std::map<std::string, CloudPreTaskPtr> _Checking;
    std::set<std::string> _Missing;
    std::unordered_map<HashValue, CloudDownloadTaskPtr> _DownloadTasks, _Download_Running;
    CloudSchedule _Download_Pending;
    std::unordered_set<HashValue> _Download_Cancelled;
    std::unordered_map<HashValue, CloudDownloadTaskPtr> _UploadTasks, _Upload_Running;
    CloudSchedule _Upload_Pending;
    int64_t _last_unconfirmed_us = 0;
    int64_t _last_check_us = 0;
    CloudHostFailover _failover;
    size_t _in_flight = 0;

    int64_t _NowMs() const;
    // On the work thread, in its loop or running, as it stops, the calls it had not reached.
    bool _OnWorkThread() const;
    // Logs an operation that would change the tables without a work thread, and answers 0: no
    // thread would ever act on it, and callers on several threads would share the tables.
    uint32_t _Refused(const char* operation) const;
    // Runs job on the work thread and waits for it; inline when no work thread runs (once a
    // stopping one has left its loop), as then nothing else touches the tables.
    template <typename F> auto _OnWork(F&& job) const;
    void _RefreshRootUrl();
    uint32_t _Queued() const { return uint32_t(_PreTasks.KeyCount()); }
    void _Record_Post(const CloudPreTaskPtr& task);
    void _Confirm_Post(const HashValue& key_hash) { _uploads_store.Confirm(key_hash); }
    void _Load_Unconfirmed_Post();

    // The timer pass and the existence check (gdp_cloud_check.cpp).
    void On_ThreadSafe_Timer();
    void _RequestUnconfirmed();
    void _OnUnconfirmed(const std::error_code& error, int status, const std::string& body);
    void _SendCheck();
    void _OnCheckResult(const std::error_code& error, const std::string& body);
    void _SettleAnswer(const std::string& key, int64_t number);
    void _RequeueChecking();
    void _OnCloudResult(const std::string& host, bool failed, int status);
    // Every request goes through here; its completion must call _Ended first.
    void _Execute(std::shared_ptr<simple::HttpContext> ctx);
    void _Ended() { --_in_flight; }

    // Transfers (gdp_cloud_transfers.cpp).
    bool DownloadTask_Add(const HashValue& hash, const GdpHint& hint, const GdpOptions& options,
                          const std::string& url, bool by_key);
    bool UploadTask_Add(const HashValue& key_hash, const GdpHint& hint, const GdpOptions& options,
                        const std::string& url, const std::string& meta, const HashValue& data_hash);
    bool DownloadTask_Set_Pending(const CloudDownloadTaskPtr& task, int64_t delay_ms);
    bool UploadTask_Set_Pending(const CloudDownloadTaskPtr& task, int64_t delay_ms);
    void _StartDueDownloads();
    void _StartDownload(const CloudDownloadTaskPtr& task);
    void _StartDueUploads();
    void _StartUpload(const CloudDownloadTaskPtr& task);
    void _PointAtCurrentHost(simple::HttpContext& ctx);
    void On_DownloadTask_RecvHeader(const HashValue& hash, int status, uint64_t content_length);
    bool On_DownloadTask_RecvBlock(const HashValue& hash, uint64_t offset, std::string_view data);
    void _OnDownloadComplete(simple::HttpContext* ctx, const HashValue& hash, const std::error_code& error,
                             int status, const std::string& body, bool by_key);
    void _DeliverByKey(simple::HttpContext& ctx, const HashValue& key, const std::string& body);
    void On_DownloadTask_Finish(const HashValue& hash, bool failed, int status, simple::HttpContext& ctx);
    void On_UploadTask_Finish(const HashValue& key_hash, const std::error_code& error, int status,
                              const std::string& body);
};
} // namespace jxq
