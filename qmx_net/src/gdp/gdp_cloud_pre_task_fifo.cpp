/*
 * Queues cloud requests between the threads that ask for items and the one that takes them. The
 * typed builders turn their arguments into a task through CloudPreTask::Make and end in
 * Pushback_Task, the one place that appends and the one that stops a null task. PopFront undoes
 * its bookkeeping. The deque, the key set and the fresh count change together under the lock.
 */
#include "qmx_net/src/gdp/gdp_cloud_pre_task_fifo.h"

#include <cstring>

namespace jxq
{
CloudPreTaskPtr CloudPreTaskFIFO::Pushback_HvGet(const HashValue& hash, const GdpHint& hint,
                                                 const GdpOptions& options, const std::string* specified_url)
{
    return Pushback_Task(
        CloudPreTask::Make(hash, hint, options, {}, {}, specified_url ? *specified_url : ""));
}

CloudPreTaskPtr CloudPreTaskFIFO::Pushback_HvPost(const HashValue& hash, const GdpHint& hint,
                                                  const GdpOptions& options)
{
    // The meta text is what makes this task a post: is_post tests just that upload_meta is not
    // empty.
    return Pushback_Task(CloudPreTask::Make(hash, hint, options, {}, HvPostMeta(hash)));
}

CloudPreTaskPtr CloudPreTaskFIFO::Pushback_KvGet_ByHash(const HashValue& hash, const GdpHint& hint,
                                                        const GdpOptions& options)
{
    return Pushback_Task(CloudPreTask::Make(hash, hint, options));
}

CloudPreTaskPtr CloudPreTaskFIFO::Pushback_KvGet_ByKey(const HashValue& key, const GdpHint& hint,
                                                       const GdpOptions& options, int64_t known_version)
{
    CloudPreTaskPtr task = CloudPreTask::Make({}, hint, options, key);
    // Set before the task is queued, because another thread may take it as soon as Pushback_Task
    // releases the lock.
    if(task)
        task->known_version = known_version;
    return Pushback_Task(std::move(task));
}

CloudPreTaskPtr CloudPreTaskFIFO::Pushback_KvPost(std::string_view record, const HashValue& blob_hash,
                                                  const GdpHint& hint, const GdpOptions& options)
{
    std::string meta = KvPostMeta(record, blob_hash);
    // An empty meta means the record is shorter than a key, so this test also keeps the memcpy
    // below inside the record.
    if(meta.empty())
        return nullptr;
    HashValue key;
    std::memcpy(key.Bytes, record.data(), HashValue::LEN);
    return Pushback_Task(CloudPreTask::Make(blob_hash, hint, options, key, std::move(meta)));
}

CloudPreTaskPtr CloudPreTaskFIFO::Pushback_Task(CloudPreTaskPtr task)
{
    if(!task)
        return nullptr;
    std::lock_guard<std::mutex> hold(_lock);
    _queue.push_back(task);
    // The count is a position, not a tally: everything ahead of the fresh task must be taken
    // first. With three retried gets waiting, appending a post sets it to 4, and it reaches zero
    // after four calls of PopFront.
    if(task->is_post() || task->retries == 0)
        _fresh = int64_t(_queue.size());
    _keys.insert(task->key_hash());
    return task;
}

CloudPreTaskPtr CloudPreTaskFIFO::PopFront()
{
    std::lock_guard<std::mutex> hold(_lock);
    if(_queue.empty())
        return nullptr;
    CloudPreTaskPtr task = std::move(_queue.front());
    _queue.pop_front();
    _keys.erase(task->key_hash());
    // This falls below zero when retried tasks are taken after the last fresh one; the next fresh
    // append overwrites it with the queue length.
    --_fresh;
    return task;
}

bool CloudPreTaskFIFO::Count(const HashValue& key_hash) const
{
    std::lock_guard<std::mutex> hold(_lock);
    return _keys.count(key_hash) > 0;
}

size_t CloudPreTaskFIFO::KeyCount() const
{
    std::lock_guard<std::mutex> hold(_lock);
    return _keys.size();
}

int64_t CloudPreTaskFIFO::FreshCount() const
{
    std::lock_guard<std::mutex> hold(_lock);
    return _fresh;
}

size_t CloudPreTaskFIFO::Size() const
{
    std::lock_guard<std::mutex> hold(_lock);
    return _queue.size();
}
} // namespace jxq
