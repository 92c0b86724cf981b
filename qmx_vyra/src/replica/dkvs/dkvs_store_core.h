#pragma once
// osn::DkvsStoreCore: the process's replicated key-value store. Each value lives in a slot of an
// owner key (DkvsKey); each version is an encrypted blob named by its SHA-256 and described by a
// signed 160-byte record that carries a proof of work. Records travel in the store's own packets,
// kind 'k', within one swarm (the node's global swarm); blobs travel through slot 1 of the gossip
// data layer, records also to and from the cloud through it.
//
// Life: constructed suspended and not ready; Init opens the tables and starts the load thread,
// which reads the database, then makes the store ready: it registers the packet kind, the tick and
// the gossip callbacks and announces the root of its sync tree. From then on the load thread
// completes waiting loads and sends blob requests every 100 ms. Term unregisters, waits until no
// packet or gossip callback of the store runs, and stops the threads. Until the store is ready,
// keys are read from the database one by one when first used.
//
// On a core whose seam steps its ticking (the test fabric) no thread is made: the owner calls
// _LoadDatabase once, then _ServiceRound for each 100 ms of the load thread's loop and _WorkSlice
// for each of the work thread's.
//
// Saves store the blob and the deciphered copy at once, so that the new version reads back before
// its record exists; the record comes when its proof of work is done. Loads read the newest
// readable version: the current blob, an earlier blob kept while the current one is missing, or
// the deciphered copy. A load with a fetch record may complete later, exactly once, on another
// thread, with no store lock held.
//
// Lock order: tracking writer -> key map -> request queue; key map (shared) -> cache; work lock
// -> pending-work table. Waiting loads are taken out under their own lock and called after.
//
// Threads: every public member from any thread; the packet handler on the core's receive threads,
// the gossip callbacks on its receive threads and the cloud client's thread, the tick on the
// ticking thread, several at once.
// On failure: Init answers false without its tables; bad packets and records are dropped
// silently, except the lines the sync exchange logs; a save whose blob cannot be stored is logged
// and queues nothing.
#include "Nubo/core/os/command_line.h"
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/os/read_write_mutex.h"
#include "Nubo/core/os/thread.h"
#include "Nubo/core/os/thread_safe_mutable.h"
#include "qmx_net/src/gdp/gdp_slot.h"
#include "qmx_net/src/packet.h"
#include "qmx_net/src/packet_recv_context.h"
#include "qmx_vyra/src/base/private_shadow.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_call_gate.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_deciphered_cache.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_key.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_key_map.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_proof_of_work.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_record_acceptance.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_request_queue.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_store_host.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_sync_packet.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_tree.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_value_availability.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_value_secrets.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_value_update_callback.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_waiting_loads.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_workload.h"
#include "qmx_vyra/src/replica/dkvs/kvpair_metadata_local.h"
#include "qmx_vyra/src/replica/dkvs/kvpair_metadata_net.h"
#include "qmx_vyra/src/replica/dkvs/kvpair_metadata_pending_pow.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

namespace jxq
{
class NetworkServiceCore;
class NetworkClock;
} // namespace jxq

namespace osn
{
struct DkvsKeyHash
{
    size_t operator()(const DkvsKey& k) const;
};

class DkvsStoreCore final : public jxq::GdpSlotHandler, private DkvsWorkHost
{
public:
    using KVPairMetadataNet = osn::KVPairMetadataNet;
    using KVPairMetadataLocal = osn::KVPairMetadataLocal;
    using ValueAvailability = DkvsValueAvailability;
    using DKVS_TREENODE_PACKET_BODY = DkvsTreeNodeBody;
    using ValueSecret = sec::DataBlock<32, true>;
    using SyncPacket = jxq::PacketBuf<2016, 32>;

