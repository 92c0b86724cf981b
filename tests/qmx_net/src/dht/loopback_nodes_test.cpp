// Ten DHT nodes on real UDP sockets on loopback, their ticks stepped together by the test: they
// bootstrap from one seed named in a node file, find each other, and vote each other's public
// endpoint.
#include "Nubo/core/os/file.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"
#include "tests/qmx_net/src/dht/loopback_core.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int NODES = 10;

struct Node
{
    dht_test::LoopbackCore loop;
    std::unique_ptr<jxq::MainlineDHT> dht;
};

TEST(DhtOnLoopback, NodesBootstrapFromASeedAndFindEachOther)
{
    jxq::MainlineDHT::SetBootstrapSettings({}, {});
    dht_test::ResetLoopbackCounters();
    const auto dir = std::filesystem::temp_directory_path() / ("dht_loopback_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::unique_ptr<Node>> nodes;
    uint32_t tick = 1000;
    for(int i = 0; i < NODES; i++)
    {
        auto n = std::make_unique<Node>();
        n->loop.core.tick = tick;
        const auto cache = dir / std::to_string(i);
        std::filesystem::create_directories(cache);
        n->loop.core.cache_path = cache.c_str();
        n->dht = std::make_unique<jxq::MainlineDHT>(&n->loop.core, dht_test::Id(5000 + i), n->loop.core.desc);
        n->loop.Run();
        nodes.push_back(std::move(n));
    }
    // Node files refuse 127.0.0.1; the rest of 127/8 reaches the same sockets.
    const std::string seed = "127.0.0.2:" + std::to_string(nodes[0]->loop.port) + "\r\n";
    ASSERT_TRUE(os::File::SaveText((dir / "seed.nodes").c_str(), rt::String_Ref(seed)));
    for(int i = 1; i < NODES; i++)
        nodes[i]->dht->bootstrap_file = (dir / "seed.nodes").c_str();
    for(auto& n : nodes)
        n->dht->ForceRefresh();

    auto all_know_all = [&]
    {
        for(auto& n : nodes)
            if(n->dht->GetRoutingTableSize() < NODES - 1)
                return false;
        return true;
    };
    for(int step = 0; step < 400 && !all_know_all(); step++, tick++)
    {
        ASSERT_TRUE(dht_test::AwaitLoopbackQuiet())
            << step << " " << dht_test::loopback_sent << " " << dht_test::loopback_handled;
        for(auto& n : nodes)
            n->dht->OnTick(tick);
    }
    ASSERT_TRUE(all_know_all());

    for(auto& n : nodes)
    {
        // The seed answered every find_node; all votes report this node's own port.
        EXPECT_TRUE(n->dht->IsPublicAddressAvailable());
        EXPECT_EQ(ntohs(n->dht->GetPublicAddress().Port), n->loop.port);
        EXPECT_EQ(n->dht->GetCounter(jxq::MainlineDHT::MALFORMED_RECEIVED), 0u);
        EXPECT_GT(n->dht->GetCounter(jxq::MainlineDHT::FIND_NODE_RECEIVED), 0u);
        jxq::_CollectedNode closest[8];
        EXPECT_EQ(n->dht->GetClosestNodes(dht_test::Id(1), closest, 8), 8u);
    }
    for(auto& n : nodes)
        n->loop.Stop();
    nodes.clear();
    std::filesystem::remove_all(dir);
}
} // namespace
