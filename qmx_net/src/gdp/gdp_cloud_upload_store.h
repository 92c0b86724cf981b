#pragma once
// jxq::CloudUploadStore: the posts the cloud blob service has not yet confirmed, each under its
// 32-byte key hash in its task's text form, so that a restart posts them again. A record is
// written when a post is queued and deleted when the service confirms it holds the item; records
// that do not read back as a post task are deleted wherever they are met.
//
// Threads: any; a lock keeps the store from being released while a call uses it.
// On failure: without a store (none given, or released) every call does nothing and answers 0 or
// false.
#include "qmx_net/src/gdp/gdp_cloud_pre_task.h"
#include "qmx_net/src/storage/kv_store_interface.h"

#include <functional>
#include <mutex>

namespace jxq
{
class CloudUploadStore
{
public:
    ~CloudUploadStore() { Reset(nullptr); }

    // Takes the store (releasing the one held before); null releases it.
    void Reset(itfc::KVStore* store);
    bool IsOpen() const;

    void Record(const CloudPreTask& task);
    void Confirm(const HashValue& key_hash);
    bool Has(const HashValue& key_hash) const;
    // The record of the key hash read back, or null (an invalid record is deleted).
    CloudPreTaskPtr Load(const HashValue& key_hash);
    // Every valid record to visit, in key order; the others deleted. Answers the valid count.
    uint32_t ForEachValid(const std::function<void(CloudPreTaskPtr)>& visit);

private:
    mutable std::mutex _lock;
    itfc::KVStore* _store = nullptr;
};
} // namespace jxq