    static constexpr uint32_t GDP_SLOT = 1;
    static constexpr uint32_t SLOT_SIZE_LIMIT = 1048576;
    static constexpr uint32_t LOAD_WAIT_DEFAULT_MS = 5000;
    static constexpr uint32_t REQUESTS_PER_ROUND = 10;
    static constexpr int64_t RECORD_LEAD_MAX_MS = 3600000;

    // Sync counters; the console prints them.
    struct SyncCounters
    {
        std::atomic<uint64_t> tree_received{0}, tree_sent{0}, tree_dropped{0};
    };

    explicit DkvsStoreCore(DkvsStoreHost& host);
    ~DkvsStoreCore();
    DkvsStoreCore(const DkvsStoreCore&) = delete;
    DkvsStoreCore& operator=(const DkvsStoreCore&) = delete;

    bool Init(uint32_t swarm_id, bool start_suspended);
    void Term();
    bool IsReady() const { return _ready.load(); }
    // From the start of Term: packets and gossip callbacks are refused, and Term waits for those
    // under way.
    bool IsClosing() const { return _gate.IsClosed(); }
    bool IsSuspended() const { return _replication_suspended.load(); }
    uint32_t GetSwarmId() const { return _swarm_id; }

    // Saving. Values above 1 MiB are ignored.
    void SavePublic(int slot, const jxq::ED_PrivateKey& key, long long timestamp, const void* data,
                    uint32_t size, const ValueSecret& secret, uint32_t ttl_in_days);
    void SavePrivate(int slot, const jxq::ED_PrivateKey& key, long long timestamp, const void* data,
                     uint32_t size, TagSecret* secret_out, uint32_t ttl_in_days);

    // Loading into `out`; the version's timestamp into *timestamp when given.
    bool LoadPublic(int slot, const jxq::MrcDataKey& owner, const ValueSecret& secret, std::string& out,
                    long long* timestamp, const osn_async_data_fetch* fetch, bool no_cache_update = false,
                    bool urgent = false, bool ignore_cache = false);
    bool LoadPrivate(int slot, const jxq::MrcDataKey& owner, const PrivateShadow& shadow, std::string& out,
                     long long* timestamp, const osn_async_data_fetch* fetch, bool urgent = false,
                     bool ignore_cache = false);
    bool LoadPrivate(int slot, const jxq::ED_PrivateKey& key, std::string& out, long long* timestamp,
                     const osn_async_data_fetch* fetch, bool urgent = false, bool ignore_cache = false);
    void Preload(int slot, const jxq::MrcDataKey& owner);
    bool HasValue(int slot, const jxq::MrcDataKey& owner) const;
    bool IsValueMissing(int slot, const jxq::MrcDataKey& owner) const;
    bool DeriveSecretForLatestAvailableValue(int slot, const jxq::ED_PrivateKey& key, TagSecret* out) const;

    // Tracking and keep-alive.
    void Track(int slot, const jxq::MrcDataKey& owner, const DkvsValueUpdateCallback& callback);
    void Untrack(int slot, const jxq::MrcDataKey& owner);
    void ClearTrackingKeys();
    void MaintainKeyAlive(int slot, const jxq::MrcDataKey& owner, uint32_t renew_below_days,
                          uint32_t target_days);
    void UnmaintainKeyAlive(int slot, const jxq::MrcDataKey& owner);
    uint64_t GetKeyExpirationTime(int slot, const jxq::MrcDataKey& owner,
                                  unsigned long long* blob_size) const;

    // Running.
    void _SetSuspended(bool suspended);
    void Awaken();
    void _OnTick(uint32_t tick, int64_t network_time);
    void _PushAllToCloud();
    DkvsWorkload GetWorkload(uint32_t dying_days, uint32_t target_days) const;
    void CancelPendingLoads();

    // The threads' parts, called by the owner on a stepped seam.
    void _LoadDatabase();
    void _ServiceRound();
    void _WorkSlice();
    uint64_t GetPoWHashRate() const { return _work ? _work->GetHashRate() : 0; }
    size_t GetPendingWorkCount() const { return _work ? _work->GetQueueSize() : 0; }

