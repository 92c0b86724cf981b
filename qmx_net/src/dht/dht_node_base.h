#pragma once
// jxq::DhtNodeBase: what the node knows of one other DHT node (endpoint, identifier, tick stamps
// and a smoothed round-trip latency in ticks, -1 while unknown). Records live in their owner's
// table and are copied by value. Threads: changed only by the owning table's writer.
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/net_address.h"

#include <cstdint>

namespace jxq
{
// The endpoint and identifier a record starts from.
struct Peer
{
    NetworkAddress address;
    DhtAddress id;
};

struct DhtNodeBase
{
    NetworkAddress address;
    DhtAddress id;
    uint32_t last_seen;    // tick last heard from
    uint32_t last_touched; // set by the swarm transactions only
    uint32_t added;        // tick the record was made
    float latency;         // ticks; -1 unknown

    void Init(uint32_t tick, const Peer& peer)
    {
        address = peer.address;
        id = peer.id;
        last_seen = added = tick;
        last_touched = 0;
        latency = -1;
    }
    // Folds in one sample (ticks). Negative samples and NaN are ignored; a rise is smoothed by
    // 1/8 and held to 20 % of the latency (at least 0.05 ticks); a fall by 1/8, or halfway when
    // the sample is at most a third of the latency.
    void UpdateLatency(float sample);
};
} // namespace jxq
