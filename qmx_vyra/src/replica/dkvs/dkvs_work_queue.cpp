/*
 * Queues keys in memory while the tasks themselves sit in the table, one row per key. The count
 * per key tells whether the front entry is the newest. TakeFront hands the front task out without
 * removing it and FinishFront later pops the front, so the two must be called in pairs with no
 * other pop between.
 */
#include "qmx_vyra/src/replica/dkvs/dkvs_work_queue.h"

#include <cstring>
#include <memory>

namespace osn
{
namespace
{
ext::SliceValue RowKey(const DkvsKey& key) { return ext::SliceValue(key.Bytes, sizeof(key.Bytes)); }
} // namespace

void DkvsWorkQueue::Restore()
{
    std::unique_ptr<rocksdb::Iterator> it(_table.NewIterator());
    if(!it)
        return;
    for(it->SeekToFirst(); it->Valid(); it->Next())
    {
        if(it->key().size() != sizeof(DkvsKey))
            continue;
        DkvsKey key;
        std::memcpy(key.Bytes, it->key().data(), sizeof(key.Bytes));
        // A key already counted is not queued again, so a restored key starts with one entry and a
        // count of 1.
        if(_counts.emplace(key, 1).second)
            _queue.push_back(key);
    }
}

void DkvsWorkQueue::Enqueue(const KVPairMetadataPendingPoW& task)
{
    const DkvsKey key = task.key;
    (void)_table.Set(RowKey(key), ext::SliceValue(&task, sizeof(task)));
    _queue.push_back(key);
    _counts[key]++;
}

bool DkvsWorkQueue::TakeFront(KVPairMetadataPendingPoW& task)
{
    if(_queue.empty())
        return false;
    auto count = _counts.find(_queue.front());
    // A count above 1 means that a later Enqueue has overwritten the row, so this entry's own task
    // is gone.
    if(count != _counts.end() && count->second == 1 && _table.Get(RowKey(count->first), &task) &&
       DkvsKey(task.key) == count->first)
        return true;
    _PopFront();
    return false;
}

void DkvsWorkQueue::FinishFront(const KVPairMetadataPendingPoW& task, uint32_t achieved_days)
{
    auto count = _counts.find(task.key);
    if(count != _counts.end() && count->second == 1 && achieved_days < task.target_days)
    {
        KVPairMetadataPendingPoW again = task;
        if(achieved_days >= task.minimum_days)
            again.minimum_days = achieved_days + 1;
        // Queued before the pop: the count goes from 1 to 2, so _PopFront lowers it to 1 and keeps
        // the row just written.
        Enqueue(again);
    }
    _PopFront();
}

void DkvsWorkQueue::_PopFront()
{
    const DkvsKey key = _queue.front();
    _queue.pop_front();
    auto count = _counts.find(key);
    if(count == _counts.end() || count->second <= 1)
    {
        if(count != _counts.end())
            _counts.erase(count);
        (void)_table.Delete(RowKey(key));
    }
    else
        count->second--;
}
} // namespace osn
