#pragma once
// osn::DkvsKeyMap: what a replicated store knows of its keys, under one reader-writer lock: the
// record of every key, the index from each current blob id to its key, the set of blob ids whose
// blobs are stored, and the keys read from the database on demand before the whole database was
// loaded. Update is the one way a record becomes a key's current version: it keeps or drops the
// blobs of older versions (an earlier blob is kept while the new one's has not arrived), writes
// the stored entry, asks for a missing blob and updates the sync tree.
//
// The tables are the store's: "dkvs.kvpair_value" (blobs in pages under their ids) and
// "dkvs.kvpair_entry" (the 209-byte records under their keys).
//
// Threads: any number at once. Read and Write run a function under the lock, shared or
// exclusive; Update and the request function it calls run under the exclusive lock, and the
// tree's lock is taken inside it (key map first, tree second). A function given to Read or Write
// must not call back into this map.
// On failure: Update answers false and changes nothing for a record that is not newer than the
// key's (or, forced, of an earlier version). The tables' results are not looked at: the records
// in memory change in any case, and the entry is written again at the key's next update.
#include "Nubo/core/ext/rocksdb/rocks_db.h"
#include "Nubo/core/ext/rocksdb/rocks_paged.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_block.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_key.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_request_priority.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_tree.h"
#include "qmx_vyra/src/replica/dkvs/kvpair_metadata_local.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

namespace osn
{
using DkvsBlobTable = ext::RocksDBPaged<HashValue>;

class DkvsKeyMap
{
public:
    struct State
    {
        std::set<DkvsKey> fetched_keys; // read from the database on demand
        std::map<DkvsKey, KVPairMetadataLocal> records;
        std::map<HashValue, DkvsKey> blob_index; // each key's current blob id
        std::set<HashValue> available;           // blob ids whose page 0 is stored
    };
    // Asks gossip data for a key's missing blob.
    using RequestBlob = std::function<void(const DkvsKey& key, ValueGdsRequestPriority priority)>;

    // The tables are held by reference and may be opened later, before the first Update.
    DkvsKeyMap(DKVSTree& tree, DkvsBlobTable& blobs, ext::RocksDB& entries, RequestBlob request);

    // Makes the record the key's current version when it is newer than the key's record. Forced
    // (the node's own proofs of work), any record of the same or a later version is taken, so a
    // new proof of the current version adds its days; an earlier version is still refused, so
    // that a proof finished after a newer version arrived does not bring the older one back.
    bool Update(const KVPairMetadataNet& record, bool force);
    // A copy of the key's record; false when the map has none.
    bool Get(const DkvsKey& key, KVPairMetadataLocal& out) const;

    template <typename F> decltype(auto) Read(F&& f) const
    {
        std::shared_lock hold(_lock);
        return f(static_cast<const State&>(_state));
    }
    template <typename F> decltype(auto) Write(F&& f)
    {
        std::unique_lock hold(_lock);
        return f(_state);
    }

    // Under Write: a record read from "dkvs.kvpair_entry" enters the map, the blob index and the
    // sync tree.
    void EnterStored(State& state, const KVPairMetadataLocal& local);
    // Under Write: deletes the blob of the record's earlier version unless its id is keep, drops
    // it from the stored set and clears the earlier version's fields.
    void DropPrevious(State& state, KVPairMetadataLocal& local, const HashValue& keep);

private:
    DKVSTree& _tree;
    DkvsBlobTable& _blobs;
    ext::RocksDB& _entries;
    RequestBlob _request;
    mutable std::shared_timed_mutex _lock;
    State _state;

    void _DeleteBlob(State& state, const HashValue& blob_id);
};
} // namespace osn