    // Sync packets.
    void _MulticastSyncKey(const DkvsKey& key);
    void _MulticastSyncTreeNode(const uint8_t* path, uint8_t depth);
    void _BroadcastNewKVPairMetadata(const KVPairMetadataNet& record, const jxq::NetworkAddress* skip);
    void _PrepareSyncKeyPacket(const DkvsKey* keys, uint8_t count, jxq::Packet& packet);
    bool _PrepareSyncTreeNodePacket(const uint8_t* path, uint8_t depth, jxq::Packet& packet);
    void _OnRecv(const void* data, uint32_t length, const jxq::PacketRecvContext& context);
    static bool _LeafPacket0HasNewerData(const DkvsTreeNodeBody& a, const DkvsTreeNodeBody& b);
    const SyncCounters& GetSyncCounters() const { return _sync; }
    // The checksum of the sync tree's root: equal roots mean equal records.
    uint32_t GetRootChecksum() const
    {
        uint32_t crc = 0;
        return _tree.GetNodeCrc(nullptr, 0, crc) ? crc : 0;
    }

    // Gossip data, slot 1.
    bool OnDataAssembled(jxq::GdpDataInMem* block, const jxq::GdpHint& hint) override;
    bool OnDataRecvUnfragmented(const jxq::HashValue& hash, const jxq::GdpHint& hint, const uint8_t* data,
                                uint32_t length) override;
    uint64_t OnDataDiscovered(const jxq::HashValue& hash, const jxq::GdpHint& hint, const uint8_t* first,
                              uint32_t length, uint32_t total) override;
    jxq::GdpDataPage* OnDataRequested(const jxq::HashValue& hash, const jxq::GdpHint& hint,
                                      uint32_t index) override;
    bool _IsNeededGdsData(const DkvsKey& key, const HashValue& blob_id, uint32_t length) const;
    void _ProcessGdsDataRecv(const HashValue& blob_id, const uint8_t* data, uint32_t length);

    // Reading the key map.
    bool _GetKVPairMetadata(const DkvsKey& key, KVPairMetadataLocal& out) const;
    int64_t _GetTimestampOfLatestAvailableValue(const DkvsKey& key) const;
    bool _KeyValueAvailability(const DkvsKey& key, ValueAvailability* out) const;
    void _ForceFetchKeyFromDB(const DkvsKey& key) const;
    size_t GetWaitingLoadCount() const { return _waiting.Count(); }
    const DkvsRequestQueue& GetRequestQueue() const { return _requests; }

    // The console "dkvs" (dkvs_console.cpp), bound while the store runs on a core with local
    // services; its lines go to the log, none into the reply. False for a word it does not know.
    bool _OnExecuteCommand(const os::CommandLine& command, rt::String& reply);
    void _Find(const rt::String_Ref& text, bool flag);
    static void _sCommandLineTrackCallback(int slot, const jxq::MrcDataKey& owner, void* cookie);
    void _CommandLineTrackCallback(const DkvsKey& key);

private:
    DkvsStoreHost& _host;
    jxq::NetworkServiceCore* _core = nullptr;
    uint32_t _swarm_id = 0;
    const jxq::GdpHint _hint{GDP_SLOT};
    DkvsBlobTable _values;
    ext::RocksDB _pending_pow, _entries;
    std::atomic<bool> _ready{false};
    std::atomic<bool> _work_suspended{true}, _replication_suspended{true};
    DkvsCallGate _gate;
    bool _bound = false; // packet kind, tick and gossip slot
    bool _console_bound = false;

    DKVSTree _tree;
    // Mutable: reads on demand before the database is loaded fill it.
    mutable DkvsKeyMap _keys;

