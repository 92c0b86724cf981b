#pragma once
// A cloud client for the gossip layer that fetches nothing: it notes each file it is asked for
// and says it fetches it, so the file exchange's reads and states answer as while a download runs.
//
// Threads: any; one lock.
#include "qmx_net/src/gdp/gdp_cloud_client.h"

#include <mutex>
#include <set>

namespace evss_test
{
class AskedCloud final : public jxq::GdpCloudClient
{
public:
    uint32_t HvGet(const jxq::HashValue& hash, const jxq::GdpHint&, const jxq::GdpOptions&,
                   const std::string*) override
    {
        std::lock_guard<std::mutex> hold(_lock);
        _asked.insert(hash);
        return 1;
    }
    uint32_t HvPost(const jxq::HashValue&, const jxq::GdpHint&, const jxq::GdpOptions&) override { return 0; }
    uint32_t KvGet(const jxq::HashValue&, const jxq::GdpHint&, const jxq::GdpOptions&, int64_t) override
    {
        return 0;
    }
    uint32_t KvPost(std::string_view, const jxq::HashValue&, const jxq::GdpHint&,
                    const jxq::GdpOptions&) override
    {
        return 0;
    }
    bool HasDownloadTask(const jxq::HashValue& hash) const override
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _asked.count(hash) != 0;
    }
    uint32_t CancelDownloadTask(const jxq::HashValue&) override { return 0; }
    uint32_t GetUploadTaskCount() const override { return 0; }

private:
    mutable std::mutex _lock;
    std::set<jxq::HashValue> _asked;
};
} // namespace evss_test
