#include "qmx_net/src/dht/dht_tx_join_swarm.h"

#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/netsvc_events.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/src/dht/dht_swarm_fabric.h"

#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

namespace
{
using dht_test::SwarmFabric;

std::unordered_set<jxq::NetworkAddress> Listed(const jxq::DhtSwarmPeerList& list)
{
    return {list.Peers(), list.Peers() + list.Count()};
}

class DhtJoinSwarmTest : public ::testing::Test
{
protected:
    static constexpr uint32_t N = 12, SIZE = 6;
    SwarmFabric s{21, ::testing::UnitTest::GetInstance()->current_test_info()->name(), N};
    fabric::EventRecorder events;
    std::vector<uint32_t> index;

    void JoinAll()
    {
        for(uint32_t i = 0; i < N; i++)
            index.push_back(s.Dht(i).StartJoinSwarm(s.swarm, SIZE));
    }
    bool AllMature()
    {
        for(uint32_t i = 0; i < N; i++)
            if(!s.Dht(i).IsSwarmMature(index[i]))
                return false;
        return true;
    }
    jxq::DhtTxJoinSwarm& Join(uint32_t i) { return *s.Dht(i)._JoinSwarmTxns().Get(index[i]); }
};

TEST_F(DhtJoinSwarmTest, TwelveMembersPublishBothDirectionsAndTurnMature)
{
    JoinAll();
    for(uint32_t i : index)
        ASSERT_NE(i, 0u);
    EXPECT_EQ(s.Dht(0).StartJoinSwarm(s.swarm, SIZE), 0u); // one membership per swarm
    const uint32_t took = s.RunUntil([&] { return AllMature(); }, 120);
    ASSERT_NE(took, 0u) << "members not mature after 120 s";
    for(uint32_t i = 0; i < N; i++)
    {
        const jxq::DhtSwarmPeerList& peers = s.Dht(i).GetSwarmPeers(index[i]);
        EXPECT_GE(peers.backward_count, SIZE / 2) << "node " << i;
        EXPECT_GT(peers.forward_count, SIZE / 2) << "node " << i;
        EXPECT_LE(peers.Count(), 2 * SIZE);
        EXPECT_FALSE(Listed(peers).count(s.f.nodes[i].v4)) << "node " << i << " lists itself";
    }
    EXPECT_GE(events.Count(jxq::MODULE_NETWORK, jxq::NETWORK_SWARM_CHANGED), N);
}
} // namespace
