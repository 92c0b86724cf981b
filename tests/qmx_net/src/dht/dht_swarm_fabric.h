#pragma once
// A swarm on the fabric: n cores with identifiers spaced evenly round the ring (random ones leave
// some members without forward or backward peers for good), each bootstrapping its DHT from a
// file naming all, started with the DHT and masked sending, so that contacts arrive secure once
// each node's public address is voted.
#include "qmx_net/src/dht/mainline_dht.h"
#include "tests/qmx_net/src/dht/dht_fabric.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"
#include "tests/qmx_net/src/dht/join_swarm_records.h"

#include <string>
#include <vector>

namespace dht_test
{
inline jxq::DhtAddress SpacedId(uint32_t i, uint32_t n)
{
    jxq::DhtAddress a = Id(5000 + i);
    // The ring's order reads bytes 0..7 as a little-endian word: the spacing goes in its top bytes.
    const uint32_t head = uint32_t(uint64_t(i) * 0x100000000ull / n);
    for(int b = 0; b < 4; b++)
        a.Bytes[7 - b] = uint8_t(head >> (24 - 8 * b));
    return a;
}

class SwarmFabric
{
public:
    DhtFabric f;
    const jxq::DhtAddress swarm = Id(777);

    // With genesis_every, every such node (from node 0 on) is an origin of network time.
    SwarmFabric(uint64_t seed, const std::string& name, uint32_t n, uint32_t modules = 0,
                uint32_t genesis_every = 0)
        : f(seed, name)
    {
        std::string list;
        for(uint32_t i = 0; i < n; i++)
            list += Line(fabric::Endpoint("10.0." + std::to_string(i + 1) + ".1", DHT_PORT));
        const std::string file = f.File("all.nodes", list);
        for(uint32_t i = 0; i < n; i++)
            f.Add(SpacedId(i, n), file,
                  jxq::NETSVC_HOB | modules |
                      (genesis_every && i % genesis_every == 0 ? uint32_t(jxq::NETSVC_GENESIS) : 0u));
        f.net.Run(10000); // tables filled and public addresses voted
    }
    jxq::MainlineDHT& Dht(uint32_t i) { return f.nodes[i].Dht(); }
    // Whether node i's join-swarm transaction ids[i] is mature, for every node of the list.
    bool AllJoinsMature(const std::vector<uint32_t>& ids)
    {
        for(uint32_t i = 0; i < ids.size(); i++)
            if(!Dht(i).IsSwarmMature(ids[i]))
                return false;
        return true;
    }
    // Runs until every given swarm is mature, a second at a time; the seconds it took, or 0.
    template <typename MATURE> uint32_t RunUntil(MATURE&& mature, uint32_t max_seconds)
    {
        for(uint32_t s = 1; s <= max_seconds; s++)
        {
            f.net.Run(1000);
            if(mature())
                return s;
        }
        return 0;
    }
};
} // namespace dht_test
