#pragma once
// jxq::CloudDownloadTask: one download from, or upload to, the cloud blob service, with the
// request it reuses for every retry and the counters of its current attempt and of its retries.
// jxq::CloudSchedule: the key under which a waiting transfer is kept: its due time in the low 55
// bits and 255 - priority above, so ascending keys visit higher priorities first and, within a
// priority, earlier due times first.
//
// Threads: the cloud client's work thread only.
#include "qmx_net/src/gdp/gdp_base.h"
#include "simple/http/http_context.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace jxq
{
struct CloudDownloadTask
{
    std::shared_ptr<simple::HttpContext> ctx;
    HashValue hash{};
    GdpHint hint;
    GdpOptions opt;
    uint32_t received = 0;
    uint32_t redirects = 0;
    uint32_t failures = 0;
    HashValue data_hash{}; // uploads: the item whose bytes are posted
    std::string meta;      // uploads: the meta_data text

    static std::shared_ptr<CloudDownloadTask> create(std::shared_ptr<simple::HttpContext> request,
                                                     const HashValue& hash, const GdpHint& hint,
                                                     const GdpOptions& options)
    {
        auto task = std::make_shared<CloudDownloadTask>();
        task->ctx = std::move(request);
        task->hash = hash, task->hint = hint, task->opt = options;
        return task;
    }
};
using CloudDownloadTaskPtr = std::shared_ptr<CloudDownloadTask>;

class CloudSchedule
{
public:
    static constexpr int PRIORITY_SHIFT = 55;
    static constexpr int64_t DUE_MASK = (int64_t(1) << PRIORITY_SHIFT) - 1;

    // Under now + delay for its priority; a key taken already moves one up.
    void Add(const CloudDownloadTaskPtr& task, int64_t due_ms)
    {
        int64_t key = due_ms + (int64_t(255 - task->opt.Priority) << PRIORITY_SHIFT);
        while(_pending.count(key))
            ++key;
        _pending.emplace(key, task);
    }
    // Hands take, in key order and out of the schedule, every task due at now_ms while has_room
    // answers true; tasks not yet due stay.
    template <typename Room, typename Take> void TakeDue(int64_t now_ms, Room&& has_room, Take&& take)
    {
        for(auto it = _pending.begin(); it != _pending.end() && has_room();)
        {
            if((it->first & DUE_MASK) > now_ms)
            {
                ++it;
                continue;
            }
            CloudDownloadTaskPtr task = std::move(it->second);
            it = _pending.erase(it);
            take(task);
        }
    }
    size_t Size() const { return _pending.size(); }
    const std::map<int64_t, CloudDownloadTaskPtr>& Entries() const { return _pending; }

private:
    std::map<int64_t, CloudDownloadTaskPtr> _pending;
};
} // namespace jxq
