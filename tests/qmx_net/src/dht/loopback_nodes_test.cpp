// Ten DHT nodes on network service cores with real UDP sockets on loopback, their ticks stepped
// together by the test: they bootstrap from one seed named in a node file, find each other, and
// vote each other's public endpoint (once per host, so once here); on ::1 the seed gets the
// prepared query directly.
#include "Nubo/core/os/file.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"
#include "tests/qmx_net/src/dht/loopback_cores.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{
constexpr int NODES = 10;

TEST(DhtOnLoopback, NodesBootstrapFromASeedAndFindEachOther)
{
    jxq::MainlineDHT::SetBootstrapSettings({}, {});
    const auto dir = std::filesystem::temp_directory_path() / ("dht_loopback_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    dht_test::LoopbackCores net;
    net.Add(dht_test::Id(5000), (dir / "0").c_str());
    // Node files refuse 127.0.0.1; the rest of 127/8 reaches the same sockets.
    const std::string seed = "127.0.0.2:" + std::to_string(net.cores[0]->GetUdpPort()) + "\r\n";
    ASSERT_TRUE(os::File::SaveText((dir / "seed.nodes").c_str(), rt::String_Ref(seed)));
    for(int i = 1; i < NODES; i++)
        net.Add(dht_test::Id(5000 + i), (dir / std::to_string(i)).c_str(), (dir / "seed.nodes").c_str());

    const bool ipv6 = net.cores[0]->IsIPv6Open();
    if(ipv6)
        for(int i = 1; i < NODES; i++)
        {
            jxq::MainlineDHT::DhtPacket find;
            net.cores[i]->GetDHT()->CopyFindSelfQuery(find);
            net.cores[i]->GetDHT()->SendPacket(
                find, dht_test::V6("::1", uint16_t(net.cores[0]->GetUdpPortV6())), 0x1);
        }
    else
        std::printf("IPv6 loopback unavailable: the ::1 part is skipped\n");

    auto all_know_all = [&]
    {
        for(auto& c : net.cores)
            if(c->GetDHT()->GetRoutingTableSize() < NODES - 1)
                return false;
        return true;
    };
    for(int step = 0; step < 400 && !all_know_all(); step++)
        net.Tick();
    ASSERT_TRUE(all_know_all());
    for(auto& c : net.cores)
    {
        jxq::MainlineDHT& dht = *c->GetDHT();
        // The seed answered every find_node; the votes report this node's own port. Every
        // responder is this one host, whose votes count once: never the three that make the
        // address known.
        EXPECT_FALSE(dht.IsPublicAddressAvailable());
        EXPECT_EQ(ntohs(dht.GetPublicAddress().Port), c->GetUdpPort());
        EXPECT_EQ(dht.GetCounter(jxq::MainlineDHT::MALFORMED_RECEIVED), 0u);
        EXPECT_GT(dht.GetCounter(jxq::MainlineDHT::FIND_NODE_RECEIVED), 0u);
        jxq::_CollectedNode closest[8];
        EXPECT_EQ(dht.GetClosestNodes(dht_test::Id(1), closest, 8), 8u);
    }
    if(ipv6)
    {
        EXPECT_EQ(net.cores[0]->GetDHT()->GetRoutingTableSizeIPv6(), uint32_t(NODES - 1));
    }
    net.cores.clear();
    std::filesystem::remove_all(dir);
}
} // namespace
