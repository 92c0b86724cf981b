// LAN peers help each other's DHT bootstrap: a node whose routing table is empty asks its LAN
// peers for nodes and sends its DHT's find_node to those they name.
#include "qmx_net/src/local_swarm.h"
#include "tests/qmx_net/src/dht/dht_fabric.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"

#include <gtest/gtest.h>

namespace
{
using jxq::MainlineDHT;

TEST(LanDhtHelp, AnEmptyTableLearnsTheNodesItsLanPeerKnows)
{
    dht_test::DhtFabric f{21, "lan_dht_help"};
    // a knows c through its bootstrap file; b has no source of its own, only a on the LAN.
    dht_test::FabricNode& c = f.Add(dht_test::Id(3));
    const jxq::NetworkAddress c_v4 = c.v4;
    const std::string seeds = f.File("seeds.nodes", dht_test::Line(c_v4));
    f.Add(dht_test::Id(1), seeds, jxq::NETSVC_LSM);
    dht_test::FabricNode& b = f.Add(dht_test::Id(2), "", jxq::NETSVC_LSM);
    MainlineDHT& b_dht = b.Dht();

    f.net.Run(10000);
    ASSERT_EQ(b.core->_GetLocalSwarm()->GetPeerCount(), 1u);
    EXPECT_GE(b_dht.GetCounter(MainlineDHT::FIND_NODE_SENT), 1u);
    jxq::_CollectedNode known[8];
    uint32_t n = b_dht.GetClosestNodes(dht_test::Id(3), known, 8);
    bool knows_c = false;
    for(uint32_t i = 0; i < n; i++)
        knows_c |= known[i].address == c_v4;
    EXPECT_TRUE(knows_c);
}
} // namespace
