/*
 * Searches, edits and reads a routing table through its sorted index. _LowerBound turns an
 * identifier into an index position, and lookups, closest-node queries and insertions build on it.
 * The index must therefore stay ordered by key and then by full identifier, with each entry naming
 * the slot that holds its node.
 */
#include "qmx_net/src/dht/dht_space.h"

#include <algorithm>
#include <cstring>

namespace jxq
{
void DhtSpace::Clear()
{
    // Only the counters are reset; slots and index entries past them keep old contents and must
    // not be read.
    for(dht_bucket& b : buckets)
        b.count = b.bad = 0;
    index_count = 0;
    average_latency = 0;
}

uint32_t DhtSpace::_LowerBound(const DhtAddress& id) const
{
    const uint64_t key = _Key(id);
    uint32_t lo = 0, hi = index_count;
    while(lo < hi)
    {
        uint32_t mid = (lo + hi) / 2;
        const uint64_t k = index[mid].key;
        if(k < key || (k == key && _Node(index[mid]).id < id))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int32_t DhtSpace::_Find(const DhtAddress& id) const
{
    uint32_t at = _LowerBound(id);
    return at < index_count && _Node(index[at]).id == id ? int32_t(at) : -1;
}

void DhtSpace::_InsertIndex(uint32_t at, index_entry e)
{
    // Needs a free index entry; _AddNew ensures it by first finding a bucket with room.
    std::memmove(index + at + 1, index + at, (index_count - at) * sizeof(index_entry));
    index[at] = e;
    index_count++;
}

void DhtSpace::_MoveIndex(uint32_t from, uint32_t to)
{
    // `to` is the final position, counted with the entry taken out: moving 2 to 5 shifts entries 3
    // to 5 down by one.
    index_entry e = index[from];
    if(from < to)
        std::memmove(index + from, index + from + 1, (to - from) * sizeof(index_entry));
    else
        std::memmove(index + to + 1, index + to, (from - to) * sizeof(index_entry));
    index[to] = e;
}

bool DhtSpace::_MayEnter(uint32_t distance) const
{
    const dht_bucket& b = _Bucket(distance);
    return b.bad > 0 || !b.IsFull();
}

// An average of 3 ticks gives a high bar of 24 and a good bar of 6.
float DhtSpace::GetHighLatencyBar() const { return std::max(8 * average_latency, 10.0f); }
float DhtSpace::GetGoodLatencyBar() const { return std::max(2 * average_latency, 1.0f); }

bool DhtSpace::IsMature(uint32_t tick) const
{
    uint32_t counted = 0;
    for(int b = BUCKET_COUNT - 1; b >= 0; b--)
        for(uint32_t s = 0; s < buckets[b].count; s++)
        {
            const dht_node& n = buckets[b].nodes[s];
            if(IsFresh(n, tick) && n.latency >= 0 && ++counted >= MATURE_NODES)
                return true;
        }
    return false;
}

uint32_t DhtSpace::GetClosestNodes(const DhtAddress& target, uint32_t tick, _CollectedNode* out,
                                   uint32_t max) const
{
    // Identifiers sharing a longer prefix with the target lie next to it in identifier order, so
    // two cursors walking outward from its position meet the nodes by increasing distance.
    struct Cursor
    {
        const DhtSpace& space;
        int32_t at;
        int32_t step;
        uint32_t tick;
        const DhtAddress& target;
        uint32_t distance = 161; // exhausted

        void Settle()
        {
            for(; at >= 0 && at < int32_t(space.index_count); at += step)
                if(IsFresh(space.NodeAt(at), tick))
                {
                    distance = 160 - DhtAddress::Match(space.NodeAt(at).id, target);
                    return;
                }
            distance = 161;
        }
    };
    // With p = 0 the lower cursor starts at -1, which Settle reports as exhausted.
    int32_t p = int32_t(_LowerBound(target));
    Cursor higher{*this, p, +1, tick, target}, lower{*this, p - 1, -1, tick, target};
    higher.Settle();
    lower.Settle();
    for(uint32_t j = 0; j < max; j++)
    {
        if(higher.distance == 161 && lower.distance == 161)
            return j;
        // An exhausted cursor's 161 loses to every real distance. On a tie, odd j takes the higher
        // side and even j the lower, so equally distant nodes come from both sides.
        Cursor& c = (higher.distance < lower.distance || (higher.distance == lower.distance && (j & 1)))
                        ? higher
                        : lower;
        const dht_node& n = NodeAt(c.at);
        out[j] = _CollectedNode{n.address, n.id, c.distance, n.latency};
        c.at += c.step;
        c.Settle();
    }
    return max;
}

bool DhtSpace::UpdateExisted(const DhtAddress& id, uint32_t distance, const NetworkAddress& address,
                             float latency, uint32_t tick)
{
    int32_t at = _Find(id);
    if(at < 0 || index[at].distance != distance)
        return false;
    dht_node& n = _Node(index[at]);
    // A known identifier arriving from another endpoint leaves the record untouched, but still
    // returns true.
    if(n.address == address)
    {
        n.last_seen = tick;
        n.UpdateLatency(latency);
    }
    return true;
}
} // namespace jxq
