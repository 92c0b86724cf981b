#pragma once
// Replicated stores on every core of a swarm on the fabric: the DHT, swarm broadcast, masked
// sending and gossip data, one global swarm joined through gossip data, one store per core in a
// folder of its own. Step runs the fabric 100 ms at a time and, after each, one round of every
// store's load thread and one slice of its work thread, as their threads would.
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "tests/qmx_net/src/dht/dht_swarm_fabric.h"
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_store_fixture.h"

#include <memory>
#include <vector>

namespace dkvs_test
{
class StoreSwarm
{
public:
    dht_test::SwarmFabric s;
    std::vector<std::unique_ptr<StoreNode>> nodes;
    std::vector<uint32_t> ids;
    bool all_started = true; // every store the constructor started became ready

    // The first `started` cores get a running store; the others a store not started yet. The cores
    // run gossip data and any further modules given.
    StoreSwarm(uint64_t seed, uint32_t n, uint32_t started = ~0u, uint32_t modules = 0)
        : s(seed, "DkvsSwarm", n, jxq::NETSVC_GDP | modules)
    {
        for(uint32_t i = 0; i < n; i++)
            ids.push_back(Core(i).GetGossipData()->Join(s.swarm, 8, "dkvs"));
        s.RunUntil([&] { return s.AllJoinsMature(ids); }, 120);
        for(uint32_t i = 0; i < n; i++)
        {
            nodes.push_back(std::make_unique<StoreNode>(Core(i)));
            nodes.back()->swarm_id = ids[i];
            if(i < started)
                all_started &= nodes.back()->Start(ids[i]);
        }
    }
    ~StoreSwarm() { nodes.clear(); }
    jxq::NetworkServiceCore& Core(uint32_t i) { return *s.f.nodes[i].core; }
    fabric::Fabric& Net() { return s.f.net; }
    StoreNode& operator[](uint32_t i) { return *nodes[i]; }
    uint32_t Size() const { return uint32_t(nodes.size()); }

    void Step(uint32_t ms)
    {
        for(uint32_t t = 0; t < ms; t += 100)
        {
            Net().Run(100);
            for(auto& node : nodes)
                if(node->store && node->store->IsReady())
                {
                    node->store->_ServiceRound();
                    node->store->_WorkSlice();
                }
        }
    }
    template <typename DONE> bool RunUntil(DONE&& done, uint32_t max_ms)
    {
        for(uint32_t t = 0; t < max_ms && !done(); t += 100)
            Step(100);
        return done();
    }
    // Every store has one root checksum, and it is not the empty tree's.
    bool AgreeOnRoot()
    {
        const uint32_t root = nodes[0]->store ? nodes[0]->store->GetRootChecksum() : 0;
        for(auto& node : nodes)
            if(!node->store || node->store->GetRootChecksum() != root)
                return false;
        return root != 0;
    }
};
} // namespace dkvs_test
