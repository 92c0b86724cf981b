#pragma once
// jxq::DhtTxn: what an iterative lookup of one DHT address keeps: the nodes that answered
// (responders) and the nodes heard of but not yet heard from (candidates), 8 of each, closest
// first, and the endpoints queried in the last 2 seconds, so that one endpoint named by several
// replies is asked once.
// Threads: every member runs under `lock`, taken by the caller (the table, or the node's start).
// On failure: a full queue refuses a node farther than all its entries; nothing else fails.
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/dht/dht_proximity_queue.h"

#include <cstdint>
#include <unordered_map>

namespace jxq
{
class MainlineDHT;

class DhtTxn
{
public:
    struct node_tx : DhtNodeBase
    {
        int32_t distance; // 160 - Match(id, target)
    };
    using Queue = DhtProximityQueue<node_tx, 8>;
    static constexpr uint32_t QUERIED_ROOM = 2048;
    static constexpr uint32_t QUERIED_FOR = 20; // ticks

    mutable os::CriticalSection lock;
    MainlineDHT& dht;
    uint32_t index = 0;
    DhtAddress target;
    Queue responders;
    Queue candidates;
    std::unordered_map<NetworkAddress, uint32_t> queried;

    DhtTxn(MainlineDHT& dht, const DhtAddress& target);
    DhtTxn(const DhtTxn&) = delete;
    DhtTxn& operator=(const DhtTxn&) = delete;

    const DhtAddress& GetTarget() const { return target; }
    // Takes the 8 closest nodes of the IPv4 routing table in, and marks every entry of both
    // queues as due for a query.
    void RefillNodeList();
    // A node of known latency (not below about zero) goes to the responders and leaves the
    // candidates; one of unknown latency (-1) to the candidates unless it answered already. True
    // when the node was new to its queue.
    bool AddNode(const DhtAddress& id, const NetworkAddress& endpoint, uint32_t tick, int32_t distance,
                 float latency);
    // Forgets the endpoints queried more than 2 seconds ago.
    void Iterate();
};
} // namespace jxq
