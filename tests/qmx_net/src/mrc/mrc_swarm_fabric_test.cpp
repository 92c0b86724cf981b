// Relay swarms of DHT nodes on the fabric, each main swarm joined through swarm broadcast: pushes
// cross several hops under loss, duplication and reordering; a partition heals; a node's relay
// stops and starts again on its RocksDB directory while the others go on; an own message is sent
// again until a later one names it.
#include "qmx_net/src/mrc/mrc_swarm.h"

#include "qmx_net/src/mrc/mrc_swarm_packet.h"
#include "qmx_net/src/storage/unified_storage_factory.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "tests/qmx_net/src/dht/dht_swarm_fabric.h"
#include "tests/qmx_net/src/mrc/relay_messages.h"
#include "tests/qmx_net/src/mrc/relay_swarm_nodes.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
using mrc_test::SwarmNode;

// n DHT nodes whose relays share the main swarm; each node's stores come from its own factory.
class RelayFabric
{
public:
    dht_test::SwarmFabric s;
    std::vector<uint32_t> ids;
    std::vector<jxq::itfc::StorageFactory*> factories;
    std::vector<std::unique_ptr<SwarmNode>> nodes;
    testing_support::TempFolder tmp;

    RelayFabric(uint64_t seed, const std::string& name, uint32_t n, bool on_disk = false) : s(seed, name, n)
    {
        for(uint32_t i = 0; i < n; i++)
        {
            ids.push_back(s.f.nodes[i].core->_GetSwarmBroadcast()->_Join(s.swarm, nullptr, 6, "relay"));
            factories.push_back(on_disk ? jxq::AllocateUnifiedStorageFactory(tmp / std::to_string(i),
                                                                             jxq::ROCKS_MERGE_ALL, "", "",
                                                                             jxq::ROCKS_MERGE_ALL)
                                        : jxq::AllocateMemoryStorageFactory());
        }
        mature = s.RunUntil([&] { return s.AllJoinsMature(ids); }, 120) != 0;
        for(uint32_t i = 0; i < n; i++)
            Start(i);
    }
    ~RelayFabric()
    {
        nodes.clear();
        for(jxq::itfc::StorageFactory* f : factories)
            f->Release();
    }
    void Start(uint32_t i)
    {
        if(nodes.size() <= i)
            nodes.resize(i + 1);
        nodes[i] = std::make_unique<SwarmNode>(*s.f.nodes[i].core);
        EXPECT_TRUE(nodes[i]->Start(ids[i], factories[i]));
    }
    // Every link between nodes (both ways) set to the settings.
    void SetLinks(const fabric::LinkSettings& settings)
    {
        s.f.net.Defaults() = settings;
        for(auto& from : s.f.nodes)
            for(auto& to : s.f.nodes)
                if(from.host != to.host)
                    s.f.net.Link(*from.host, *to.host) = settings;
    }
    // Node i's envelope of about 300 bytes, broadcast with local delivery; its id.
    uint64_t Send(uint32_t i, uint64_t serial)
    {
        const int64_t now = s.f.nodes[i].core->GetNetworkTime();
        std::vector<uint8_t> e = mrc_test::EnvelopeBytes(3, 0x1, 0, {{0, false, 13, 8}});
        reinterpret_cast<jxq::MrcEnvelope*>(e.data())->Time = jxq::NetTimestamp::FromMs(now);
        std::memcpy(e.data() + e.size() - 8, &serial, 8);
        const uint64_t id = nodes[i]->swarm->BroadcastEnvelope(
            reinterpret_cast<const jxq::MrcEnvelope*>(e.data()), uint32_t(e.size()), 0, true);
        EXPECT_NE(id, 0u);
        return id;
    }
    bool Holds(uint32_t i, uint64_t id) { return nodes[i]->swarm->GetStore().Get(id, false) != nullptr; }
    bool AllHold(const std::vector<uint64_t>& sent)
    {
        for(uint32_t i = 0; i < nodes.size(); i++)
            for(uint64_t id : sent)
                if(!Holds(i, id))
                    return false;
        return true;
    }
    // Runs a second at a time until every node holds every message; the seconds it took, or 0.
    uint32_t RunUntilAllHold(const std::vector<uint64_t>& sent, uint32_t max_seconds)
    {
        for(uint32_t t = 1; t <= max_seconds; t++)
        {
            s.f.net.Run(1000);
            if(AllHold(sent))
                return t;
        }
        return 0;
    }
    std::vector<uint64_t> Tips(uint32_t i)
    {
        std::vector<uint8_t> status;
        nodes[i]->swarm->GetStore().BuildStatus(status);
        std::vector<uint64_t> tips(status[1]);
        std::memcpy(tips.data(), status.data() + 2, 8 * tips.size());
        std::sort(tips.begin(), tips.end());
        return tips;
    }
    bool mature = false;
};

