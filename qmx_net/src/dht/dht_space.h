#pragma once
// jxq::DhtSpace: one routing table of the DHT node, the nodes it knows grouped by distance from its
// own identifier: 41 buckets of 8 nodes for the distances 120 to 160, and an index of every node
// sorted by identifier for lookups. A table is one fixed block with no allocation of its own; the
// node builds a whole new one on each update cycle (Rebuild, DiscoverNewNodes, FinalizeUpdate) from
// the published one and the queue of discovered nodes, then publishes it.
// Threads: a published table is read-only and read by any number of threads; building one is the
// single updating thread's work. The queue is fed from any thread.
// On failure: nothing fails; nodes that cannot enter are dropped.
#include "Nubo/core/ext/async_data_queue.h"
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/dht/dht_node_base.h"
#include "qmx_net/src/dht/dht_state.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace jxq
{
struct DhtMessageParse;

// An answer of the closest-node query.
struct _CollectedNode
{
    NetworkAddress address;
    DhtAddress id;
    uint32_t distance; // from the query's target
    float latency;
};

// A node heard from, waiting for the next update cycle.
struct dht_node_discovered
{
    NetworkAddress address;
    DhtAddress id;
    int32_t distance; // from the own identifier; -1 not yet computed
    int32_t latency;  // ticks; -1 no sample
    uint32_t tick;    // when it was heard
    bool is_new;      // false: believed to be in the table, the item only refreshes it
};

struct DhtDiscoveredQueue : ext::AsyncDataQueue<dht_node_discovered>
{
    static constexpr uint32_t LIMIT = 10240; // producers stop adding beyond this
    bool IsFull() const { return GetSize() >= LIMIT; }
};

// A candidate line of "bootstrap.nodes"; a lower score is better.
struct dht_bootstrap_ip
{
    NetworkAddress address;
    float score;
};

// What a table asks of its node while it is rebuilt and fed.
class DhtSpaceHost
{
public:
    virtual const DhtAddress& GetNodeId() const = 0;
    virtual uint32_t GetTick() const = 0;
    virtual void _SendPing(const NetworkAddress& to) = 0;
    // The find_node query for the own identifier, which may bring closer nodes.
    virtual void _SendFindSelf(const NetworkAddress& to) = 0;

protected:
    ~DhtSpaceHost() = default;
};

class DhtSpace
{
public:
    static constexpr uint32_t BUCKET_COUNT = 41;
    static constexpr uint32_t BUCKET_SIZE = 8;
    static constexpr uint32_t FIRST_DISTANCE = 160 - BUCKET_COUNT + 1; // 120: 40 shared bits
    static constexpr uint32_t MAX_NODES = BUCKET_COUNT * BUCKET_SIZE;
    static constexpr uint32_t FRESH_TICKS = 6000;   // 10 minutes
    static constexpr uint32_t FORGET_TICKS = 12000; // 20 minutes
    static constexpr uint32_t QUERY_TICKS = 3000;   // 5 minutes
    static constexpr uint32_t MATURE_NODES = 40;

    using dht_node = DhtNodeBase;
    struct dht_bucket
    {
        dht_node nodes[BUCKET_SIZE];
        uint32_t count; // slots in use, from slot 0
        uint32_t bad;   // stale or slow nodes, as of the last finalisation

        dht_node& Append(const dht_node& node) { return nodes[count++] = node; }
        dht_node& Append() { return nodes[count++]; }
        bool IsFull() const { return count == BUCKET_SIZE; }
    };
    // The node lies in bucket distance - FIRST_DISTANCE at that slot; key is the first 8 bytes
    // of its identifier, big-endian, so most comparisons of a lookup stay within the index.
    struct index_entry
    {
        uint64_t key;
        uint16_t distance;
        uint16_t slot;
    };

    dht_bucket buckets[BUCKET_COUNT]; // bucket b holds the nodes at distance 120 + b
    index_entry index[MAX_NODES];     // sorted by identifier
    uint32_t index_count;
    float average_latency; // ticks, over the nodes with a known latency; 10 when none

    DhtSpace() { Clear(); }
    void Clear();
    uint32_t GetSize() const { return index_count; }
    const dht_node& NodeAt(uint32_t i) const { return _Node(index[i]); }

    // The update cycle, in this order, on a new table.
    void Rebuild(const DhtSpace& previous, DhtSpaceHost& node);
    void DiscoverNewNodes(DhtSpaceHost& node, DhtDiscoveredQueue& queue, uint32_t tick);
    void FinalizeUpdate(uint32_t tick, const DhtAddress& own_id);

    // Queues the nodes of the message's "nodes" (with ipv6, "nodes6") and, when given, its sender
    // (latency in ticks for a reply, -1 for a query), leaving out those that could not enter.
    void CollectDiscoveredNodes(const DhtMessageParse& msg, const NetworkAddress* sender, int32_t latency,
                                uint32_t tick, const DhtAddress& own_id, bool ipv6,
                                DhtDiscoveredQueue& queue) const;

    bool IsMature(uint32_t tick) const;
    // At most max nodes fresh at the tick, closest to the target first.
    uint32_t GetClosestNodes(const DhtAddress& target, uint32_t tick, _CollectedNode* out,
                             uint32_t max) const;
    float GetHighLatencyBar() const;
    float GetGoodLatencyBar() const;
    bool UpdateExisted(const DhtAddress& id, uint32_t distance, const NetworkAddress& address, float latency,
                       uint32_t tick);
    void GetNetworkScale(uint64_t* scale, uint32_t* node_count, uint32_t tick) const;
    // The fresh nodes with a known latency as "bootstrap.nodes" candidates; lines already stored
    // score better.
    void UpdateBootstrapList(const std::unordered_set<std::string>& stored, uint32_t tick,
                             std::vector<dht_bootstrap_ip>& out) const;
    void GetState(NetworkState_DHT& state, uint32_t tick) const;
    void GetStateReport(rt::String& text, uint32_t tick) const;

    static bool IsFresh(const dht_node& n, uint32_t tick) { return n.last_seen + FRESH_TICKS >= tick; }

private:
    dht_node& _Node(const index_entry& e) { return buckets[e.distance - FIRST_DISTANCE].nodes[e.slot]; }
    const dht_node& _Node(const index_entry& e) const
    {
        return buckets[e.distance - FIRST_DISTANCE].nodes[e.slot];
    }
    static uint64_t _Key(const DhtAddress& id)
    {
        uint64_t k;
        std::memcpy(&k, id.Bytes, sizeof(k));
        return __builtin_bswap64(k);
    }
    // The first index position whose identifier is not below the given one.
    uint32_t _LowerBound(const DhtAddress& id) const;
    // The index position of the identifier, or -1.
    int32_t _Find(const DhtAddress& id) const;
    void _InsertIndex(uint32_t at, index_entry e);
    void _MoveIndex(uint32_t from, uint32_t to);
    void _AddNew(const dht_node_discovered& item, uint32_t tick, DhtSpaceHost& node);
    int32_t _ChooseVictim(const dht_bucket& b, int32_t latency, uint32_t tick) const;
    const dht_bucket& _Bucket(uint32_t distance) const { return buckets[distance - FIRST_DISTANCE]; }
    // Could a node at this distance enter: its bucket has room or a bad node.
    bool _MayEnter(uint32_t distance) const;
};
} // namespace jxq
