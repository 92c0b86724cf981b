#pragma once
// Nodes on the cores of a swarm of the fabric, each holding the real replicated store on the
// swarm as its global one; the cores run the further network modules given. Step runs the fabric
// 100 ms at a time and, after each, one round of every store's load thread and one slice of its
// work thread, as their threads would.
#include "qmx_vyra/src/nodes/node_replicated_store.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_swarm.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vyra_testing
{
template <uint32_t NODES, uint32_t MODULES = 0> class NodesOnRealStores : public ::testing::Test
{
protected:
    testing_support::TempFolder temp;
    dkvs_test::StoreSwarm swarm{4801, NODES, 0, MODULES}; // its own stores never start
    osn::QuorvelEvents events[NODES];
    std::vector<std::unique_ptr<osn::QuorvelFullNode>> nodes;

    void SetUp() override
    {
        osn::SetReplicatedStoreMaker([](jxq::NetworkServiceCore& core, osn::GlobalStorage& global)
                                     { return std::make_unique<osn::NodeReplicatedStore>(core, global); });
        for(uint32_t i = 0; i < NODES; i++)
        {
            std::string name = "n";
            name += std::to_string(i);
            nodes.push_back(std::make_unique<osn::QuorvelFullNode>(swarm.Core(i), events[i],
                                                                   temp / (name + "/keychain")));
            ASSERT_TRUE(nodes[i]->Init(swarm.s.swarm, temp / (name + "/data"), temp / (name + "/cache"),
                                       temp / (name + "/download"), 8, osn::MODULE_REPLAY_POSTPONED));
            Store(i)._LoadDatabase();
            ASSERT_TRUE(Store(i).IsReady());
        }
    }
    void TearDown() override
    {
        for(auto& node : nodes)
            node->Term();
        nodes.clear();
        osn::SetReplicatedStoreMaker(nullptr);
    }
    osn::DkvsStoreCore& Store(uint32_t i)
    {
        return dynamic_cast<osn::NodeReplicatedStore&>(*nodes[i]->GetReplicatedStore()).GetStore();
    }
    osn::UserSessions& Sessions(uint32_t i) { return nodes[i]->GetUserSessions(); }
    osn::LocalUser& User(uint32_t i) { return nodes[i]->GetLocalUser(); }
    void Step()
    {
        swarm.Net().Run(100);
        for(uint32_t i = 0; i < NODES; i++)
        {
            Store(i)._ServiceRound();
            Store(i)._WorkSlice();
        }
    }
    template <typename DONE> bool RunUntil(DONE&& done, uint32_t max_ms = 180000)
    {
        for(uint32_t t = 0; t < max_ms && !done(); t += 100)
            Step();
        return done();
    }
};
} // namespace vyra_testing
