/*
 * Runs the store's background thread: it reads the stored blob ids and entries into the key map,
 * binds the store to the network, then does a service round about every 100 ms until stopped. A
 * round completes the waiting loads that are due and, while replicating, turns queued requests
 * into gossip requests. The request queue carries a key from one round to the next: a blob asked
 * for is planned again until a later round finds it stored, or its key unknown or expired.
 */
#include "Nubo/core/os/log.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/net_log.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_store_core.h"

#include <cstdio>
#include <cstring>

namespace osn
{
using State = DkvsKeyMap::State;

namespace
{
// A cursor over a family from its first key, visiting keys of that size only.
rocksdb::Iterator* AtFirst(const ext::RocksDB& db)
{
    rocksdb::Iterator* it = db.NewIterator();
    if(it)
        it->SeekToFirst();
    return it;
}
} // namespace

uint32_t DkvsStoreCore::_LoadThread(void*)
{
    _LoadDatabase();
    while(!_load_thread.stop.load() && _Clock().Sleep(100, _load_thread.stop))
        _ServiceRound();
    CancelPendingLoads();
    return 0;
}

// Blob ids are read before entries, because the second pass tells a missing blob by its absence
// from the set the first pass filled.
void DkvsStoreCore::_LoadDatabase()
{
    JXQ_LOG(os::LOG_NORMAL | os::LOG_CONSOLE, "DB Load started");
    const int64_t started = _WallMs();
    std::set<HashValue> stored;
    for(ext::RocksCursor c(AtFirst(_values), sizeof(HashValue)); c.IsValid() && !_load_thread.stop.load();
        c.Next())
    {
        HashValue id;
        std::memcpy(id.Bytes, c.Key().data(), sizeof(id.Bytes));
        stored.insert(id);
    }
    // Merged in one step, so the exclusive lock is not held during the scan; ids entered meanwhile
    // stay.
    _keys.Write([&](State& s) { s.available.insert(stored.begin(), stored.end()); });
    for(ext::RocksCursor c(AtFirst(_entries), sizeof(DkvsKey)); c.IsValid() && !_load_thread.stop.load();
        c.Next())
    {
        // A value of another size cannot be copied into the record, so its key stays out of the
        // map.
        if(c.Value().size() != sizeof(KVPairMetadataLocal))
            continue;
        DkvsKey key;
        KVPairMetadataLocal record;
        std::memcpy(&key, c.Key().data(), sizeof(key));
        std::memcpy(&record, c.Value().data(), sizeof(record));
        _keys.Write(
            [&](State& s)
            {
                // The insert tests and marks the key in one step under the lock, so a record
                // entered on demand is not entered again from the copy this cursor read.
                if(!s.fetched_keys.insert(key).second)
                    return; // read on demand already
                _keys.EnterStored(s, record);
                // The request queue's lock is taken inside the key map's here, so code holding the
                // queue's lock must not take the key map's.
                if(!s.available.count(record.current.blob_id))
                    _requests.ScheduleRetry(key, uint64_t(_WallMs()) + 5000);
            });
    }
    char line[80];
    std::snprintf(line, sizeof(line), "DB Load finished in %.3f seconds", double(_WallMs() - started) / 1000);
    JXQ_LOG(os::LOG_NORMAL | os::LOG_CONSOLE, line);
    // A load cut short by a stop leaves the store unbound and not ready.
    if(!_load_thread.stop.load())
        _GoReady();
}

void DkvsStoreCore::_GoReady()
{
    // A failed start is only logged: the store still binds its callbacks and becomes ready.
    if(!_IsStepped() && !_work->Start())
        JXQ_LOG(os::LOG_ERROR | os::LOG_FILE, "[DKVS] work thread not started: nothing is worked");
    if(jxq::GossipDataPropagation* gdp = _core->GetGossipData())
    {
        gdp->SetOnDataCallback(GDP_SLOT, this);
        gdp->Permissions(GDP_SLOT).PeerLimit = SLOT_SIZE_LIMIT;
        gdp->Permissions(GDP_SLOT).CloudLimit = SLOT_SIZE_LIMIT;
    }
    _core->SetOnTickCallback(this, &DkvsStoreCore::_OnTick);
    _core->SetPacketOnRecvCallBack(DKVS_PACKET_KIND, this, &DkvsStoreCore::_OnRecv);
    _bound = true;
    _ready = true;
    _MulticastSyncTreeNode(nullptr, 0);
}

void DkvsStoreCore::_ServiceRound()
{
    _CompleteDueLoads();
    if(_Replicating())
        _ServeRequests();
}

void DkvsStoreCore::_CompleteDueLoads()
{
    // Taken out first, called after: a callback may load again, or take its own module's lock.
    for(const DkvsAsyncLoadRecord& load : _waiting.TakeDue(_WallMs()))
    {
        if(!load.callback)
            continue;
        std::string value;
        const bool loaded =
            _LoadKeyValue(load.key, nullptr, load.secret.Bytes, value, nullptr, load.no_cache_update, false);
        // Called for a failed load too, so the waiting caller gets its answer. The bytes belong to
        // the local string and last only for this call.
        CompleteLoad(load, reinterpret_cast<const uint8_t*>(value.data()), uint32_t(value.size()), loaded);
    }
}

void DkvsStoreCore::_ServeRequests()
{
    jxq::GossipDataPropagation* gdp = _core->GetGossipData();
    DkvsRequestQueue::Next next;
    for(uint32_t served = 0; served < REQUESTS_PER_ROUND; served++)
    {
        const uint64_t now = uint64_t(_WallMs());
        if(!_requests.TakeNext(now, next))
            return;
        HashValue id;
        const uint64_t network_time = uint64_t(_NetworkTime());
        const bool wanted = _keys.Read(
            [&](const State& s)
            {
                auto found = s.records.find(next.key);
                if(found == s.records.end() || found->second.expiry < network_time)
                    return false; // an expired key waits for a newer record
                id = found->second.current.blob_id;
                return !s.available.count(id);
            });
        // Dropped without a new plan, though it still counts towards the round's limit.
        if(!wanted)
            continue;
        if(gdp)
        {
            jxq::HashValue hash;
            std::memcpy(hash.Bytes, id.Bytes, sizeof(hash.Bytes));
            gdp->Request(_swarm_id, &hash, 1, _hint, {SLOT_SIZE_LIMIT, 0, next.gossip_priority, 1});
        }
        // Planned even without a gossip data object, so the key is not lost.
        _requests.PlanRetry(next, now);
    }
}

void DkvsStoreCore::CancelPendingLoads()
{
    // Loads still waiting when the thread ends are completed as failed, with null data and size 0.
    for(const DkvsAsyncLoadRecord& load : _waiting.TakeAll())
        CompleteLoad(load, nullptr, 0, false);
}
} // namespace osn
