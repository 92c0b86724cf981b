#pragma once
// osn::DkvsWorkQueue: the proof-of-work tasks waiting, in order, with one stored row per key in
// "dkvs.pending_pow" (the key's latest task) and a count of each key's queue entries. Only the
// latest task of a key is worked: an entry whose key has further entries behind it is dropped
// when it comes up, so saving a key three times quickly works only the third save.
//
// Threads: one at a time (the owner's work lock).
// On failure: a row that is missing, not 164 bytes or of another key's task drops its entry when
// it comes up; the
// table's write results are not looked at (the queue in memory goes on).
#include "Nubo/core/ext/rocksdb/rocks_db.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_key.h"
#include "qmx_vyra/src/replica/dkvs/kvpair_metadata_pending_pow.h"

#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace osn
{
class DkvsWorkQueue
{
public:
    explicit DkvsWorkQueue(ext::RocksDB& table) : _table(table) {}

    // One entry per key stored in the table, from its first row on.
    void Restore();
    // Stores the task as its key's row and queues an entry for it.
    void Enqueue(const KVPairMetadataPendingPoW& task);
    // The front task to work on, when its key has no later entry and its row reads back; else
    // drops the front entry (if any) and answers false.
    bool TakeFront(KVPairMetadataPendingPoW& task);
    // After a slice of the front task that reached achieved days: a task short of its target
    // with no newer one queued goes to the back again (its minimum raised past what was reached
    // when that was published), then the front entry goes.
    void FinishFront(const KVPairMetadataPendingPoW& task, uint32_t achieved_days);
    bool HasTask(const DkvsKey& key) const { return _counts.count(key) != 0; }
    bool IsEmpty() const { return _queue.empty(); }
    size_t GetSize() const { return _queue.size(); }
    // Each queued entry in queue order with its key's count of entries.
    std::vector<std::pair<DkvsKey, uint32_t>> Report() const
    {
        std::vector<std::pair<DkvsKey, uint32_t>> out;
        for(const DkvsKey& key : _queue)
            out.emplace_back(key, _counts.at(key));
        return out;
    }

private:
    ext::RocksDB& _table;
    std::deque<DkvsKey> _queue;
    std::map<DkvsKey, uint32_t> _counts; // queue entries per key

    void _PopFront();
};
} // namespace osn
