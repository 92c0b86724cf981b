// LAN peers help each other's DHT bootstrap: a node whose routing table is empty asks its LAN
// peers for nodes and sends its DHT's find_node to those they name.
#include "qmx_net/src/local_swarm.h"
#include "qmx_net/src/local_swarm_packets.h"
#include "tests/qmx_net/src/dht/dht_fabric.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

// A find_node reply's nodes are the replier's word: the DHT asks only the unicast endpoints it
// would relay to, never a loopback, broadcast, multicast, unspecified or port-0 one.
TEST(LanDhtHelp, OnlyUnicastNodesOfAReplyAreAsked)
{
    dht_test::DhtFabric f{22, "lan_dht_unicast"};
    std::string query; // b's latest find_node to its LAN peer, for its token
    f.net.tap = [&](const fabric::Host&, const fabric::Host&, const uint8_t* data, uint32_t len)
    {
        if(len == sizeof(jxq::lsm::PacketDHTQuery) && data[0] == jxq::lsm::KIND &&
           data[2] == jxq::lsm::DHT_FIND_NODE)
            query.assign(reinterpret_cast<const char*>(data), len);
    };
    f.Add(dht_test::Id(1), "", jxq::NETSVC_LSM);
    dht_test::FabricNode& b = f.Add(dht_test::Id(2), "", jxq::NETSVC_LSM);
    dht_test::Probe probe(f.net, "10.250.0.9", "fd00::99", dht_test::DHT_PORT);
    f.net.Run(3000);
    ASSERT_EQ(b.core->_GetLocalSwarm()->GetPeerCount(), 1u);
    ASSERT_FALSE(query.empty());

    jxq::lsm::PacketDHTQuery asked;
    std::memcpy(&asked, query.data(), sizeof(asked));
    jxq::lsm::PacketDhtIPList reply = {};
    reply.Header = asked.Header;
    reply.Header.Type = jxq::lsm::DHT_FIND_NODE_REPLY;
    reply.Token = asked.Token;
    const uint16_t port = dht_test::DHT_PORT;
    for(const jxq::NetworkAddress& node :
        {dht_test::V4("127.0.0.1", port), dht_test::V4("255.255.255.255", port),
         dht_test::V4("224.0.0.1", port), dht_test::V4("0.0.0.0", port), dht_test::V4("10.250.0.9", 0),
         dht_test::V4("10.250.0.9", port)})
        std::memcpy(reply.Nodes[reply.Count++], static_cast<const void*>(&node), sizeof(node));

    jxq::MainlineDHT& dht = b.Dht();
    const uint64_t sent = dht.GetCounter(jxq::MainlineDHT::FIND_NODE_SENT);
    const uint64_t received = dht.GetCounter(jxq::MainlineDHT::FIND_NODE_RECEIVED);
    const uint64_t unroutable = b.host->Unroutable();
    probe.Send(
        std::string(reinterpret_cast<const char*>(&reply), jxq::lsm::PacketDhtIPList::SizeFor(reply.Count)),
        fabric::Endpoint("10.0.2.1", b.core->_GetLocalSwarm()->GetBoundPort()));
    f.net.Run(500);
    EXPECT_EQ(dht.GetCounter(jxq::MainlineDHT::FIND_NODE_SENT) - sent, 1u);
    EXPECT_EQ(dht.GetCounter(jxq::MainlineDHT::FIND_NODE_RECEIVED), received); // not to itself
    EXPECT_EQ(b.host->Unroutable(), unroutable);
    ASSERT_EQ(probe.v4.Received().size(), 1u);
    EXPECT_NE(probe.v4.Received()[0].bytes.find("9:find_node"), std::string::npos);
}
