#pragma once
// jxq::MrcMessageCloudClient: keeps copies of relay messages in the cloud service, so that nodes
// that were away can fetch them, and fetches what other nodes posted there. Two workers of its
// own: the upload worker posts up to 10 queued messages, newest first, to "<root>msg_chunk" every
// 10 s and keeps a batch whose post failed for the next pass; the fetch worker gets
// "<root>msg_chunk/batch/<minute>", the minute that ended last, once, and hands its messages to
// the relay (mrc_cloud_batch.h), but only while the main swarm has been quiet since before that
// minute began, or in bridge mode.
//
// Messages waiting for upload are also files "<cache>/mrc.unconfirmed/<swarm hex>_<id hex>", so a
// restart loses none: SetDir reloads them and deletes any file of that folder with a time more
// than 48 hours old. Both switches start off: while the upload switch is off Enqueue takes
// nothing and nothing is posted; while the download switch is off nothing is fetched.
//
//     MrcMessageCloudClient cloud(clock, host);
//     relay.SetCloudBackup(&cloud); // the relay's Init starts the workers, its Term stops them
//     cloud.SetDir(cache);          // files reloaded
//     cloud.upload_switch = true;   // the network-state call's
//     cloud.Enqueue(swarm, bytes, size);
//
// The host (the relay core) gives the service's root URL, the bridge flag, the time of the main
// swarm's last push from a peer, and takes the fetched messages. Workers read the wall clock and
// wait their passes through the clock given, so a stepped clock steps them.
//
// Threads: Enqueue from any thread; SetDir while the workers run; Init again while they run does
// nothing; the switches are plain flags any thread sets. Term waits for the workers: at most a
// pass's HTTP request (8 s) after the stop.
// On failure: invalid messages are ignored; a file that cannot be written is not reported (the
// message stays queued); failed posts are retried without limit; failed or malformed fetches are
// tried again 10 s later while their minute is still the last one.
#include "Nubo/core/os/thread.h"
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/mrc/mrc_batch_buffer.h"
#include "qmx_net/src/mrc/mrc_cloud_backup.h"
#include "qmx_net/src/mrc/mrc_swarm_message.h"
#include "qmx_net/src/seam/network_clock.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace jxq
{
class MrcCloudHost
{
public:
    // Ends in "/"; empty while there is no service.
    virtual std::string GetCloudRootUrl() = 0;
    virtual bool IsBridgeMode() = 0;
    // Wall-clock ms of the main swarm's last push from a peer, 0 for none.
    virtual int64_t GetLastMessageRecvTime() = 0;
    // A whole message fetched from the cloud, for the swarm of that address if this node has it.
    virtual void OnMessageRecv(const DhtAddress& swarm, std::string_view message) = 0;

protected:
    ~MrcCloudHost() = default;
};

class MrcMessageCloudClient final : public MrcCloudBackup
{
public:
    static constexpr uint32_t BATCH_MAX = 10;
    static constexpr uint32_t PASS_MS = 10000;
    static constexpr long long REQUEST_TIMEOUT_MS = 8000;
    static constexpr int64_t MINUTE_MS = 60000;
    static constexpr int64_t FILE_LIFETIME_S = 48 * 3600;
    static constexpr const char* FOLDER = "/mrc.unconfirmed";

    std::atomic<bool> upload_switch{false};
    std::atomic<bool> download_switch{false};

    MrcMessageCloudClient(NetworkClock& clock, MrcCloudHost& host, const MrcCloudSettings& settings = {})
        : _clock(clock), _host(host), _settings(settings)
    {
    }
    ~MrcMessageCloudClient() { Term(); }
    MrcMessageCloudClient(const MrcMessageCloudClient&) = delete;
    MrcMessageCloudClient& operator=(const MrcMessageCloudClient&) = delete;

    void Init();
    // Stop, then waits until the workers ended.
    void Term();
    void SetDir(const std::string& cache_directory);
    void Enqueue(const DhtAddress& swarm, const uint8_t* message, uint32_t length) override;

    // What the relay core asks: Init; the stop raised without waiting; whether a worker runs.
    void Start() override { Init(); }
    void Stop() override;
    bool IsBusy() const override { return _upload.IsRunning() || _fetch.IsRunning(); }
    std::string GetUrl();

    size_t GetQueuedCount() const { return _queue.size(); }
    // 0 until a minute was fetched.
    int64_t GetLastFetchedMinute() const { return _last_minute.load(); }

private:
    NetworkClock& _clock;
    MrcCloudHost& _host;
    const MrcCloudSettings _settings;
    std::atomic<bool> _stop{false};
    ConcurrentUnorderedBatchBuffer<MrcSwarmMessage> _queue;
    std::mutex _dir_lock;
    std::string _dir; // empty until SetDir
    std::atomic<int64_t> _last_minute{0};
    os::Thread _upload, _fetch;

    std::string _Dir();
    void _StoreMessage(const MrcSwarmMessage& message);
    void _RemoveMessage(const MrcSwarmMessage& message);
    void _Run(void (MrcMessageCloudClient::*pass)());
    void _UploadPass();
    void _FetchPass();
    void _Reload(const std::string& dir);
};
} // namespace jxq
