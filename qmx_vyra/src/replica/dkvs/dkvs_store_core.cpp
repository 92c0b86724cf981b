/*
 * Runs the replicated store's life and its outward traffic: start and stop, suspension, root
 * announcements, record pushes, workload figures, keep-alive and tracking. Init finds the core and
 * the tables, opens the gate and starts the load thread; Term cuts off callbacks before it empties
 * the tables they read. The work object hands records back through Publish, which sends them to
 * peers and gossip. The ready and suspended flags, shared between threads, decide whether work and
 * replication go on.
 */
#include "qmx_vyra/src/replica/dkvs/dkvs_store_core.h"

#include "Nubo/core/os/log.h"
#include "Nubo/core/rt/hash_fnv.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/net_log.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/global_storage.h"

#include <algorithm>

namespace osn
{
using Hold = os::CriticalSection::Holder;
using Tracking = std::unordered_map<DkvsKey, DkvsValueUpdateCallback, DkvsKeyHash>;

size_t DkvsKeyHash::operator()(const DkvsKey& k) const
{
    return rt::HashFnv1aWords(k.Bytes, sizeof(k.Bytes));
}

// The key map is built on the tree and table members themselves, which Init later fills in place,
// and gets a function through which it can queue blob requests. The host may have no core yet;
// _MakeWork then does nothing and Init tries again.
DkvsStoreCore::DkvsStoreCore(DkvsStoreHost& host)
    : _host(host), _keys(_tree, _values, _entries,
                         [this](const DkvsKey& key, ValueGdsRequestPriority priority)
                         { _EnqueueValueGdsRequest(key, priority); })
{
    _core = _host.GetNetworkCore();
    _MakeWork();
}

// Makes the work object at most once, and not before there is a core, because _Clock reads through
// it. Until then _work is null, which is why the methods that forward to it test it first.
void DkvsStoreCore::_MakeWork()
{
    if(!_work && _core)
        _work = std::make_unique<DkvsProofOfWork>(_keys, _pending_pow, static_cast<DkvsWorkHost&>(*this),
                                                  _Clock());
}

void DkvsStoreCore::_WorkSlice()
{
    if(_work)
        _work->RunOnce(_stepped_stop);
}

// A record goes out two ways: to peers in the store's own packet, with no address to skip, and
// through the gossip layer, if the core has one, under the hash of its blob. While the store is
// not ready or is suspended the record is dropped here, not kept for a later try.
void DkvsStoreCore::Publish(const KVPairMetadataNet& record)
{
    if(!_Replicating())
        return;
    _BroadcastNewKVPairMetadata(record, nullptr);
    if(jxq::GossipDataPropagation* gdp = _core->GetGossipData())
    {
        jxq::HashValue hash;
        std::memcpy(hash.Bytes, record.blob_id.Bytes, sizeof(hash.Bytes));
        gdp->BroadcastDKVS(_swarm_id,
                           std::string_view(reinterpret_cast<const char*>(record.Bytes()), record.SIZE), 0,
                           hash, _hint, true);
    }
}

DkvsStoreCore::~DkvsStoreCore() { Term(); }

// These four read through _core unchecked, so they may be called only once the constructor or Init
// has found a core.
jxq::NetworkClock& DkvsStoreCore::_Clock() const { return *_core->GetSeam().clock; }
int64_t DkvsStoreCore::_NetworkTime() const { return _core->GetNetworkTime(); }
int64_t DkvsStoreCore::_WallMs() const { return _Clock().WallMs(); }
bool DkvsStoreCore::_IsStepped() const { return _core->GetSeam().stepped_ticking; }

bool DkvsStoreCore::Init(uint32_t swarm_id, bool start_suspended)
{
    _core = _host.GetNetworkCore();
    _MakeWork();
    GlobalStorage* storage = _host.GetGlobalStorage();
    if(!_core || !storage)
        return false;
    // Assigns only the RocksDB base of the blob table, so the object the key map was built on
    // stays in place and now reads the opened family.
    static_cast<ext::RocksDB&>(_values) = storage->GetFamily(GlobalStorage::MAIN, "dkvs.kvpair_value");
    _pending_pow = storage->GetFamily(GlobalStorage::MAIN, "dkvs.pending_pow");
    _entries = storage->GetFamily(GlobalStorage::MAIN, "dkvs.kvpair_entry");
    // The caches and all three tables are required. Some may have opened while another did not, so
    // Term releases whatever was had before Init answers false.
    if(!_cache.Init(
           storage->GetFamily(GlobalStorage::CACHE, "dkvs.kvpair_deciphered_value_cache"),
           storage->GetFamily(GlobalStorage::CACHE, "dkvs.kvpair_deciphered_value_metadata_cache")) ||
       _values.IsEmpty() || _pending_pow.IsEmpty() || _entries.IsEmpty())
    {
        Term();
        return false;
    }
    _work->Restore();
    // An unsettled network time suspends the store even if the caller did not ask for it, since
    // incoming records are verified against that time.
    const bool suspended = start_suspended || !_core->IsNetworkTimeStablized();
    _work_suspended = suspended;
    _replication_suspended = suspended;
    _swarm_id = swarm_id;
    _gate.Open();
    _BindConsole(true);
    // A stepped core gets no thread, as its owner drives the loading. A thread that fails to start
    // does not fail Init: keys can still be read from the database one by one, but nothing is
    // published while _ready stays false.
    if(!_IsStepped() && !_load_thread.Create(this, &DkvsStoreCore::_LoadThread))
        JXQ_LOG(os::LOG_ERROR | os::LOG_FILE, "[DKVS] load thread not started: the store stays not ready");
    return true;
}

// Also runs from the destructor and after a failed Init, so the thread, the work and the core are
// each checked before they are used.
void DkvsStoreCore::Term()
{
    // The load thread first: it is the one that binds, so the bindings are final once it is gone.
    if(_load_thread.IsRunning())
    {
        _load_thread.stop = true;
        // The thread may be waiting on the network clock; the wake lets it notice the stop flag
        // without sitting out the wait.
        _Clock().Wake();
        _load_thread.WaitForEnding();
    }
    if(_work)
        _work->Stop();
    // Unregistering stops new callbacks, then closing the gate refuses latecomers and waits for
    // those under way. Emptying the tables any earlier would pull them from under a running
    // callback.
    if(_core)
    {
        _BindConsole(false);
        _Unbind();
        _gate.Close();
    }
    CancelPendingLoads();
    _ready = false;
    _cache.Term();
    _tracking.Clear();
    _values.Empty();
    _pending_pow.Empty();
    _entries.Empty();
}

void DkvsStoreCore::_Unbind()
{
    // Term may come before the store ever bound itself, or a second time; then there is nothing to
    // take back.
    if(!_bound)
        return;
    _bound = false;
    _core->UnsetOnTickCallback(this);
    _core->SetPacketOnRecvCallBack(DKVS_PACKET_KIND, nullptr, {});
    if(jxq::GossipDataPropagation* gdp = _core->GetGossipData())
        gdp->SetOnDataCallback(GDP_SLOT, nullptr);
}

void DkvsStoreCore::_SetSuspended(bool suspended)
{
    // A request to resume is ignored, without a message, until the network time has settled; the
    // caller has to ask again. Suspending takes effect at once.
    if(!suspended && !_core->IsNetworkTimeStablized())
        return;
    if(suspended != _replication_suspended.load())
        JXQ_LOG(os::LOG_HIGHLIGHT | os::LOG_CONSOLE,
                suspended ? "[DKVS]: Core Suspended" : "[DKVS]: Core Resumed");
    _work_suspended = suspended;
    _replication_suspended = suspended;
}

void DkvsStoreCore::Awaken() { _MulticastSyncTreeNode(nullptr, 0); }

void DkvsStoreCore::_OnTick(uint32_t tick, int64_t)
{
    // The more leaves changed, the sooner the root is announced: each change takes 500 ms off a
    // minute. With 20 changes the threshold is 60000 - 10000 = 50000 ms; the cap of 119 keeps it
    // at 500 ms or more, so the subtraction cannot go below zero.
    const uint64_t changes = std::min<uint32_t>(_leaf_update_count.load(), 119);
    const uint64_t threshold = 60000 - changes * 500;
    const uint64_t elapsed = uint32_t((tick - _last_root_tick) * 100u);
    // Taking the smaller of the two times means both must reach the threshold: long enough since
    // the last announcement, and no leaf changed for as long. A burst of updates is thus announced
    // once, after it calms down.
    const uint64_t quiet = uint64_t(_WallMs() - _last_leaf_update.load());
    if(std::min(elapsed, quiet) < threshold)
        return;
    _last_root_tick = tick;
    _leaf_update_count = 0;
    _MulticastSyncTreeNode(nullptr, 0);
}

void DkvsStoreCore::_PushAllToCloud()
{
    jxq::GossipDataPropagation* gdp = _core ? _core->GetGossipData() : nullptr;
    if(!gdp)
        return;
    // The set is copied and each record is then looked up under its own short read, so the key map
    // is not locked during the broadcasts. A blob whose key or record has gone in the meantime is
    // skipped.
    const std::set<HashValue> available = _keys.Read([](const DkvsKeyMap::State& s) { return s.available; });
    for(const HashValue& id : available)
    {
        KVPairMetadataNet record;
        const bool found = _keys.Read(
            [&](const DkvsKeyMap::State& s)
            {
                auto key = s.blob_index.find(id);
                auto entry = key == s.blob_index.end() ? s.records.end() : s.records.find(key->second);
                if(entry == s.records.end())
                    return false;
                record = entry->second.current;
                return true;
            });
        if(!found)
            continue;
        jxq::HashValue hash;
        std::memcpy(hash.Bytes, id.Bytes, sizeof(hash.Bytes));
        gdp->BroadcastDKVS(_swarm_id,
                           std::string_view(reinterpret_cast<const char*>(record.Bytes()), record.SIZE), 0,
                           hash, _hint, true);
    }
}

DkvsWorkload DkvsStoreCore::GetWorkload(uint32_t dying_days, uint32_t target_days) const
{
    DkvsWorkload w;
    // Copied before the key map is read, so the work object is not called while the key map's lock
    // is held.
    const std::map<DkvsKey, DkvsProofOfWork::KeepAlive> alive =
        _work ? _work->GetMaintainedKeys() : std::map<DkvsKey, DkvsProofOfWork::KeepAlive>{};
    w.keepalive_hashrate = GetPoWHashRate();
    w.keepalive_key_count = alive.size();
    const int64_t now = _NetworkTime();
    _keys.Read(
        [&](const DkvsKeyMap::State& s)
        {
            for(const auto& [key, local] : s.records)
            {
                w.total_count++;
                w.total_bytes += local.current.blob_size;
                // A record whose current blob is stored counts only in the totals. Otherwise it is
                // outdated if the previous blob can be read, adding that blob's length, or
                // missing, adding the size the record gives for the current one.
                if(s.available.count(local.current.blob_id))
                    continue;
                std::string page;
                const ext::_details::ValueInStg* previous =
                    local.has_previous ? _values.GetPaged(local.previous_blob_id, 0, page) : nullptr;
                if(previous)
                {
                    w.outdated_count++;
                    w.outdated_bytes += previous->GetTotalLength();
                }
                else
                {
                    w.missing_count++;
                    w.missing_bytes += local.current.blob_size;
                }
            }
            for(const auto& [key, days] : alive)
            {
                auto entry = s.records.find(key);
                if(entry == s.records.end())
                {
                    w.unseen_key_count++;
                    continue;
                }
                // Whole days left, cut towards zero. With dying_days 10 and target_days 30 the
                // unhealthy limit is 10 + 20 / 2 = 20, so a key with 12 days left is unhealthy but
                // not dying. It needs 30 - 12 = 18 days more, which for a 1000-byte blob adds
                // 18000 hashes. A dying key counts as unhealthy too.
                const int64_t left = (int64_t(entry->second.expiry) - now) / int64_t(DKVS_DAY_MS);
                if(left <= int64_t(dying_days))
                    w.dying_key_count++;
                if(left <= int64_t(dying_days + uint32_t(target_days - dying_days) / 2))
                    w.unhealthy_key_count++;
                if(left < int64_t(target_days))
                    w.keepalive_hashes +=
                        uint64_t(int64_t(target_days) - left) * entry->second.current.blob_size;
            }
        });
    return w;
}

void DkvsStoreCore::MaintainKeyAlive(int slot, const jxq::MrcDataKey& owner, uint32_t renew_below_days,
                                     uint32_t target_days)
{
    if(_work)
        _work->MaintainKeyAlive(DkvsKey::FromOwner(owner, slot), renew_below_days, target_days);
}

void DkvsStoreCore::UnmaintainKeyAlive(int slot, const jxq::MrcDataKey& owner)
{
    if(_work)
        _work->UnmaintainKeyAlive(DkvsKey::FromOwner(owner, slot));
}

// A key without a known record gives 0 for both the expiry and the size.
uint64_t DkvsStoreCore::GetKeyExpirationTime(int slot, const jxq::MrcDataKey& owner,
                                             unsigned long long* blob_size) const
{
    KVPairMetadataLocal local;
    const bool known = _GetKVPairMetadata(DkvsKey::FromOwner(owner, slot), local);
    if(blob_size)
        *blob_size = known ? local.current.blob_size : 0;
    return known ? local.expiry : 0;
}

void DkvsStoreCore::Track(int slot, const jxq::MrcDataKey& owner, const DkvsValueUpdateCallback& callback)
{
    const DkvsKey key = DkvsKey::FromOwner(owner, slot);
    // The updater works on a copy of the map, so readers keep their snapshot. It lives to the end
    // of the method, so the key map and the request queue are locked under the tracking writer, in
    // the store's lock order.
    decltype(_tracking)::Updater update(_tracking);
    if(Tracking* copy = update._Clone())
        (*copy)[key] = callback;
    ValueAvailability a;
    if(_KeyValueAvailability(key, &a) && !a.current_blob)
        _EnqueueValueGdsRequest(key, a.previous_blob || a.cached
                                         ? ValueGdsRequestPriority::TrackLocalOutdated
                                         : ValueGdsRequestPriority::TrackLocalMissing);
}

void DkvsStoreCore::Untrack(int slot, const jxq::MrcDataKey& owner)
{
    decltype(_tracking)::Updater update(_tracking);
    if(Tracking* copy = update._Clone())
        copy->erase(DkvsKey::FromOwner(owner, slot));
}

void DkvsStoreCore::ClearTrackingKeys()
{
    decltype(_tracking)::Updater update(_tracking);
    update._CreateNew();
}

void DkvsStoreCore::_CallTracker(const DkvsKey& key)
{
    // The callback is copied out so that the snapshot is released before user code runs, and that
    // code may itself track or untrack keys. Untrack does not wait for a call under way, so the
    // cookie must outlive it.
    DkvsValueUpdateCallback callback;
    {
        decltype(_tracking)::Snapshot snap(_tracking);
        auto found = snap->find(key);
        if(found == snap->end())
            return;
        callback = found->second;
    }
    if(callback.function)
        callback.function(key.GetSlot(), key.GetOwner(), callback.cookie);
}
} // namespace osn