fabric::LinkSettings Lossy()
{
    fabric::LinkSettings l;
    l.delay_ms = 5, l.jitter_ms = 20, l.loss = 0.1, l.duplicate = 0.02, l.reorder = 0.05, l.reorder_ms = 30;
    return l;
}

// Every node holds every message and has delivered each exactly once.
void ExpectEveryMessageOnceEverywhere(RelayFabric& r, const std::vector<uint64_t>& sent)
{
    for(uint32_t i = 0; i < r.nodes.size(); i++)
        for(uint64_t id : sent)
            EXPECT_EQ(r.nodes[i]->DeliveredCount(id), 1u) << "node " << i;
}

void RunLossySwarm(uint32_t n, uint64_t seed, uint32_t messages)
{
    RelayFabric r(seed, "RelayLossy" + std::to_string(n), n);
    ASSERT_TRUE(r.mature);
    r.s.f.net.tracing = false;
    r.SetLinks(Lossy());
    std::vector<uint64_t> sent;
    for(uint32_t k = 0; k < messages; k++)
    {
        sent.push_back(r.Send((k * 7) % n, k));
        r.s.f.net.Run(700);
    }
    EXPECT_NE(r.RunUntilAllHold(sent, 90), 0u);
    ExpectEveryMessageOnceEverywhere(r, sent);
}

TEST(RelaySwarmFabric, WithTenPercentLossEveryNodeHoldsEveryMessageOnce) { RunLossySwarm(12, 71, 12); }

TEST(RelaySwarmFabricLarge, FiftyNodesWithTenPercentLossHoldEveryMessageOnce)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP()
        << "fifty cores are too slow under the race detector; the twelve-node run covers the same paths";
#endif
    RunLossySwarm(50, 73, 10);
}

TEST(RelaySwarmFabric, AfterAPartitionHealsBothHalvesHoldTheUnionAndTheirTipsAgree)
{
    const uint32_t n = 10;
    RelayFabric r(75, "RelayPartition", n);
    ASSERT_TRUE(r.mature);
    auto side = [](uint32_t i) { return i % 2; };
    for(uint32_t i = 0; i < n; i++)
        for(uint32_t j = i + 1; j < n; j++)
            if(side(i) != side(j))
                r.s.f.net.Partition(*r.s.f.nodes[i].host, *r.s.f.nodes[j].host);
    std::vector<uint64_t> sent[2];
    for(uint32_t k = 0; k < 6; k++)
    {
        sent[k % 2].push_back(r.Send(k % n, k));
        r.s.f.net.Run(1000);
    }
    r.s.f.net.Run(10000);
    // Each half has its own messages only.
    for(uint32_t i = 0; i < n; i++)
    {
        EXPECT_TRUE(r.Holds(i, sent[side(i)][0])) << i;
        EXPECT_FALSE(r.Holds(i, sent[1 - side(i)][0])) << i;
    }
    for(uint32_t i = 0; i < n; i++)
        for(uint32_t j = i + 1; j < n; j++)
            if(side(i) != side(j))
                r.s.f.net.Heal(*r.s.f.nodes[i].host, *r.s.f.nodes[j].host);
    std::vector<uint64_t> all = sent[0];
    all.insert(all.end(), sent[1].begin(), sent[1].end());
    EXPECT_NE(r.RunUntilAllHold(all, 90), 0u);
    ExpectEveryMessageOnceEverywhere(r, all);
    for(uint32_t i = 1; i < n; i++)
        EXPECT_EQ(r.Tips(i), r.Tips(0)) << i;
    EXPECT_EQ(r.Tips(0).size(), 2u); // the last message of each half
}

