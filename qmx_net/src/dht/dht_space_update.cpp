// The update cycle of a routing table and the feeding of its queue.
#include "qmx_net/src/dht/dht_message_parse.h"
#include "qmx_net/src/dht/dht_space.h"

#include <algorithm>

namespace jxq
{
namespace
{
// Ticks since the stamp; 0 for a stamp ahead of the tick.
uint32_t Age(uint32_t tick, uint32_t stamp) { return int32_t(tick - stamp) > 0 ? tick - stamp : 0; }
} // namespace

// Carries the surviving nodes over and queries those silent for QUERY_TICKS or longer. Walking the
// previous index in order means the new one can be appended to and is sorted already; slots are
// renumbered as the buckets refill.
void DhtSpace::Rebuild(const DhtSpace& previous, DhtSpaceHost& node)
{
    Clear();
    const uint32_t tick = node.GetTick();
    // Read from the previous table because Clear has just zeroed this one's average.
    const float high_bar = previous.GetHighLatencyBar();
    uint32_t dropped[BUCKET_COUNT] = {};
    for(uint32_t i = 0; i < previous.index_count; i++)
    {
        const index_entry e = previous.index[i];
        const uint32_t b = e.distance - FIRST_DISTANCE;
        const dht_node& n = previous.NodeAt(i);
        const uint32_t age = Age(tick, n.last_seen);
        // Every bucket keeps at least 4 of its nodes, however silent or slow.
        bool keep =
            previous.buckets[b].count - dropped[b] < 5 || (age < FORGET_TICKS && high_bar > n.latency);
        // The floor follows the drops: of 8 nodes that are all too old, the first 4 in identifier
        // order go, then 8 - 4 is below 5 and the rest stay. An unknown latency of -1 lies under
        // the bar and does not cost a node its place.
        if(!keep)
        {
            dropped[b]++;
            continue;
        }
        // Must precede Append: until then the bucket's count is the slot the node will take.
        index[index_count++] = index_entry{e.key, e.distance, uint16_t(buckets[b].count)};
        buckets[b].Append(n);
        if(age < QUERY_TICKS)
            continue;
        // Judged on the previous table, since this one is only partly filled and has no bad counts
        // yet.
        const dht_bucket* closer = e.distance > FIRST_DISTANCE ? &previous.buckets[b - 1] : nullptr;
        if(closer && closer->count - closer->bad <= 3)
            node._SendFindSelf(n.address);
        else
            node._SendPing(n.address);
    }
}

void DhtSpace::DiscoverNewNodes(DhtSpaceHost& node, DhtDiscoveredQueue& queue, uint32_t tick)
{
    dht_node_discovered item;
    while(queue.try_dequeue(item))
    {
        if(item.distance < 0)
            item.distance = int32_t(160 - DhtAddress::Match(item.id, node.GetNodeId()));
        // More than 40 leading bits shared with the own identifier means there is no bucket; this
        // also leaves out the node itself.
        if(item.distance < int32_t(FIRST_DISTANCE))
            continue;
        // A refresh does not bring back a node that Rebuild dropped.
        if(!item.is_new)
        {
            UpdateExisted(item.id, uint32_t(item.distance), item.address, float(item.latency), item.tick);
            continue;
        }
        // Several items may name the same new node, so an earlier one may have added it already.
        int32_t at = _Find(item.id);
        if(at < 0)
        {
            _AddNew(item, tick, node);
            continue;
        }
        dht_node& n = _Node(index[at]);
        if(item.latency >= 0 && n.address == item.address)
        {
            // Items can arrive out of order, and the stamp must not move backwards.
            n.last_seen = std::max(n.last_seen, item.tick);
            n.UpdateLatency(float(item.latency));
        }
    }
}

// The caller has checked that the identifier is not in the index and that its distance has a
// bucket.
void DhtSpace::_AddNew(const dht_node_discovered& item, uint32_t tick, DhtSpaceHost& node)
{
    const uint32_t distance = uint32_t(item.distance);
    if(distance > FIRST_DISTANCE && _MayEnter(distance - 1))
        node._SendFindSelf(item.address); // the closer bucket has room: ask for closer nodes
    dht_bucket& b = buckets[distance - FIRST_DISTANCE];
    if(!b.IsFull())
    {
        dht_node& n = b.Append();
        n.Init(item.tick, Peer{item.address, item.id});
        // Init left the latency at -1, so a first sample is stored unsmoothed. Without one, an age
        // of 4500 lies past QUERY_TICKS (3000) but within FRESH_TICKS (6000): the node gets
        // queried yet still counts as fresh.
        if(item.latency >= 0)
            n.UpdateLatency(float(item.latency));
        else
            n.last_seen = tick < 4500 ? 0 : tick - 4500; // so the next rebuild queries it soon
        _InsertIndex(_LowerBound(item.id),
                     index_entry{_Key(item.id), uint16_t(distance), uint16_t(b.count - 1)});
        return;
    }
    int32_t victim = _ChooseVictim(b, item.latency, tick);
    if(victim < 0)
        return;
    // Both positions are found before the victim is overwritten, because _LowerBound reads
    // identifiers through the index and needs them in order.
    const uint32_t from = _LowerBound(b.nodes[victim].id);
    uint32_t to = _LowerBound(item.id);
    dht_node& n = b.nodes[victim];
    n.Init(item.tick, Peer{item.address, item.id});
    n.UpdateLatency(float(item.latency));
    // The entry keeps its distance and slot, as the new node takes the victim's place; only key
    // and position change. `to` was counted with the old entry present, so from 2 and to 6 end at
    // 5.
    index[from].key = _Key(item.id);
    _MoveIndex(from, to > from ? to - 1 : to);
}

int32_t DhtSpace::_ChooseVictim(const dht_bucket& b, int32_t latency, uint32_t tick) const
{
    const float good_bar = GetGoodLatencyBar();
    // The test for 0 or more matters: an unknown latency of -1 would otherwise pass as fast.
    const bool item_fast = latency >= 0 && good_bar > float(latency);
    int32_t winner = -1;
    uint64_t best = 0;
    for(uint32_t s = 0; s < b.count; s++)
    {
        const dht_node& n = b.nodes[s];
        const bool stale = !IsFresh(n, tick);
        if(!stale && !(item_fast && n.latency > good_bar))
            continue;
        const uint64_t silent = Age(tick, n.last_seen);
        // Stale nodes far outrank slow ones: 6001 silent ticks score 6001000, a fresh node at 50
        // ticks scores 500. Equal scores keep the lower slot.
        uint64_t score = 0;
        if(silent > FRESH_TICKS)
            score = silent * 1000;
        else if(n.latency > good_bar)
            score = uint64_t(uint32_t(n.latency * 100) / 10);
        if(score > best)
            best = score, winner = int32_t(s);
    }
    return winner;
}

// Runs last, once membership is settled: the average comes first, since the bar that marks slow
// nodes derives from it. Fresh nodes of unknown latency enter neither the average nor the bad
// count.
void DhtSpace::FinalizeUpdate(uint32_t tick, const DhtAddress&)
{
    double sum = 0;
    uint32_t known = 0;
    for(const dht_bucket& b : buckets)
        for(uint32_t s = 0; s < b.count; s++)
            if(b.nodes[s].latency >= 0)
                sum += b.nodes[s].latency, known++;
    average_latency = known ? float(sum / known) : 10.0f;
    const float good_bar = GetGoodLatencyBar();
    for(dht_bucket& b : buckets)
    {
        b.bad = 0;
        for(uint32_t s = 0; s < b.count; s++)
            if(!IsFresh(b.nodes[s], tick) || b.nodes[s].latency > good_bar)
                b.bad++;
    }
}

void DhtSpace::CollectDiscoveredNodes(const DhtMessageParse& msg, const NetworkAddress* sender,
                                      int32_t latency, uint32_t tick, const DhtAddress& own_id, bool ipv6,
                                      DhtDiscoveredQueue& queue) const
{
    if(queue.IsFull())
        return;
    const uint8_t* list = ipv6 ? msg.nodes6 : msg.nodes;
    const uint32_t count = msg.Has(ipv6 ? DhtMessageParse::FOUND_NODES6 : DhtMessageParse::FOUND_NODES)
                               ? (ipv6 ? msg.nodes6_count : msg.nodes_count)
                               : 0;
    // Fullness is tested again for each node, as other threads feed the same queue.
    for(uint32_t i = 0; i < count && !queue.IsFull(); i++)
    {
        Peer p = DhtMessageParse::CompactNode(list, i, ipv6);
        uint32_t d = 160 - DhtAddress::Match(p.id, own_id);
        if(d >= FIRST_DISTANCE && _MayEnter(d))
            queue.Push({p.address, p.id, int32_t(d), -1, tick, true});
    }
    const uint32_t d = 160 - DhtAddress::Match(msg.id, own_id);
    if(!sender || d < FIRST_DISTANCE || queue.IsFull())
        return;
    // A known sender is queued even if its bucket is full, because a refresh needs no slot.
    if(_Find(msg.id) >= 0)
        queue.Push({*sender, msg.id, int32_t(d), latency, tick, false});
    else if(_MayEnter(d))
        queue.Push({*sender, msg.id, int32_t(d), latency, tick, true});
}
} // namespace jxq
