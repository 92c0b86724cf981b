#pragma once
// jxq::CloudPreTaskFIFO: the tasks waiting for the cloud client's next existence check, oldest
// first, with the set of their key hashes and the fresh count: the queue length when the latest
// fresh task (a post, or a task never answered) was appended, less the tasks taken since. The
// client checks sooner while the fresh count is above zero.
//
// Duplicates are allowed: asking again for an item already queued appends it again. Taking a
// task removes its key hash from the set even when another queued task has the same one.
//
// Threads: every member takes the one lock; the gossip layer's threads append while the client's
// work thread takes and requeues.
// On failure: a builder whose fields form no kind queues nothing and answers null.
#include "qmx_net/src/gdp/gdp_cloud_pre_task.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace jxq
{
class CloudPreTaskFIFO
{
public:
    CloudPreTaskPtr Pushback_HvGet(const HashValue& hash, const GdpHint& hint, const GdpOptions& options,
                                   const std::string* specified_url = nullptr);
    CloudPreTaskPtr Pushback_HvPost(const HashValue& hash, const GdpHint& hint, const GdpOptions& options);
    CloudPreTaskPtr Pushback_KvGet_ByHash(const HashValue& hash, const GdpHint& hint,
                                          const GdpOptions& options);
    CloudPreTaskPtr Pushback_KvGet_ByKey(const HashValue& key, const GdpHint& hint, const GdpOptions& options,
                                         int64_t known_version);
    CloudPreTaskPtr Pushback_KvPost(std::string_view record, const HashValue& blob_hash, const GdpHint& hint,
                                    const GdpOptions& options);
    CloudPreTaskPtr Pushback_Task(CloudPreTaskPtr task);

    // Null when empty.
    CloudPreTaskPtr PopFront();
    bool Count(const HashValue& key_hash) const;
    // Distinct key hashes queued.
    size_t KeyCount() const;
    int64_t FreshCount() const;
    size_t Size() const;

private:
    mutable std::mutex _lock;
    std::deque<CloudPreTaskPtr> _queue;
    std::unordered_set<HashValue> _keys;
    int64_t _fresh = 0;
};
} // namespace jxq