    mutable DkvsDecipheredCache _cache; // loads (const) keep it current
    DkvsWaitingLoads _waiting;
    mutable DkvsRequestQueue _requests;
    os::ThreadSafeMutable<std::unordered_map<DkvsKey, DkvsValueUpdateCallback, DkvsKeyHash>> _tracking;

    // Made once the network core (and so the clock) is known.
    std::unique_ptr<DkvsProofOfWork> _work;
    std::atomic<bool> _stepped_stop{false};

    os::Thread _load_thread;
    SyncCounters _sync;
    std::atomic<int64_t> _last_leaf_update{0};
    std::atomic<uint32_t> _leaf_update_count{0};
    uint32_t _last_root_tick = 0;

    jxq::NetworkClock& _Clock() const;
    int64_t _NetworkTime() const;
    int64_t _WallMs() const;
    bool _IsStepped() const;
    bool _Replicating() const { return _ready.load() && !_replication_suspended.load(); }

    // Start and stop (dkvs_load_thread.cpp).
    uint32_t _LoadThread(void*);
    void _GoReady();
    void _Unbind();
    void _CompleteDueLoads();
    void _ServeRequests();
    void _BindConsole(bool on);

    // Saving and loading (dkvs_store_save.cpp, dkvs_store_load.cpp).
    void _Save(const DkvsKey& key, const jxq::ED_PrivateKey& signer, long long timestamp, const void* data,
               uint32_t size, const uint8_t* secret, uint32_t ttl_in_days, bool sealed);
    bool _LoadKeyValue(const DkvsKey& key, const PrivateShadow* shadow, const uint8_t* secret,
                       std::string& out, long long* timestamp, bool no_cache_update, bool ignore_cache) const;
    bool _Load(const DkvsKey& key, const PrivateShadow* shadow, const ValueSecret* secret,
               long long* timestamp, std::string& out, const osn_async_data_fetch* fetch,
               bool no_cache_update, bool urgent, bool ignore_cache);
    bool _OpenCached(const DkvsKey& key, const PrivateShadow* shadow, std::string& out, long long* timestamp,
                     DkvsValueMetadata& cached) const;
    bool _IsPageStored(const HashValue& blob_id) const;
    void _EnqueueValueGdsRequest(const DkvsKey& key, ValueGdsRequestPriority priority) const;
    void _AnswerWaitingLoads(const DkvsKey& key);
    void _CallTracker(const DkvsKey& key);

    // Sync (dkvs_sync_receive.cpp).
    void _OnKeyRecords(const uint8_t* p, uint32_t length, const jxq::PacketRecvContext& context);
    void _OnTreeNode(const uint8_t* p, uint32_t length, const jxq::PacketRecvContext& context);
    void _ReplyToTreeNode(const DkvsTreeNodeBody& received, const jxq::PacketRecvContext& context);
    void _SendReply(SyncPacket& packet, const jxq::PacketRecvContext& context);
    void _Broadcast(const jxq::Packet& packet, const jxq::NetworkAddress* skip, uint32_t flags);
    void _DumpBlockedLeaf(const DkvsTreeNodeBody& received, const DkvsTreeNodeBody& local);

    // Acceptance and the key map.
    bool _VerifyIncomingKVPairMetadataNonceAndSignature(const KVPairMetadataNet& record) const
    {
        return DkvsRecordAcceptance::Verify(record, _NetworkTime());
    }
    static bool _KVMetadata0IsNewer(const KVPairMetadataNet& a, const KVPairMetadataNet& b)
    {
        return DkvsRecordAcceptance::IsNewer(a, b);
    }
    bool _UpdateKVPairMap(const KVPairMetadataNet& record, bool force) { return _keys.Update(record, force); }

    // What the work thread takes from the store.
    void _MakeWork();
    int64_t GetNetworkTime() override { return _NetworkTime(); }
    bool IsWorkAllowed() override { return _ready.load() && !_work_suspended.load(); }
    void Publish(const KVPairMetadataNet& record) override;
};
} // namespace osn
