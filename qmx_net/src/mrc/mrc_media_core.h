#pragma once
// jxq::MrcMediaRelayCore: the relay's media store. Media never travels inside a message: the
// sender encrypts each blob under the SHA-256 of its plain bytes (so equal media gives an equal
// blob on every node), keeps it, publishes it through the gossip layer's relay slot (hint
// jxq::MRC_HINT) and puts a 52-byte offload record into the message (mrc_media_offload.h). Every
// node that sees a record keeps it, fetches the blob from the swarm, keeps it until the record
// expires and serves it to peers; a node that holds the key (recipient or sender) also keeps the
// plain copy and hands it out.
//
// Stores (from the factory's CreateMediaRelayStorage): blobs (paged, by blob hash); offload items
// (84 bytes: record and key, all-zero key when this node only relays); the expiry index (8-byte
// rt::BigEndianNumber expiry ms then the hash, empty value); plain copies; swarm info (n x 20-byte
// swarm addresses, the zero address for the relay's own swarm).
//
// While delayed the store records offloads and serves loads, but refuses every gossip hook and
// neither expires, fetches nor serves peers; Resume lifts it. Expiry times are network ms; the
// sweeps compare with the wall clock of the core's seam.
//
// Threads: one lock guards Init, Term, the pending loads, the missing-request set, the workload
// count and clean-up; pending loads complete under it on the thread that delivered the blob. The
// gossip callbacks run on receive threads, OnTick on the ticking thread, the rest on callers'
// threads; the other operations work on the thread-safe stores without the lock. A pending load
// not completed within its fetch's wait (5000 ms by default) is answered with nothing by the tick.
// On failure: every operation answers false, -2 or empty while not ready; records with a bad proof
// of work, above 24 MiB, with an all-zero key, or expired without a key are ignored; offload values
// of the wrong length are deleted by the sweep and ignored elsewhere; nothing throws.
#include "Nubo/core/ext/fast_map.h"
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/gdp/gdp_data.h"
#include "qmx_net/src/gdp/gdp_slot.h"
#include "qmx_net/src/mrc/hash_value.h"
#include "qmx_net/src/mrc/mrc_media_discovery.h"
#include "qmx_net/src/mrc/mrc_media_offload.h"
#include "qmx_net/src/storage/storage_factory.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace os
{
class ProgressReport;
}
namespace rt
{
class String;
}

namespace jxq
{
class NetworkServiceCore;
class GossipDataPropagation;
class MessageRelayCore;

// Counts and bytes of unexpired offload items, and of those whose blob is here.
struct MrcMediaWorkload
{
    int64_t TotalCount = 0, TotalBytes = 0;
    int64_t MissingCount = 0, MissingBytes = 0;
    int64_t AvailableCount = 0, AvailableBytes = 0;
};

class MrcMediaRelayCore final : public GdpSlotHandler, public MrcMediaDiscovery
{
public:
    static constexpr uint32_t MEDIA_MAX = 25165824; // 24 MiB
    static constexpr uint16_t DEFAULT_DTL = 3;
    static constexpr uint32_t PEER_LIMIT = 1048576;
    static constexpr uint32_t DEFAULT_WAIT_MS = 5000;
    static constexpr uint32_t MISSING_MAX = 10000;
    static constexpr uint32_t SHRINK_TICKS = 6000, SHRINK_AT = 3000;
    static constexpr uint32_t RETRIEVE_TICKS = 600, RETRIEVE_AT = 300;
    static constexpr uint8_t RETRIEVE_KEYED = 40, RETRIEVE_RELAYED = 30, RETRIEVE_SWEEP = 10;
    static constexpr uint8_t EXPORT_PRIORITY = 95;

    enum WorkloadState : uint32_t
    {
        NOT_COUNTED = 0,
        COUNTING = 1,
        COUNTED = 2,
    };

    explicit MrcMediaRelayCore(MessageRelayCore& relay);
    ~MrcMediaRelayCore();
    MrcMediaRelayCore(const MrcMediaRelayCore&) = delete;
    MrcMediaRelayCore& operator=(const MrcMediaRelayCore&) = delete;

    // Takes the five stores (all must be there, else all are released) and the gossip slot.
    bool Init(uint32_t swarm_id, const itfc::MrcMediaRelayStorage& stores, bool delayed);
    void Term();
    void OnTick(uint32_t tick);
    bool IsReady() const { return _ready.load(); }
    bool IsDelayed() const { return _delayed.load(); }
    void Resume() { _delayed = false; }

