// A swarm of twelve members on network service cores with real UDP sockets on loopback, their
// ticks stepped together: identifiers spaced round the ring, masked sending on, every node
// bootstrapping from one seed. All publish peers in both directions and turn mature, and
// a thirteenth node that only connects turns mature through them.
#include "Nubo/core/os/file.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "tests/qmx_net/src/dht/dht_swarm_fabric.h"
#include "tests/qmx_net/src/dht/loopback_cores.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t MEMBERS = 12, SIZE = 6;

TEST(DhtSwarmOnLoopback, TwelveMembersPublishBothDirectionsAndAConnectingNodeTurnsMature)
{
    jxq::MainlineDHT::SetBootstrapSettings({}, {});
    const auto dir =
        std::filesystem::temp_directory_path() / ("dht_swarm_loopback_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    dht_test::LoopbackCores net;
    auto cache = [&](uint32_t i) { return (dir / std::to_string(i)).string(); };
    net.Add(dht_test::SpacedId(0, MEMBERS + 1), cache(0).c_str(), nullptr, jxq::NETSVC_HOB);
    // Node files refuse 127.0.0.1; the rest of 127/8 reaches the same sockets.
    const std::string seed = (dir / "seed.nodes").string();
    ASSERT_TRUE(os::File::SaveText(
        seed.c_str(), rt::String_Ref("127.0.0.2:" + std::to_string(net.cores[0]->GetUdpPort()) + "\r\n")));
    for(uint32_t i = 1; i <= MEMBERS; i++)
        net.Add(dht_test::SpacedId(i, MEMBERS + 1), cache(i).c_str(), seed.c_str(), jxq::NETSVC_HOB);
    auto voted = [&]
    {
        for(auto& c : net.cores)
            if(c->GetDHT()->GetRoutingTableSize() < MEMBERS / 2 || !c->GetDHT()->GetPublicAddress().Port)
                return false;
        return true;
    };
    for(int step = 0; step < 800 && !voted(); step++)
        net.Tick();
    ASSERT_TRUE(voted());

    const jxq::DhtAddress swarm = dht_test::Id(777);
    std::vector<uint32_t> index;
    for(uint32_t i = 0; i < MEMBERS; i++)
    {
        index.push_back(net.cores[i]->GetDHT()->StartJoinSwarm(swarm, SIZE));
        ASSERT_NE(index.back(), 0u);
    }
    auto all_mature = [&]
    {
        for(uint32_t i = 0; i < MEMBERS; i++)
            if(!net.cores[i]->GetDHT()->IsSwarmMature(index[i]))
                return false;
        return true;
    };
    for(int step = 0; step < 1200 && !all_mature(); step++)
        net.Tick();
    ASSERT_TRUE(all_mature());
    for(uint32_t i = 0; i < MEMBERS; i++)
    {
        const jxq::DhtSwarmPeerList& peers = net.cores[i]->GetDHT()->GetSwarmPeers(index[i]);
        EXPECT_GE(peers.backward_count, SIZE / 2) << "node " << i;
        EXPECT_GT(peers.forward_count, SIZE / 2) << "node " << i;
        for(uint32_t k = 0; k < peers.Count(); k++)
            EXPECT_NE(ntohs(peers.Peers()[k].v4.Port), net.cores[i]->GetUdpPort())
                << "node " << i << " lists itself";
    }

    jxq::MainlineDHT& outsider = *net.cores[MEMBERS]->GetDHT();
    const uint32_t conn = outsider.StartConnSwarm(swarm, SIZE);
    ASSERT_NE(conn, 0u);
    for(int step = 0; step < 300 && !outsider.IsConnSwarmMature(conn); step++)
        net.Tick();
    EXPECT_TRUE(outsider.IsConnSwarmMature(conn));
    EXPECT_EQ(outsider.GetConnSwarmPeers(conn).backward_count, 0u);
    net.cores.clear();
    std::filesystem::remove_all(dir);
}
} // namespace
