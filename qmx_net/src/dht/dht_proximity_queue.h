#pragma once
// jxq::DhtProximityQueue<NODE, N>: at most N node records kept sorted by their distance to one
// target, closest first, in a fixed array that never allocates. NODE is a jxq::DhtNodeBase with a
// signed `distance` after it. A node that ties with existing ones goes in front of them (Add) or
// behind them (AddNew); a full queue drops its farthest entry to take a closer one.
// Threads: none of its own; the owner's lock guards it.
#include "qmx_net/src/dht/dht_node_base.h"

#include <cstdint>

namespace jxq
{
template <typename NODE, uint32_t N> struct DhtNodeQueue
{
    uint32_t count = 0;
    uint32_t capacity = N;
    NODE entries[N];

    bool IsFull() const { return count >= N; }
    bool IsEmpty() const { return count == 0; }
    const NODE& Last() const { return entries[count - 1]; }
    // The entry whose id and endpoint both match, or -1.
    int Find(const DhtAddress& id, const NetworkAddress& endpoint) const
    {
        for(uint32_t i = 0; i < count; i++)
            if(entries[i].id == id && entries[i].address == endpoint)
                return int(i);
        return -1;
    }
    void RemoveAt(uint32_t at)
    {
        for(uint32_t i = at + 1; i < count; i++)
            entries[i - 1] = entries[i];
        count--;
    }
};

template <typename NODE, uint32_t N> struct DhtProximityQueue : DhtNodeQueue<NODE, N>
{
    using DhtNodeQueue<NODE, N>::count;
    using DhtNodeQueue<NODE, N>::entries;

    enum ADD_RESULT : int
    {
        INSERTED = 0,
        UPDATED = 1,
        REJECTED = 2,
    };
    // A latency this close to zero or above counts as known.
    static constexpr float KNOWN_LATENCY = -1.1920929e-6f;

    // Updates the entry of the same id and endpoint (last_seen and latency), else inserts the
    // node in front of those at its distance.
    ADD_RESULT Add(const DhtAddress& id, const NetworkAddress& endpoint, uint32_t tick, int32_t distance,
                   float latency)
    {
        uint32_t at = count;
        for(uint32_t i = count; i-- > 0;)
        {
            NODE& e = entries[i];
            if(distance > e.distance)
                break;
            if(distance == e.distance && e.id == id && e.address == endpoint)
            {
                e.last_seen = tick;
                e.UpdateLatency(latency);
                return UPDATED;
            }
            at = i;
        }
        return _InsertAt(at, id, endpoint, tick, distance, latency) ? INSERTED : REJECTED;
    }
    // Inserts behind the entries at its distance without looking for the node; the position, or
    // -1 when a full queue has no room that close.
    int AddNew(const DhtAddress& id, const NetworkAddress& endpoint, uint32_t tick, int32_t distance,
               float latency)
    {
        uint32_t at = 0;
        while(at < count && entries[at].distance <= distance)
            at++;
        return _InsertAt(at, id, endpoint, tick, distance, latency) ? int(at) : -1;
    }
    // The first entry with the endpoint, of that distance unless it is -1.
    void Remove(const NetworkAddress& endpoint, int32_t distance)
    {
        for(uint32_t i = 0; i < count; i++)
            if(entries[i].address == endpoint && (distance == -1 || entries[i].distance == distance))
                return this->RemoveAt(i);
    }

private:
    bool _InsertAt(uint32_t at, const DhtAddress& id, const NetworkAddress& endpoint, uint32_t tick,
                   int32_t distance, float latency)
    {
        if(at >= N)
            return false;
        const uint32_t last = count < N ? count : N - 1;
        for(uint32_t i = last; i > at; i--)
            entries[i] = entries[i - 1];
        if(count < N)
            count++;
        NODE& e = entries[at];
        e.address = endpoint;
        e.id = id;
        e.added = e.last_touched = tick;
        e.last_seen = latency >= KNOWN_LATENCY ? tick : tick - 6001; // unknown: never heard from
        e.latency = latency;
        e.distance = distance;
        return true;
    }
};
} // namespace jxq
