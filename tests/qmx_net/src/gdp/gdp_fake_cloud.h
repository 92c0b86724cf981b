/*
 * Keeps a log in place of a cloud, so a test can check which transfers the gossip layer asked for.
 * The transfer and cancel overrides end in _Add, which files the call under a word such as
 * "download", and Count later looks that word up. Both take the lock, so calls may arrive on other
 * threads; reading calls directly does not take it. No data moves here.
 */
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

    uint32_t HvGet(const jxq::HashValue& h, const jxq::GdpHint&, const jxq::GdpOptions& o,
                   const std::string*) override
    {
        return _Add("download", h, o);
    }
    uint32_t HvPost(const jxq::HashValue& h, const jxq::GdpHint&, const jxq::GdpOptions& o) override
    {
        return _Add("upload", h, o);
    }
    uint32_t KvPost(std::string_view, const jxq::HashValue& h, const jxq::GdpHint&,
                    const jxq::GdpOptions& o) override
    {
        return _Add("keyed upload", h, o);
    }
    uint32_t KvGet(const jxq::HashValue& h, const jxq::GdpHint&, const jxq::GdpOptions& o, int64_t) override
    {
        return _Add("keyed download", h, o);
    }
    // Answers false even after HvGet has logged a download for the same hash.
    bool HasDownloadTask(const jxq::HashValue&) const override { return false; }
    uint32_t CancelDownloadTask(const jxq::HashValue& h) override { return _Add("cancel", h, {}); }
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
    uint32_t _Add(const char* what, const jxq::HashValue& h, const jxq::GdpOptions& o)
    {
        std::lock_guard<std::mutex> hold(_lock);
        calls.push_back({what, h, o});
        // The log's new length is the return value, so the first call gets 1.
        return uint32_t(calls.size());
    }
};
} // namespace gdp_test