    // Records an offload seen in a message (with the key when this node can read it, and the
    // swarm it travels in, null for the relay's own).
    bool MediaOffloadDiscovered(const MrcMediaOffload& record, const HashValue* key,
                                const DhtAddress* swarm) override;
    // Offloads local media: encrypts, stores and publishes it to the swarms listed (the zero
    // address for the relay's own); reports through the thread's message progress.
    bool Save(uint8_t content_type, const GdpData& plain, MrcMediaOffloadItem& out, const DhtAddress* swarms,
              uint32_t swarm_count);
    // The plain media now (owned by the caller), or empty; with a fetch, its callback gets the
    // result at once or when the blob arrives.
    GdpData Load(const HashValue& hash, const GdpAsyncDataFetch* fetch, uint8_t priority);
    bool LoadMediaOffloaded(const HashValue& hash, MrcMediaOffloadItem& out) const;
    bool LoadEncryptedData(const HashValue& hash, std::string& out) { return _Load(hash, out, nullptr, 255); }
    // 1000 held; -2 not ready, unknown or relay-only; -1 no download; else per mille downloaded.
    int GetAvailability(const HashValue& hash);
    void CancelPendingLoads(bool with_gossip);
    // Writes the plain media to the path; with `chosen`, to the first free name of path, stem_1 to
    // stem_99 (a file already holding the media is taken as it is) and answers the name.
    bool Export(const HashValue& hash, const char* path, rt::String* chosen);
    // The item refreshed for a forward of `days` (the store keeps its own copy); the first form
    // rebuilds a missing blob from the plain copy.
    bool RetainExistingOffload(const HashValue& hash, uint32_t days, MrcMediaOffloadItem& out);
    bool RetainOffload(const HashValue& hash, uint32_t days, MrcMediaOffloadItem& out);
    void CleanUnusefulData(os::ProgressReport& report);
    MrcMediaWorkload GetWorkload();
    void GetWorkload(rt::String& out);
    static bool CheckOffloadPow(const MrcMediaOffload& record);
    static bool CheckOffloadPow(const MrcMediaOffloadItem& item) { return CheckOffloadPow(item.offload); }

    // The gossip slot.
    bool OnDataAssembled(GdpDataInMem* block, const GdpHint& hint) override;
    bool OnDataRecvUnfragmented(const HashValue& hash, const GdpHint& hint, const uint8_t* data,
                                uint32_t length) override;
    uint64_t OnDataDiscovered(const HashValue& hash, const GdpHint& hint, const uint8_t* first,
                              uint32_t length, uint32_t total) override;
    GdpDataPage* OnDataRequested(const HashValue& hash, const GdpHint& hint, uint32_t page) override;

    // Parts of the store's work, public for the relay's console and tests.
    void _Set(const HashValue& hash, const uint8_t* data, uint32_t length, bool local);
    void _Retrieve(const HashValue* hash, uint8_t priority);
    void _Shrink();
    uint32_t _GetSwarmIds(const HashValue& hash, std::vector<uint32_t>& ids) const;
    void _UpdateDataSwarmInfo(const HashValue& hash, const DhtAddress* swarms, uint32_t count);
    bool _IsMissingRequested(const HashValue& hash) const;
    uint32_t _PendingLoadCount(const HashValue& hash) const;

private:
    struct LoadRecord
    {
        GdpAsyncDataFetch::Callback callback;
        void* cookie;
        int64_t deadline; // wall ms after which the load is answered with nothing
    };
    // Newest first.
    using PendingLoads = std::unordered_map<HashValue, std::vector<LoadRecord>>;

    NetworkServiceCore& _core;
    GossipDataPropagation* _gossip = nullptr;
    MessageRelayCore& _relay;
    uint32_t _swarm_id = 0;
    mutable os::CriticalSection _lock;
    PendingLoads _pending;
    itfc::MrcMediaRelayStorage _stores;
    std::unordered_set<HashValue> _missing; // peers asked for these, and we lack them
    std::atomic<int64_t> _total_count{0}, _total_bytes{0}, _available_count{0}, _available_bytes{0};
    std::atomic<uint32_t> _workload_state{NOT_COUNTED};
    std::atomic<bool> _delayed{false};
    std::atomic<bool> _ready{false};

    int64_t _NetworkMs() const;
    int64_t _WallMs() const;
    bool _Counted() const { return _workload_state.load() == COUNTED; }
    void _AddCounts(std::atomic<int64_t>& count, std::atomic<int64_t>& bytes, int64_t size);
    void _RemoveCounts(std::atomic<int64_t>& count, std::atomic<int64_t>& bytes, int64_t size);
    bool _ReadItem(const HashValue& hash, MrcMediaOffloadItem& out) const;
    bool _WriteItem(const MrcMediaOffloadItem& item);
    void _WriteIndex(int64_t expiry, const HashValue& hash);
    void _DeleteIndex(int64_t expiry, const HashValue& hash);
    bool _UpdateExisting(MrcMediaOffloadItem& item, const MrcMediaOffload& record, const HashValue* key);
    void _RequestFromSwarms(const HashValue& hash, uint8_t priority);
    void _CompletePending(const HashValue& hash, const GdpData* data);
    // Answers the pending loads whose wait has passed with nothing.
    void _ExpirePendingLoads();
    void _ReleaseStores();
    bool _LoadAsync(const HashValue& hash, std::string& out, const GdpAsyncDataFetch* fetch,
                    uint8_t priority);
    // False while the blob is pending; otherwise true with the plain media, or nothing when it
    // cannot be had.
    bool _LoadFromBlob(const HashValue& hash, std::string& out, const GdpAsyncDataFetch* fetch,
                       uint8_t priority);
    bool _Load(const HashValue& hash, std::string& out, const GdpAsyncDataFetch* fetch, uint8_t priority);
    bool _Decrypt(const MrcMediaOffloadItem& item, const uint8_t* blob, uint32_t length, std::string& plain);
    void _RemoveOffload(const MrcMediaOffloadItem& item);
    void _CalcWorkload();
};
} // namespace jxq
