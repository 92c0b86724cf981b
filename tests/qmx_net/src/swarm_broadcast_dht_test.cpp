// Swarm broadcast over the DHT's joined swarms: ids, sends to the published peers, the degree and
// the relaying peers of the access points.
#include "qmx_net/src/swarm_broadcast.h"

#include "qmx_net/src/node_access_points.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/src/dht/dht_swarm_fabric.h"

#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

namespace
{
// Each node asks for a size of half the network, so the list a node publishes may leave some nodes
// out.
constexpr uint32_t N = 12, SIZE = 6;

TEST(SwarmBroadcastOverDht, PacketsReachThePublishedPeersAndTheyRelayForUs)
{
    dht_test::SwarmFabric s(41, "SwarmBroadcastOverDht", N);
    std::vector<uint32_t> ids;
    for(uint32_t i = 0; i < N; i++)
    {
        jxq::SwarmBroadcast& smb = *s.f.nodes[i].core->_GetSwarmBroadcast();
        ids.push_back(smb.Join(s.swarm, SIZE, "relay"));
        ASSERT_NE(ids.back(), 0u);
        EXPECT_EQ(ids.back(), s.Dht(i)._JoinSwarmTxns().Get(s.swarm)->index); // the DHT's index
    }
    ASSERT_NE(s.RunUntil([&] { return s.AllJoinsMature(ids); }, 120), 0u);

    std::vector<std::unique_ptr<fabric::PacketRecorder>> got;
    for(uint32_t i = 0; i < N; i++)
    {
        got.push_back(std::make_unique<fabric::PacketRecorder>());
        got.back()->BindTo(*s.f.nodes[i].core, 'x');
    }
    jxq::SwarmBroadcast& smb = *s.f.nodes[0].core->_GetSwarmBroadcast();
    const jxq::DhtSwarmPeerList& list = s.Dht(0).GetSwarmPeers(ids[0]);
    // A copy, because the list is a reference into the DHT's state and the expected receivers must
    // stay fixed while the network runs.
    const std::unordered_set<jxq::NetworkAddress> published(list.Peers(), list.Peers() + list.Count());
    jxq::PacketBuf<256, 32> packet;
    packet.Data()[0] = 'x';
    packet.SetLength(1);
    // With LAN copies turned off, the count returned can be compared with the DHT's published
    // peers alone.
    EXPECT_EQ(smb.Broadcast(packet, ids[0], nullptr, jxq::PSF_SWARM_NO_LAN), published.size());
    EXPECT_EQ(smb.Broadcast(packet, ids[0] + 7, nullptr, 0), 0u); // not joined
    s.f.net.Deliver(10);
    // Counting in a set gives 0 or 1, so a published node must have received exactly one packet
    // and an unpublished one none. Node 0 is the sender and is left out.
    for(uint32_t i = 1; i < N; i++)
        EXPECT_EQ(got[i]->Packets().size(), published.count(s.f.nodes[i].v4)) << "node " << i;
    EXPECT_EQ(smb.GetActiveDegree(ids[0]), list.forward_count);

    // Peers that reported our endpoint relay for us.
    jxq::NodeAccessPoints record;
    ASSERT_TRUE(s.f.nodes[0].core->GetNodeAccessPoints(record, 595, ids[0]));
    EXPECT_GT(record.BouncerCountV4(), 0u);

    // The peer list taken above is not read after this, since the join it belongs to ends here.
    smb.Leave(ids[0]);
    EXPECT_EQ(s.Dht(0)._JoinSwarmTxns().Get(ids[0]), nullptr);
    EXPECT_EQ(smb.Broadcast(packet, ids[0], nullptr, 0), 0u);
}
} // namespace
