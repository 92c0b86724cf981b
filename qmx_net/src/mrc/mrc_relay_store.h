#pragma once
// jxq::MrcMessageRelayStore: one relay swarm's messages and their graph. Messages are kept on disk
// in two stores for 48 hours (longer while their days to live last) and the last 2 hours of them
// in a memory pool. The graph is tracked as sets of ids: tips (held messages no held message names
// as a parent: offered in status packets and taken as the parents of this node's next message),
// missing parents (requested from peers until they come or are given up as lost), referenced ids,
// and this node's own messages that nothing has built on yet (unconfirmed, sent again until one
// does).
//
// Disk formats: the packet store maps the 8 id bytes (as held in memory) to the whole message;
// the time-index store maps 16 bytes, the message time in ms as an rt::BigEndianNumber<int64_t>
// then the id bytes, to the expiry time in ms (8 bytes little-endian). Message time is the
// envelope's time in ms. A message's two entries go in one write (one write batch on RocksDB).
//
// Which ids the packet store holds is kept in memory too, as the set of ids of the time index
// (read at Init, then kept with every write and removal), so that a message's Put asks the disk
// nothing. A packet entry without its time-index entry (left by a write cut short in an earlier
// run) is not in the set and is written again whole by the Put that brings the message.
//
// The clock is the swarm's: SetNow with the network time on every tick and every background
// pass. The waits of StopSearch and Term sleep on the clock given at construction, 100 ms at a
// time.
//
// Threads: every operation takes the store's recursive lock, Search and SearchHashDesc for their
// whole run (callbacks included), so callbacks may use the store again. StopSearch and Term raise
// the stop flag without the lock. Get answers bytes in a buffer of the calling thread, valid until
// that thread's next Get.
// On failure: before Init, after Term, or when a store is missing, every operation answers empty;
// disk values that are no valid message with a valid proof of work read as absent.
#include "Nubo/core/ext/fast_map.h"
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/mrc/mrc_message.h"
#include "qmx_net/src/storage/kv_store.h"
#include "qmx_net/src/storage/storage_factory.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace jxq
{
class NetworkClock;

struct MrcWorkload
{
    uint64_t Disk = 0;
    uint64_t Tips = 0;
    uint64_t Missing = 0;
};

class MrcMessageRelayStore
{
public:
    enum PacketSource : uint32_t
    {
        SOURCE_STORE = 0, // read back from this store
        SOURCE_SELF = 1,  // this node's own message
        SOURCE_PEER = 2,
        SOURCE_CLOUD = 3,
    };
    static constexpr int64_t POOL_SPAN_MS = 2 * 3600000LL, KEEP_SPAN_MS = 48 * 3600000LL;
    static constexpr int64_t FUTURE_MS = 60000, DAY_MS = 86400000LL;
    static constexpr uint32_t STATUS_MAX = 127, HASH_LIST_MAX = 128;
    static constexpr uint32_t DUE_PER_CALL = 32, DUE_LIST_MAX = 128;
    static constexpr uint32_t PARENTS_MAX = 4;

    using RequestCallback = std::function<void(uint64_t id)>;
    using MessageCallback = std::function<void(const MrcMessage* message)>;
    using IdCallback = std::function<void(uint64_t id)>;

    MrcMessageRelayStore(NetworkClock& clock, RequestCallback request);
    ~MrcMessageRelayStore();
    MrcMessageRelayStore(const MrcMessageRelayStore&) = delete;
    MrcMessageRelayStore& operator=(const MrcMessageRelayStore&) = delete;

    // Takes both stores (releasing them on failure); false when either is missing.
    bool Init(itfc::MrcMessageRelayStorage storage);
    void Term();
    void StopSearch();
    bool IsInitialized() const { return _initialized.load(); }

    void SetNow(int64_t network_ms);
    int64_t GetNow() const { return _now.load(); }

    // The pool's copy; null when already held (unless read back, source 0), before Init, or when
    // memory runs out.
    const MrcMessage* Put(uint64_t id, const MrcMessage* message, PacketSource source);
    const MrcMessage* Get(uint64_t id, bool load);

    // Oldest first, from `from` to `to` (ms); with points, only envelopes that name one of them.
    void Search(int64_t from, int64_t to, const ext::fast_set<uint64_t>* points,
                const MessageCallback& found);
    // Newest first, from the first message at or after `from` down to `to`, at most
    // min(maximum, 128) (a maximum below 1 counts as 1); the first and last times visited, 0 for none.
    void SearchHashDesc(int64_t from, int64_t to, int16_t maximum, std::vector<uint64_t>& ids,
                        int64_t& newest, int64_t& oldest);

    // The ids of a status body (reserved byte, count, ids) not held here.
    void SearchMissing(const uint8_t* status, uint32_t length, const IdCallback& missing);
    // The missing parents due for a request (at most 32 per call); gives up on the stale ones.
    void SearchMissing(const IdCallback& due);
    // The same walk, appending at most 128 due ids.
    void SearchMissing(std::vector<uint64_t>& due);
    void SearchUnConfirmed(const MessageCallback& found);
    void InsertMissing(const uint64_t* ids, uint32_t count);

    // Parents for this node's next message, taken off the tips: 4 with more than 8 tips, 3 with 5
    // to 8, else 2 (fewer when fewer exist, and no more than limit); one id 0 with no tips. 0
    // before Init or with a limit of 0.
    uint32_t PickParents(uint64_t parents[PARENTS_MAX], uint32_t limit = PARENTS_MAX);
    // Reserved byte 0, the count, then up to 127 tips; false before Init.
    bool BuildStatus(std::vector<uint8_t>& status);
    bool OutOfSync();
    // Deletes what outlived 48 hours and its days to live from disk, and empties the pool of
    // messages older than 2 hours.
    void Shrink();

    // Over the pool: newest first from `from` down to `to` when to < from, else oldest first;
    // filtered by application and action where they are not 0; at most count calls.
    void GetPooled(const MessageCallback& found, int64_t from, int64_t to, uint16_t app, uint16_t action,
                   uint16_t count);
    // The time of the newest entry of the time index, 0 for none.
    int64_t GetNewestTime() const;
    // The latest reference time of a missing parent before t, 0 for none.
    int64_t GetMissingTime(int64_t t);
    MrcWorkload GetWorkload() const;
    // With detailed set, writes the graph to the log line by line: "[Exist]" and the pooled
    // messages by time, "[Missing]" and "[Lost]" with their ids in ascending order, then
    // "[ChildlessSet]" and "[Unconfirmed]" with their messages; an id of those two sets whose
    // message has left the pool is logged as "Removed:" and leaves the set. The name is not used.
    void Dump(const rt::String_Ref& name, bool detailed);

    // For tests and the console: whether the id is a tip, missing, lost or unconfirmed.
    bool IsTip(uint64_t id) const;
    bool IsMissing(uint64_t id) const;
    bool IsLost(uint64_t id) const;
    bool IsUnconfirmed(uint64_t id) const;

private:
    struct Missing
    {
        int64_t ReferenceTime;
        int64_t LastRequest;
        uint64_t Requests;
    };
    // Counts a search as running while it lives.
    class SearchScope;

    NetworkClock& _clock;
    mutable os::CriticalSection _lock;
    std::unordered_map<uint64_t, MrcMessage*> _pool;
    std::multimap<int64_t, uint64_t> _pool_times;
    std::unordered_map<uint64_t, Missing> _missing;
    std::unordered_set<uint64_t> _lost;
    std::unordered_set<uint64_t> _referenced;
    std::unordered_set<uint64_t> _tips;
    std::unordered_set<uint64_t> _unconfirmed;
    RequestCallback _request;
    KVStore _packets;
    KVStore _time_index;
    ext::fast_set<uint64_t> _on_disk; // the ids of the time index
    std::atomic<bool> _initialized{false};
    std::atomic<bool> _stop{false};
    std::atomic<int64_t> _searches{0};
    std::atomic<int64_t> _now{0};
    std::atomic<uint64_t> _disk_count{0};
    bool _out_of_sync_said = false;
    int64_t _out_of_sync_at = 0;

    bool _Has(uint64_t id) const;
    template <typename SET> bool _Holds(const SET& set, uint64_t id) const;
    // Logs the set's pooled messages; ids whose message has left the pool leave the set.
    void _DumpMessages(const char* title, std::unordered_set<uint64_t>& ids);
    void _WaitForSearches();
    void _ReleasePool();
    template <typename DUE> void _WalkMissing(uint32_t limit, DUE&& due);
    void _WriteToDisk(uint64_t id, const MrcMessage* message);
    // Positioned at the first time-index key not before the given one; null or not valid when none.
    itfc::KVStoreIterator* _SeekIndex(int64_t time) const;
};

// The time-index key of a message: its time, then its id.
struct MrcTimeIndexKey
{
    static constexpr uint32_t SIZE = 16;
    uint8_t Bytes[SIZE];

    MrcTimeIndexKey(int64_t time_ms, uint64_t id);
    static int64_t TimeOf(const itfc::KVStoreKey& key);
    static uint64_t IdOf(const itfc::KVStoreKey& key);
};
} // namespace jxq
