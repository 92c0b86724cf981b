/*
 * Collects the nodes of a lookup around one target. RefillNodeList passes the closest known nodes
 * through AddNode, whose latency test separates those that answered from those merely heard of; an
 * endpoint that answers moves from the second queue to the first.
 */
#include "qmx_net/src/dht/dht_txn.h"

#include "qmx_net/src/dht/mainline_dht.h"

#include <algorithm>
#include <iterator>

namespace jxq
{
DhtTxn::DhtTxn(MainlineDHT& dht, const DhtAddress& target) : dht(dht), target(target)
{
    queried.reserve(QUERIED_ROOM);
}

void DhtTxn::RefillNodeList()
{
    _CollectedNode closest[8];
    const uint32_t n = dht.GetClosestNodes(target, closest, 8);
    const uint32_t tick = dht.GetTick();
    for(uint32_t i = 0; i < n; i++)
        AddNode(closest[i].id, closest[i].address, tick, int32_t(closest[i].distance), closest[i].latency);
    for(Queue* q : {&responders, &candidates})
        for(uint32_t i = 0; i < q->count; i++)
            q->entries[i].last_touched = 0;
}

bool DhtTxn::AddNode(const DhtAddress& id, const NetworkAddress& endpoint, uint32_t tick, int32_t distance,
                     float latency)
{
    if(latency >= Queue::KNOWN_LATENCY)
    {
        // Refuses only a strictly farther node; at equal distance the queue itself decides.
        if(responders.IsFull() && responders.Last().distance < distance)
            return false;
        if(responders.Add(id, endpoint, tick, distance, latency) != Queue::INSERTED)
            return false;
        candidates.Remove(endpoint, -1);
        return true;
    }
    // Keeps a node that has already answered from returning as a candidate when another reply
    // names it.
    if(responders.Find(id, endpoint) >= 0)
        return false;
    if(candidates.IsFull() && candidates.Last().distance < distance)
        return false;
    return candidates.Add(id, endpoint, tick, distance, latency) == Queue::INSERTED;
}

void DhtTxn::Iterate()
{
    // Taking the maximum first prevents unsigned wrap-around: at tick 12 the horizon is 0 and
    // nothing is forgotten, at tick 50 it is 30.
    const uint32_t horizon = std::max(dht.GetTick(), QUERIED_FOR) - QUERIED_FOR;
    std::erase_if(queried, [&](const auto& entry) { return entry.second < horizon; });
}
} // namespace jxq
