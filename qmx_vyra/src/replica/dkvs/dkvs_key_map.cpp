/*
 * Holds the current record of each key and keeps the blob index, the stored entries, the blob
 * table and the sync tree in line with it. Update takes a record in, settles which old blob may
 * go, saves the entry, asks for a blob that is not here and last updates the tree leaf.
 */
#include "qmx_vyra/src/replica/dkvs/dkvs_key_map.h"

#include "qmx_vyra/src/replica/dkvs/dkvs_record_acceptance.h"

#include <utility>

namespace osn
{
DkvsKeyMap::DkvsKeyMap(DKVSTree& tree, DkvsBlobTable& blobs, ext::RocksDB& entries, RequestBlob request)
    : _tree(tree), _blobs(blobs), _entries(entries), _request(std::move(request))
{
}

bool DkvsKeyMap::Update(const KVPairMetadataNet& record, bool force)
{
    std::unique_lock hold(_lock);
    const DkvsKey key = record.key;
    const HashValue blob_id = record.blob_id;
    auto known = _state.records.find(key);
    if(known != _state.records.end())
    {
        const KVPairMetadataNet& current = known->second.current;
        // Forced, a record is refused only if the held one is the later version; otherwise it must
        // count as newer than the held one.
        if(force ? DkvsRecordAcceptance::IsLaterVersion(current, record)
                 : !DkvsRecordAcceptance::IsNewer(record, current))
            return false;
    }
    const bool blob_stored = _state.available.count(blob_id) != 0;
    if(known != _state.records.end())
    {
        KVPairMetadataLocal& local = known->second;
        const HashValue current_id = local.current.blob_id;
        // With the new blob here, the old ones can go. Without it, the current blob, if stored, is
        // kept as the previous one, so the key still has a readable value meanwhile.
        if(blob_stored)
        {
            if(current_id != blob_id)
                _DeleteBlob(_state, current_id);
            if(local.has_previous)
                DropPrevious(_state, local, blob_id);
        }
        else if(_blobs.Has(ext::SliceValue(current_id.Bytes, sizeof(current_id.Bytes))))
            local.KeepPrevious(current_id, local.current.timestamp);
        // Erased before the new entry is set, so an unchanged blob id keeps its index entry.
        _state.blob_index.erase(current_id);
    }
    _state.blob_index[blob_id] = key;

    const bool first = known == _state.records.end();
    if(first)
        known = _state.records.emplace(key, KVPairMetadataLocal::FromFirst(record)).first;
    else
        known->second.ReplaceCurrent(record);
    (void)_entries.Set(ext::SliceValue(key.Bytes, sizeof(key.Bytes)),
                       ext::SliceValue(&known->second, KVPairMetadataLocal::SIZE));
    // The callback runs with the map's lock held, so it must not call Update or Get.
    if(!blob_stored && _request)
        _request(key, first ? ValueGdsRequestPriority::SyncLocalMissing
                            : ValueGdsRequestPriority::SyncLocalOutdated);
    _tree.UpdateLeaf(key, record.GetTreeChecksum());
    return true;
}

bool DkvsKeyMap::Get(const DkvsKey& key, KVPairMetadataLocal& out) const
{
    std::shared_lock hold(_lock);
    auto found = _state.records.find(key);
    if(found == _state.records.end())
        return false;
    out = found->second;
    return true;
}

// Takes no lock: the caller passes the state it already holds. Nothing is written back or
// requested.
void DkvsKeyMap::EnterStored(State& state, const KVPairMetadataLocal& local)
{
    const DkvsKey key = local.current.key;
    state.records[key] = local;
    state.blob_index[local.current.blob_id] = key;
    _tree.UpdateLeaf(key, local.current.GetTreeChecksum());
}

// When the new version uses the previous blob again, keep spares it and only the reference is
// cleared.
void DkvsKeyMap::DropPrevious(State& state, KVPairMetadataLocal& local, const HashValue& keep)
{
    const HashValue previous = local.previous_blob_id;
    if(previous != keep)
        _DeleteBlob(state, previous);
    local.ClearPrevious();
}

void DkvsKeyMap::_DeleteBlob(State& state, const HashValue& blob_id)
{
    _blobs.DeleteAllPages(blob_id);
    state.blob_index.erase(blob_id);
    state.available.erase(blob_id);
}
} // namespace osn
