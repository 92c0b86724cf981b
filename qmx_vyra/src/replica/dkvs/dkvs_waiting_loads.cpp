/*
 * Holds waiting loads in one list per key. Each Take method copies records out and erases them
 * within one hold of the lock, so two threads cannot both get the same record; the caller then
 * passes them to CompleteLoad.
 */
#include "qmx_vyra/src/replica/dkvs/dkvs_waiting_loads.h"

namespace osn
{
using Hold = os::CriticalSection::Holder;

void CompleteLoad(const DkvsAsyncLoadRecord& load, const uint8_t* data, uint32_t length, bool loaded)
{
    if(!load.callback)
        return;
    // The struct lives only for the call. An empty value that was loaded still gives a non-null
    // pointer with length 0, unlike a failure.
    osn_cdata value{length, data};
    load.callback(load.cookie, loaded ? &value : nullptr);
}

void DkvsWaitingLoads::Add(const DkvsAsyncLoadRecord& record)
{
    Hold hold(_lock);
    _loads[record.key].push_back(record);
}

std::vector<DkvsAsyncLoadRecord> DkvsWaitingLoads::TakeDue(int64_t now)
{
    std::vector<DkvsAsyncLoadRecord> due;
    Hold hold(_lock);
    for(auto key = _loads.begin(); key != _loads.end();)
    {
        auto& list = key->second;
        for(auto r = list.begin(); r != list.end();)
            if(r->created_ms + int64_t(r->wait_ms) <= now)
            {
                due.push_back(*r);
                r = list.erase(r);
            }
            else
                ++r;
        // Dropping emptied lists keeps the map free of keys without loads.
        key = list.empty() ? _loads.erase(key) : std::next(key);
    }
    return due;
}

std::vector<DkvsAsyncLoadRecord> DkvsWaitingLoads::TakeKey(const DkvsKey& key)
{
    std::vector<DkvsAsyncLoadRecord> taken;
    Hold hold(_lock);
    auto found = _loads.find(key);
    if(found == _loads.end())
        return taken;
    // Copied first, because the erase destroys the list.
    taken.assign(found->second.begin(), found->second.end());
    _loads.erase(found);
    return taken;
}

std::vector<DkvsAsyncLoadRecord> DkvsWaitingLoads::TakeAll()
{
    std::vector<DkvsAsyncLoadRecord> taken;
    Hold hold(_lock);
    for(auto& [key, list] : _loads)
        taken.insert(taken.end(), list.begin(), list.end());
    _loads.clear();
    return taken;
}

size_t DkvsWaitingLoads::Count() const
{
    Hold hold(_lock);
    size_t n = 0;
    for(const auto& [key, list] : _loads)
        n += list.size();
    return n;
}
} // namespace osn
