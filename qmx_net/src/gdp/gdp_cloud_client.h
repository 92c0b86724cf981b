#pragma once
// jxq::GdpCloudClient: what the gossip layer asks of its cloud client: fetches and uploads of
// items, hash-addressed and keyed, and their state. The client calls the layer back with what it
// fetched (GossipDataPropagation::_Add_Cloud_DownloadTask, _OnRecv_Cloud_DataContent,
// _OnDataRecvUnfragmented) and reads what it uploads through GossipDataPropagation::LoadData.
// No blob-service client is built yet, so nothing calls SetCloudClient: until one is, the layer
// fetches items from peers only and copies nothing to the cloud.
//
// Threads: the layer calls from the core's threads and its callers'; the client calls back on its
// own work thread.
// On failure: queued work that cannot be done is the client's to retry or drop.
#include "qmx_net/src/gdp/gdp_base.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace jxq
{
class GdpCloudClient
{
public:
    virtual void QueueDownload(const HashValue& hash, const GdpHint& hint, const GdpOptions& options,
                               const std::string* text) = 0;
    virtual void QueueUpload(const HashValue& hash, const GdpHint& hint, const GdpOptions& options) = 0;
    virtual void QueueKeyedUpload(std::string_view meta, const HashValue& hash, const GdpHint& hint,
                                  const GdpOptions& options) = 0;
    virtual void QueueKeyedDownload(const HashValue& hash, const GdpHint& hint, const GdpOptions& options,
                                    int64_t time) = 0;
    virtual bool HasDownloadTask(const HashValue& hash) const = 0;
    virtual void CancelDownload(const HashValue& hash) = 0;
    virtual uint32_t GetUploadTaskCount() const = 0;

protected:
    ~GdpCloudClient() = default;
};
} // namespace jxq
