#pragma once
// jxq::MrcCloudDownloader: fetches a range of hours of relay packages from the cloud's "msg" path
// ("<url>/from/<begin>/to/<end>") and reads the body as it arrives (mrc_cloud_stream_reader.h):
// packets go to the main swarm as cloud deliveries, complete hours are reported synchronised. One
// range is fetched once at a time; the pending count says how many fetches are under way.
//
// Threads: Load, IsDownloadComplete and CallAbort from any thread (Load only posts the work);
// everything else on the HTTPS client's worker. Requests hold a weak reference.
// On failure: a failed or cut transfer is logged to MRCC_LOG; its hours stay unsynchronised.
#include "qmx_net/src/mrc/mrc_cloud_relay_side.h"
#include "qmx_net/src/mrc/mrc_cloud_stream_reader.h"
#include "qmx_net/src/mrc/mrc_cloud_worker.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>

namespace simple
{
class HttpManager;
} // namespace simple

namespace jxq
{
class MrcCloudDownloader : public std::enable_shared_from_this<MrcCloudDownloader>
{
public:
    using DownloadInfo = MrcCloudDownloadInfo;
    static constexpr uint16_t SLICE_TIMEOUT_MS = 10000;

    // Called on the worker after each download's completion was handled (for tests and reports).
    std::function<void(const std::string& url)> on_download_finish;

    // The worker is taken by the first Load with a repository URL.
    MrcCloudDownloader(MrcCloudRelaySide& side, std::shared_ptr<MrcCloudWorker> worker)
        : _side(side), _worker(std::move(worker)), _reader(side)
    {
    }

    void Start()
    {
        _pending = 0;
        _aborted = false;
    }
    void CallAbort();
    void Abort();
    void Load(int64_t from, int64_t to);
    // No fetch under way, and none asked for that the worker has yet to start.
    bool IsDownloadComplete() const { return _pending.load() == 0 && _queued.load() == 0; }

    bool _OnGetTaskRecvBlock(const std::string& url, uint64_t offset, std::string_view slice);
    void _OnGetTaskFinish(const std::string& url, const std::error_code& error, int status);

private:
    MrcCloudRelaySide& _side;
    std::shared_ptr<MrcCloudWorker> _worker;
    MrcCloudStreamReader _reader;
    std::atomic<bool> _aborted{false};
    std::atomic<int> _pending{0};
    std::atomic<int> _queued{0}; // Load's posts the worker has not run yet
    std::map<std::string, DownloadInfo> _downloads;

    void _Start(int64_t from, int64_t to);
};
} // namespace jxq
