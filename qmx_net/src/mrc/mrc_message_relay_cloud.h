#pragma once
// jxq::MrcMessageRelayCloud: the main swarm's hourly cloud backup: its uploader and downloader
// (mrc_cloud_uploader.h, mrc_cloud_downloader.h) and the rounding of asked ranges to whole hours.
// UpLoad never includes the hour in progress and posts the hours newest first; Load takes every
// hour the range touches. A `to` of NOW means the system clock's present second.
//
// The HTTPS client's worker is taken on the first request (Start with the uploader, or a Load
// with a repository URL), so a node that names no cloud host never starts it.
//
// Threads: any; the work runs on the HTTPS client's worker. The destructor aborts both sides
// there and waits, after the hourly tasks already posted (inline when no worker was taken).
// On failure: refused ranges are logged to MRCC_LOG and do nothing.
#include "qmx_net/src/mrc/mrc_cloud_downloader.h"
#include "qmx_net/src/mrc/mrc_cloud_uploader.h"

#include <memory>

namespace jxq
{
class MrcMessageRelayCloud
{
public:
    static constexpr int64_t NOW = (int64_t(1) << 48) - 1;

    // The HTTPS client's process-wide manager, taken on the first request.
    explicit MrcMessageRelayCloud(MrcCloudRelaySide& side);
    MrcMessageRelayCloud(MrcCloudRelaySide& side, std::shared_ptr<MrcCloudWorker> worker);
    ~MrcMessageRelayCloud();
    MrcMessageRelayCloud(const MrcMessageRelayCloud&) = delete;
    MrcMessageRelayCloud& operator=(const MrcMessageRelayCloud&) = delete;

    void Start(bool start_uploader);
    void Load(int64_t from, int64_t to);
    void UpLoad(int64_t from, int64_t to);
    bool IsDownloadComplete() const { return _downloader->IsDownloadComplete(); }

    MrcCloudUploader& GetUploader() { return *_uploader; }
    MrcCloudDownloader& GetDownloader() { return *_downloader; }

private:
    std::shared_ptr<MrcCloudWorker> _worker;
    std::shared_ptr<MrcCloudUploader> _uploader;
    std::shared_ptr<MrcCloudDownloader> _downloader;
};
} // namespace jxq