TEST(RelaySwarmFabric, ARestartedRelayCatchesUpFromItsDiskThroughStatusAndRequests)
{
    const uint32_t n = 10;
    RelayFabric r(77, "RelayRestart", n, true);
    ASSERT_TRUE(r.mature);
    std::vector<uint64_t> before = {r.Send(1, 1), r.Send(2, 2)};
    ASSERT_NE(r.RunUntilAllHold(before, 30), 0u);
    r.nodes[3]->Stop();
    std::vector<uint64_t> after;
    for(uint32_t k = 0; k < 4; k++)
    {
        after.push_back(r.Send(k % 2 ? 5 : 6, 10 + k));
        r.s.f.net.Run(1000);
    }
    r.Start(3);
    // Reloaded from its directory: what it had is there at once.
    for(uint64_t id : before)
        EXPECT_TRUE(r.Holds(3, id));
    for(uint64_t id : after)
        EXPECT_FALSE(r.Holds(3, id));
    std::vector<uint64_t> all = before;
    all.insert(all.end(), after.begin(), after.end());
    EXPECT_NE(r.RunUntilAllHold(all, 60), 0u);
    for(uint64_t id : after)
        EXPECT_EQ(r.nodes[3]->DeliveredCount(id), 1u);
}

TEST(RelaySwarmFabric, AnOwnMessageIsSentAgainUntilALaterOneNamesIt)
{
    const uint32_t n = 10;
    RelayFabric r(79, "RelayResend", n);
    ASSERT_TRUE(r.mature);
    // Node 0's pushes (of its one message, until others send) are lost for the first 11 seconds.
    const int64_t start = r.s.f.net.Clock().Elapsed();
    uint32_t pushes = 0;
    r.s.f.net.drop = [&](const fabric::Host& from, const fabric::Host&, const uint8_t* data, uint32_t len)
    {
        const bool push =
            &from == r.s.f.nodes[0].host && len > 2 && data[0] == 'y' && data[1] == jxq::MrcSwarmPacket::PUSH;
        pushes += push;
        return push && r.s.f.net.Clock().Elapsed() - start < 11000;
    };
    const uint64_t own = r.Send(0, 1);
    r.s.f.net.Run(10900);
    for(uint32_t i = 1; i < n; i++)
        EXPECT_FALSE(r.Holds(i, own)) << i;
    // Sent at once and twice again (every 5 s), besides the answers to requests.
    EXPECT_GE(pushes, 3 * r.s.Dht(0).GetSwarmPeers(r.ids[0]).Count());
    ASSERT_NE(r.RunUntilAllHold({own}, 20), 0u);
    EXPECT_TRUE(r.nodes[0]->swarm->GetStore().IsUnconfirmed(own));
    // Another node builds on it; once node 0 holds that, it stops sending its message.
    const uint64_t later = r.Send(3, 2);
    ASSERT_NE(r.RunUntilAllHold({later}, 30), 0u);
    EXPECT_FALSE(r.nodes[0]->swarm->GetStore().IsUnconfirmed(own));
    const uint32_t settled = pushes;
    r.s.f.net.Run(15000);
    EXPECT_EQ(pushes, settled);
    r.s.f.net.drop = nullptr;
}
} // namespace
