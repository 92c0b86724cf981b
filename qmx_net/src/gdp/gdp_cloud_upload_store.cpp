/*
 * Keeps pending posts in a key-value store behind one mutex, held through each whole call, so
 * Reset cannot release the store midway. Load and ForEachValid both parse through ReadBack, whose
 * null marks a record as unusable and leads to its deletion.
 */
#include "qmx_net/src/gdp/gdp_cloud_upload_store.h"

#include <string>
#include <vector>

namespace jxq
{
namespace
{
CloudPreTaskPtr ReadBack(const itfc::KVStoreKey& key, const itfc::KVStoreKey& value)
{
    // A key that is not hash-sized makes the record invalid however well its value parses.
    if(key.Size != HashValue::LEN)
        return nullptr;
    return CloudPreTask::CreateByJson(value.View());
}
} // namespace

void CloudUploadStore::Reset(itfc::KVStore* store)
{
    std::lock_guard<std::mutex> hold(_lock);
    if(_store)
        _store->Release();
    _store = store;
}

bool CloudUploadStore::IsOpen() const
{
    std::lock_guard<std::mutex> hold(_lock);
    return _store != nullptr;
}

void CloudUploadStore::Record(const CloudPreTask& task)
{
    std::lock_guard<std::mutex> hold(_lock);
    if(_store)
        _store->Set(itfc::KVStoreKey::Of(task.key_hash()), task.ToJson());
}

void CloudUploadStore::Confirm(const HashValue& key_hash)
{
    std::lock_guard<std::mutex> hold(_lock);
    if(_store)
        _store->Delete(itfc::KVStoreKey::Of(key_hash));
}

bool CloudUploadStore::Has(const HashValue& key_hash) const
{
    std::lock_guard<std::mutex> hold(_lock);
    return _store && _store->Has(itfc::KVStoreKey::Of(key_hash));
}

CloudPreTaskPtr CloudUploadStore::Load(const HashValue& key_hash)
{
    std::lock_guard<std::mutex> hold(_lock);
    std::string buffer;
    const itfc::KVStoreKey key = itfc::KVStoreKey::Of(key_hash);
    // Without a store the value stays empty, so that case shares the return below with an absent
    // record, and neither deletes anything.
    itfc::KVStoreKey value = _store ? _store->Get(key, buffer) : itfc::KVStoreKey();
    if(value.IsEmpty())
        return nullptr;
    CloudPreTaskPtr task = ReadBack(key, value);
    if(!task)
        _store->Delete(key);
    return task;
}

uint32_t CloudUploadStore::ForEachValid(const std::function<void(CloudPreTaskPtr)>& visit)
{
    std::lock_guard<std::mutex> hold(_lock);
    if(!_store)
        return 0;
    std::vector<CloudPreTaskPtr> valid;
    // Keys are copied as strings because they are used after the iterator is released.
    std::vector<std::string> invalid;
    itfc::KVStoreIterator* it = _store->First();
    for(; it && it->IsValid(); it->Next())
    {
        CloudPreTaskPtr task = ReadBack(it->GetKey(), it->GetValue());
        if(task)
            valid.push_back(std::move(task));
        else
            invalid.emplace_back(it->GetKey().View());
    }
    if(it)
        it->Release();
    // Deleted once the iterator is gone: a store may not allow writes while one is open.
    for(const std::string& key : invalid)
        _store->Delete(key);
    // Still under the lock, which is not recursive: visit must not call back into this object.
    for(CloudPreTaskPtr& task : valid)
        visit(std::move(task));
    // Moving the pointers out leaves the size alone: of 5 records with 2 unreadable, 2 are deleted
    // and 3 counted.
    return uint32_t(valid.size());
}
} // namespace jxq
