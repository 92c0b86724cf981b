// Relay swarms of DHT nodes on the fabric, each main swarm joined through swarm broadcast: pushes
// cross several hops under loss, duplication and reordering; a partition heals; a node's relay
// stops and starts again on its RocksDB directory while the others go on; an own message is sent
// again until a later one names it.
#include "qmx_net/src/mrc/mrc_swarm.h"

#include "qmx_net/src/mrc/mrc_swarm_packet.h"
#include "qmx_net/src/storage/unified_storage_factory.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "tests/qmx_net/src/dht/dht_swarm_fabric.h"
#include "tests/qmx_net/src/mrc/relay_fabric.h"
#include "tests/qmx_net/src/mrc/relay_messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
using mrc_test::RelayFabric;
using mrc_test::SwarmNode;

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
    ASSERT_NE(r.RunUntilFastSyncEnds(10), 0u); // else node 0's hash lists would carry its message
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
