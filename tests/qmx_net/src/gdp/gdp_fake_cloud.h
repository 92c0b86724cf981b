#pragma once
// A jxq::GdpCloudClient that records what the gossip layer asks of it.
#include "qmx_net/src/gdp/gdp_cloud_client.h"

#include <mutex>
#include <vector>

namespace gdp_test
{
class RecordingCloud : public jxq::GdpCloudClient
{
public:
    struct Call
    {
        std::string what;
        jxq::HashValue hash;
        jxq::GdpOptions options;
    };
    std::vector<Call> calls;
    uint32_t uploads_pending = 0;

    void QueueDownload(const jxq::HashValue& h, const jxq::GdpHint&, const jxq::GdpOptions& o,
                       const std::string*) override
    {
        _Add("download", h, o);
    }
    void QueueUpload(const jxq::HashValue& h, const jxq::GdpHint&, const jxq::GdpOptions& o) override
    {
        _Add("upload", h, o);
    }
    void QueueKeyedUpload(std::string_view, const jxq::HashValue& h, const jxq::GdpHint&,
                          const jxq::GdpOptions& o) override
    {
        _Add("keyed upload", h, o);
    }
    void QueueKeyedDownload(const jxq::HashValue& h, const jxq::GdpHint&, const jxq::GdpOptions& o,
                            int64_t) override
    {
        _Add("keyed download", h, o);
    }
    bool HasDownloadTask(const jxq::HashValue&) const override { return false; }
    void CancelDownload(const jxq::HashValue& h) override { _Add("cancel", h, {}); }
    uint32_t GetUploadTaskCount() const override { return uploads_pending; }
    size_t Count(const std::string& what) const
    {
        std::lock_guard<std::mutex> hold(_lock);
        size_t n = 0;
        for(const Call& c : calls)
            n += c.what == what;
        return n;
    }

private:
    mutable std::mutex _lock;
    void _Add(const char* what, const jxq::HashValue& h, const jxq::GdpOptions& o)
    {
        std::lock_guard<std::mutex> hold(_lock);
        calls.push_back({what, h, o});
    }
};
} // namespace gdp_test
