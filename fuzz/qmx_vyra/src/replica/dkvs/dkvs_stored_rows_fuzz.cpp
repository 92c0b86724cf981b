// The replicated store's rows as a start-up reads them back: "dkvs.kvpair_entry" rows into the key
// map and the sync tree, "dkvs.pending_pow" rows into the work queue, which then works through
// them. The input is rows of [table byte: even entry, odd task][key length][value length, 16-bit
// little-endian][key][value]. Afterwards every entry taken is in the map with the checksum of its
// record at the right place in the tree, and the queue has emptied with its table.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_key_map.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_work_queue.h"
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_test_tables.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
// Empties "dkvs.pending_pow" for the next input.
void ClearPending(ext::RocksDB& pending)
{
    std::unique_ptr<rocksdb::Iterator> it(pending.NewIterator());
    std::vector<std::string> keys;
    for(it->SeekToFirst(); it->Valid(); it->Next())
        keys.push_back(it->key().ToString());
    for(const std::string& key : keys)
        (void)pending.Delete(key);
}

struct Row
{
    bool task;
    std::string key, value;
};

// The key's leaf, found down its own bytes, holds it.
bool InTree(const osn::DKVSTree& tree, const osn::DkvsKey& key)
{
    osn::DKVSTree::NodeData data;
    std::vector<osn::DkvsKey> keys;
    for(uint8_t depth = 0; depth <= osn::DKVSTree::MAX_DEPTH; depth++)
    {
        if(!tree.GetNodeData(key.Bytes, depth, data, keys))
            return false;
        if(!keys.empty())
            return std::find(keys.begin(), keys.end(), key) != keys.end();
    }
    return false;
}

std::vector<Row> Rows(const uint8_t* data, size_t size)
{
    std::vector<Row> rows;
    for(size_t at = 0; at + 4 <= size;)
    {
        const bool task = data[at] & 1;
        const size_t key_len = data[at + 1], value_len = data[at + 2] | size_t(data[at + 3]) << 8;
        at += 4;
        if(at + key_len + value_len > size)
            break;
        rows.push_back({task, std::string(reinterpret_cast<const char*>(data + at), key_len),
                        std::string(reinterpret_cast<const char*>(data + at + key_len), value_len)});
        at += key_len + value_len;
    }
    return rows;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static dkvs_test::Tables tables;
    fuzz::Check(tables.open);
    ClearPending(tables.pending);
    osn::DKVSTree tree;
    osn::DkvsKeyMap map(tree, tables.blobs, tables.entries, nullptr);
    std::map<osn::DkvsKey, osn::KVPairMetadataLocal> taken;
    for(const Row& row : Rows(data, size))
    {
        if(row.task)
        {
            (void)tables.pending.Set(row.key, row.value);
            continue;
        }
        osn::KVPairMetadataLocal local;
        if(!osn::KVPairMetadataLocal::FromStoredRow(row.key.data(), row.key.size(), row.value.data(),
                                                    row.value.size(), local))
            continue;
        map.Write([&](osn::DkvsKeyMap::State& state) { map.EnterStored(state, local); });
        taken[local.current.key] = local;
    }
    for(const auto& [key, local] : taken)
    {
        osn::KVPairMetadataLocal held;
        fuzz::Check(map.Get(key, held) && std::memcmp(&held, &local, sizeof(held)) == 0);
        fuzz::Check(InTree(tree, key));
    }
    osn::DKVSTree::Stats stats;
    tree.GetStats(stats);
    fuzz::Check(stats.keys == taken.size());

    osn::DkvsWorkQueue queue(tables.pending);
    queue.Restore();
    // A task's first slice reaches its minimum (and comes round again when that is short of its
    // target), its second the target.
    std::set<osn::DkvsKey> seen;
    for(size_t rounds = 0; !queue.IsEmpty() && rounds < 4 * taken.size() + 4 * size + 4; rounds++)
    {
        osn::KVPairMetadataPendingPoW task;
        if(queue.TakeFront(task))
            queue.FinishFront(task, seen.insert(task.key).second ? uint32_t(task.minimum_days)
                                                                 : uint32_t(task.target_days));
    }
    fuzz::Check(queue.IsEmpty());
    std::unique_ptr<rocksdb::Iterator> left(tables.pending.NewIterator());
    for(left->SeekToFirst(); left->Valid(); left->Next())
        fuzz::Check(left->key().size() != sizeof(osn::DkvsKey));
    return 0;
}
