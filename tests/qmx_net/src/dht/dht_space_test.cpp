/*
 * Checks the routing table without a network: hand-made discovery items go in, and the tests read
 * back its buckets, its sorted index and the queries it sent to a recording host. Ticks are plain
 * numbers passed in, so ageing is tested by jumping forward; 3000 of them make five minutes.
 * Bucket number is distance minus 120, where distance is 160 minus the leading bits shared with
 * the node's own identifier. Items pass through a queue into a discovery step, and a full cycle
 * first rebuilds the table from its predecessor.
 */
#include "qmx_net/src/dht/dht_space.h"

#include "qmx_net/src/address_text.h"
#include "qmx_net/src/dht/dht_message_parse.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

namespace
{
using dht_test::IdAt;
using dht_test::V4;

class DhtSpaceTest : public ::testing::Test
{
protected:
    // Declared ahead of the host, which is initialised from it; members are set up in declaration
    // order.
    jxq::DhtAddress own = dht_test::Id(1);
    dht_test::RecordingHost host{own};
    std::unique_ptr<jxq::DhtSpace> table = std::make_unique<jxq::DhtSpace>();
    // Gives each new item an endpoint of its own. A test that needs the same node again must copy
    // the earlier item, because a second call for the same identifier would come from another
    // port.
    uint16_t next_port = 1000;

    jxq::dht_node_discovered Item(const jxq::DhtAddress& id, int32_t latency, uint32_t tick,
                                  bool is_new = true)
    {
        // The distance is left at -1, so the bucket a node lands in has to follow from its
        // identifier.
        return {V4("10.0.0.1", next_port++), id, -1, latency, tick, is_new};
    }
    // Runs one discovery step over the items at the tick, then finalises.
    void Discover(const std::vector<jxq::dht_node_discovered>& items, uint32_t tick)
    {
        jxq::DhtDiscoveredQueue queue;
        for(const auto& i : items)
            queue.Push(i);
        table->DiscoverNewNodes(host, queue, tick);
        table->FinalizeUpdate(tick, own);
        // Every item must be consumed, including those the table turns down.
        EXPECT_EQ(queue.GetSize(), 0u);
    }
    // A whole update cycle at the tick, as the node runs it.
    void Cycle(uint32_t tick, const std::vector<jxq::dht_node_discovered>& items = {})
    {
        // The rebuild takes no tick argument, so the host's clock has to be set before it runs.
        host.tick = tick;
        auto next = std::make_unique<jxq::DhtSpace>();
        next->Rebuild(*table, host);
        // This destroys the old table, so a reference to one of its nodes must not be used after a
        // cycle. A plain discovery step keeps the same table object.
        table = std::move(next);
        Discover(items, tick);
    }
    // A bucket of n nodes at the distance, heard at the tick with the latency.
    std::vector<jxq::dht_node_discovered> Bucket(uint32_t distance, uint32_t n, int32_t latency,
                                                 uint32_t tick, uint32_t seed = 100)
    {
        std::vector<jxq::dht_node_discovered> items;
        // Identifiers differ through seed + i, so two calls for the same distance need seed ranges
        // that don't overlap.
        for(uint32_t i = 0; i < n; i++)
            items.push_back(Item(IdAt(own, distance, seed + i), latency, tick));
        return items;
    }
    std::vector<jxq::DhtAddress> Ids() const
    {
        std::vector<jxq::DhtAddress> ids;
        for(uint32_t i = 0; i < table->GetSize(); i++)
            ids.push_back(table->NodeAt(i).id);
        return ids;
    }
    bool Holds(const jxq::DhtAddress& id) const
    {
        auto ids = Ids();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
    // Every index entry points at a distinct node of its bucket, in identifier order.
    void ExpectConsistent() const
    {
        uint32_t in_buckets = 0;
        for(const auto& b : table->buckets)
            in_buckets += b.count;
        // Equal totals here, together with the strictly rising identifiers below, show that no
        // node is missing from the index or listed twice. A failure leaves only this helper, so a
        // looping caller must check for it itself.
        ASSERT_EQ(in_buckets, table->GetSize());
        for(uint32_t i = 0; i < table->GetSize(); i++)
        {
            const auto& e = table->index[i];
            EXPECT_EQ(160 - jxq::DhtAddress::Match(table->NodeAt(i).id, own), e.distance);
            // The slot is a position within the bucket, so it must stay below that bucket's count.
            EXPECT_LT(e.slot, table->buckets[e.distance - 120].count);
            if(i)
            {
                EXPECT_LT(table->NodeAt(i - 1).id, table->NodeAt(i).id);
            }
        }
    }
};

TEST_F(DhtSpaceTest, EmptyTable)
{
    Cycle(50000);
    EXPECT_EQ(table->GetSize(), 0u);
    jxq::_CollectedNode out[8];
    EXPECT_EQ(table->GetClosestNodes(own, 50000, out, 8), 0u);
    EXPECT_FALSE(table->IsMature(50000));
    // Both start at 1 so that the zeros expected below must have been written by the call.
    uint64_t scale = 1;
    uint32_t count = 1;
    table->GetNetworkScale(&scale, &count, 50000);
    EXPECT_EQ(scale, 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(table->average_latency, 10.0f);
    EXPECT_TRUE(host.sent.empty());
}

TEST_F(DhtSpaceTest, RebuildKeepsFourOfASilentBucketAndForgetsAtTheBoundary)
{
    Discover(Bucket(150, 8, 1, 1000), 1000);
    ASSERT_EQ(table->buckets[30].count, 8u);
    // Copied now, because the cycles below replace the table.
    const auto before = Ids();

    // The nodes were heard at 1000, so they are 11999 ticks silent here and 12000 in the next
    // cycle, where forgetting starts. Surviving the first cycle must not renew their stamps, or
    // the second would drop nothing.
    Cycle(1000 + 11999); // not yet forgotten
    EXPECT_EQ(table->GetSize(), 8u);
    Cycle(1000 + 12000);
    ASSERT_EQ(table->GetSize(), 4u);
    // The first four in identifier order went; the bucket would otherwise fall below five.
    EXPECT_EQ(Ids(), std::vector<jxq::DhtAddress>(before.begin() + 4, before.end()));
    ExpectConsistent();
}

TEST_F(DhtSpaceTest, RebuildQueriesNodesSilentForFiveMinutes)
{
    auto close = Bucket(120, 2, 1, 1000, 200); // distance 120: only a ping can refresh
    auto far = Bucket(150, 2, 1, 1000, 300);   // its closer bucket is empty: ask for closer nodes
    close.insert(close.end(), far.begin(), far.end());
    Discover(close, 1000);
    // Discovery sends queries of its own; they are cleared so that only the rebuild's are counted.
    host.sent.clear();

    Cycle(1000 + 2999);
    EXPECT_TRUE(host.sent.empty());
    Cycle(1000 + 3000);
    ASSERT_EQ(host.sent.size(), 4u);
    uint32_t pings = 0, finds = 0;
    for(const auto& s : host.sent)
        (s.find_self ? finds : pings)++;
    EXPECT_EQ(pings, 2u);
    EXPECT_EQ(finds, 2u);

    // With four good nodes in the closer bucket, a ping is enough.
    table = std::make_unique<jxq::DhtSpace>();
    // These four were heard at 4000 and sit one bucket closer than the stale node, which was heard
    // at 1000. At tick 4000 only the stale one has reached 3000 ticks of silence, hence a single
    // query.
    auto full = Bucket(149, 4, 1, 4000, 400);
    auto stale = Bucket(150, 1, 1, 1000, 500);
    full.insert(full.end(), stale.begin(), stale.end());
    Discover(full, 4000);
    host.sent.clear();
    Cycle(4000);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_FALSE(host.sent[0].find_self);
}

TEST_F(DhtSpaceTest, DiscoveryFillsFreeSlots)
{
    Discover({Item(IdAt(own, 140, 1), 3, 10000), Item(IdAt(own, 140, 2), -1, 10000), Item(own, 2, 10000),
              Item(IdAt(own, 119, 3), 2, 10000)},
             10000);
    ASSERT_EQ(table->GetSize(), 2u); // the own identifier and closer nodes never enter
    const auto& b = table->buckets[20];
    // Picks the nodes by latency, so the test doesn't depend on their order in the bucket.
    const jxq::DhtNodeBase& timed = b.nodes[0].latency >= 0 ? b.nodes[0] : b.nodes[1];
    const jxq::DhtNodeBase& untimed = b.nodes[0].latency >= 0 ? b.nodes[1] : b.nodes[0];
    EXPECT_EQ(timed.latency, 3);
    EXPECT_EQ(timed.last_seen, 10000u);
    // Without a sample the node looks older, so the next rebuilds query it soon.
    EXPECT_EQ(untimed.latency, -1);
    // 10000 - 4500 = 5500: already past the 3000 ticks after which a rebuild queries a node, yet
    // short of the 6001 at which it counts as stale.
    EXPECT_EQ(untimed.last_seen, 10000u - 4500);
    EXPECT_EQ(untimed.added, 10000u);
    // Each newcomer was asked for closer nodes, the closer bucket having room.
    EXPECT_EQ(host.sent.size(), 2u);
}

TEST_F(DhtSpaceTest, KnownNodesAreRefreshedOnlyFromTheirOwnEndpoint)
{
    auto items = Bucket(150, 1, 5, 1000);
    Discover(items, 1000);
    jxq::dht_node_discovered again = items[0];
    again.tick = 2000, again.latency = 1, again.is_new = false;
    jxq::dht_node_discovered elsewhere = again;
    elsewhere.address = V4("10.9.9.9", 9), elsewhere.tick = 3000;
    // Both items carry the known identifier, but the second comes from another endpoint. Had it
    // been accepted, the stamp would read 3000 and the address would have changed.
    Discover({again, elsewhere}, 3000);
    const jxq::DhtNodeBase& n = table->buckets[30].nodes[0];
    EXPECT_EQ(n.last_seen, 2000u);
    // The stored latency is 5 and the sample 1, which is below 5 / 3, so the result is (5 + 1) / 2
    // = 3.
    EXPECT_EQ(n.latency, 3); // a sample at most a third of the latency halves the gap
    EXPECT_EQ(n.address, items[0].address);

    // A new-looking item for a known node only adds a sample, never moves its stamp back.
    jxq::dht_node_discovered late = items[0];
    // The copy still has is_new set, and its tick of 1500 is older than the stored 2000.
    late.tick = 1500, late.latency = 4;
    Discover({late}, 3000);
    EXPECT_EQ(n.last_seen, 2000u);
    EXPECT_EQ(table->GetSize(), 1u);
}

TEST_F(DhtSpaceTest, FullBucketVictimRules)
{
    const uint32_t T = 20000;
    Discover(Bucket(150, 8, 0, T), T);
    const auto newcomer = IdAt(own, 150, 900);

    // Fresh and fast: the newcomer is dropped.
    Discover({Item(newcomer, 0, T)}, T);
    EXPECT_FALSE(Holds(newcomer));

    // One node silent for 6001 ticks gives way.
    auto silent = Item(IdAt(own, 150, 901), 0, T - 6001);
    auto fresh = Bucket(150, 7, 0, T, 910);
    fresh.push_back(silent);
    table = std::make_unique<jxq::DhtSpace>();
    Discover(fresh, T);
    // The newcomer has no latency sample, which shows that a stale node yields its place even to
    // an untimed one.
    Discover({Item(newcomer, -1, T)}, T);
    EXPECT_TRUE(Holds(newcomer));
    EXPECT_FALSE(Holds(silent.id));
    ExpectConsistent();
}

TEST_F(DhtSpaceTest, FastNewcomerReplacesTheSlowestNode)
{
    const uint32_t T = 20000;
    auto items = Bucket(150, 8, 0, T);
    items[2].latency = 3, items[5].latency = 7; // slow next to the others' 0
    table = std::make_unique<jxq::DhtSpace>();
    Discover(items, T);
    // Rebuilding resets the average to 0, so the good bar in discovery is one tick.
    Cycle(T, {Item(IdAt(own, 150, 777), 0, T)});
    EXPECT_TRUE(Holds(IdAt(own, 150, 777)));
    // Of the two slow nodes only the one with latency 7 goes; the one with 3 stays.
    EXPECT_FALSE(Holds(items[5].id));
    EXPECT_TRUE(Holds(items[2].id));

    // A newcomer without a fast sample does not displace a slow node.
    Cycle(T, {Item(IdAt(own, 150, 778), 1, T)});
    // Latency 1 misses the bar that 0 passed, so the newcomer is refused although a node with
    // latency 3 is still in the bucket.
    EXPECT_FALSE(Holds(IdAt(own, 150, 778)));
    ExpectConsistent();
}

TEST_F(DhtSpaceTest, IndexStaysSortedAfterRandomInsertsAndReplacements)
{
    std::mt19937 rng(5);
    uint32_t tick = 10000;
    // Thirty rounds of 700 ticks span more than the 12000 after which silent nodes are forgotten,
    // so removals are exercised along with inserts and replacements.
    for(int round = 0; round < 30; round++, tick += 700)
    {
        std::vector<jxq::dht_node_discovered> items;
        for(int i = 0; i < 40; i++)
        {
            // Distances run from 150 to 160 and latencies from -1 (unknown) to 2. Stamps lie up to
            // 6999 ticks back, so some items are stale on arrival.
            uint32_t distance = 150 + rng() % 11;
            int32_t latency = int32_t(rng() % 4) - 1;
            items.push_back(Item(IdAt(own, distance, rng()), latency, tick - rng() % 7000));
        }
        Cycle(tick, items);
        ExpectConsistent();
        // A fatal failure inside the helper doesn't end this test, so the loop stops here rather
        // than repeating it each round.
        if(HasFatalFailure())
            return;
    }
    // Eleven buckets of eight nodes could hold 88 at most.
    EXPECT_GT(table->GetSize(), 60u);
}

TEST_F(DhtSpaceTest, ClosestNodesComeByIncreasingDistanceAndSkipStaleOnes)
{
    std::mt19937 rng(9);
    std::vector<jxq::dht_node_discovered> items;
    // Every tenth item is stamped 1000 instead of 5000. At tick 10500 those are 9500 ticks old and
    // stale, while the others, at 5500, are still fresh.
    for(int i = 0; i < 200; i++)
        items.push_back(Item(IdAt(own, 140 + rng() % 21, rng()), 1, 5000 - (i % 10 == 0 ? 4000 : 0)));
    Discover(items, 5000);
    const uint32_t now = 10500; // the tenth of them are stale by now
    for(int probe = 0; probe < 50; probe++)
    {
        // Finds a fresh node whose identifier serves as the first probe's target; a stale one
        // would be skipped and the exact match below would fail.
        uint32_t fresh = 7;
        while(!jxq::DhtSpace::IsFresh(table->NodeAt(fresh), now))
            fresh++;
        jxq::DhtAddress target = probe ? dht_test::Id(rng()) : table->NodeAt(fresh).id;
        jxq::_CollectedNode out[8];
        ASSERT_EQ(table->GetClosestNodes(target, now, out, 8), 8u);
        // The expected answer by brute force: the distances of all fresh nodes, sorted. Only
        // distances are compared, since nodes at equal distance may come in either order.
        std::vector<uint32_t> all;
        for(uint32_t i = 0; i < table->GetSize(); i++)
            if(jxq::DhtSpace::IsFresh(table->NodeAt(i), now))
                all.push_back(160 - jxq::DhtAddress::Match(table->NodeAt(i).id, target));
        std::sort(all.begin(), all.end());
        for(uint32_t j = 0; j < 8; j++)
        {
            EXPECT_EQ(out[j].distance, all[j]) << probe;
            EXPECT_EQ(out[j].distance, 160 - jxq::DhtAddress::Match(out[j].id, target));
        }
        if(!probe)
        {
            EXPECT_EQ(out[0].id, target);
        }
    }
}

TEST_F(DhtSpaceTest, MaturityNeedsFortyFreshTimedNodes)
{
    std::vector<jxq::dht_node_discovered> items;
    for(uint32_t d = 155; d <= 160; d++)
        for(auto& i : Bucket(d, 8, 1, 10000, d * 100))
            items.push_back(i);
    // Cuts 48 nodes to 39, one short of maturity. The untimed and the stale node added next bring
    // the total to 41, but neither counts.
    items.resize(39);
    items.push_back(Item(IdAt(own, 154, 1), -1, 10000));       // unknown latency
    items.push_back(Item(IdAt(own, 154, 2), 1, 10000 - 6001)); // stale
    Discover(items, 10000);
    EXPECT_FALSE(table->IsMature(10000));
    Discover({Item(IdAt(own, 154, 3), 2, 10000)}, 10000);
    EXPECT_TRUE(table->IsMature(10000));
    EXPECT_FALSE(table->IsMature(10000 + 6001));
}

TEST_F(DhtSpaceTest, NetworkScaleWeighsBucketsUntilTheFirstEmptyOne)
{
    auto items = Bucket(160, 8, 1, 10000, 10);
    for(auto& i : Bucket(159, 4, 1, 10000, 20))
        items.push_back(i);
    for(auto& i : Bucket(157, 6, 1, 10000, 30)) // beyond the empty bucket 158: not counted
        items.push_back(i);
    items.push_back(Item(IdAt(own, 159, 40), -1, 10000)); // fresh, no latency
    Discover(items, 10000);
    uint64_t scale;
    uint32_t count;
    table->GetNetworkScale(&scale, &count, 10000);
    // A bucket's weight doubles with each step closer: 8 nodes at 160 count once and 4 at 159
    // twice, giving 16, and dividing by the two buckets gives 8.
    EXPECT_EQ(scale, (8 * 1 + 4 * 2) / 2u);
    // Unlike the scale, the count takes in the untimed node and those beyond the empty bucket: 8 +
    // 4 + 6 + 1 = 19.
    EXPECT_EQ(count, 19u);

    jxq::NetworkState_DHT state{};
    table->GetState(state, 10000);
    EXPECT_EQ(state.size_known_latency, scale);
    // The untimed node counts here, making five at 159: (8 + 10) / 2 = 9, and the added 0.5 rounds
    // to nearest when the fraction is cut.
    EXPECT_EQ(state.size_all_nodes, uint64_t((8 * 1 + 5 * 2) / 2.0 + 0.5));
    EXPECT_EQ(state.buckets[40].fresh_known, 8u);
    EXPECT_EQ(state.buckets[39].nodes, 5u);
    // Reported in milliseconds: one tick of latency is 100. The untimed node leaves the average
    // unchanged.
    EXPECT_EQ(state.buckets[39].average_latency, 100u);
    EXPECT_EQ(state.first_distance, 120u);
    EXPECT_EQ(state.recent_nodes + state.long_known_nodes + state.stale_nodes, 19u);
    rt::String report;
    table->GetStateReport(report, 10000);
    EXPECT_NE(rt::String_Ref(report).FindString("Bucket[160]:  8/8"), -1);
    EXPECT_NE(rt::String_Ref(report).FindString("Nodes: 19 = 19 + 0 + 0"), -1);
}

TEST_F(DhtSpaceTest, BootstrapCandidatesPreferStoredLines)
{
    auto items = Bucket(150, 3, 2, 10000);
    // With no latency this node is no candidate, so two of the three remain.
    items[2].latency = -1;
    Discover(items, 10000);
    jxq::tos line(items[1].address);
    std::unordered_set<std::string> stored{std::string(line.Begin(), line.GetLength())};
    std::vector<jxq::dht_bootstrap_ip> out;
    table->UpdateBootstrapList(stored, 10000, out);
    ASSERT_EQ(out.size(), 2u);
    // A lower score is better: the node whose address text is among the stored lines gets half the
    // other's.
    for(const auto& c : out)
        EXPECT_EQ(c.score, c.address == items[1].address ? 151.0f : 302.0f);
}

TEST_F(DhtSpaceTest, CollectingSkipsWhatCannotEnterAndStopsAtTheCap)
{
    Discover(Bucket(150, 8, 0, 10000), 10000); // full, no bad node
    std::string nodes;
    auto add = [&](const jxq::DhtAddress& id)
    { nodes += dht_test::Wire(id) + dht_test::Wire(V4("10.1.1.1", 7)); };
    add(IdAt(own, 150, 5000)); // full bucket
    add(IdAt(own, 151, 5001));
    add(IdAt(own, 110, 5002)); // too close
    // A reply whose sender identifier is already in the table, listing the three nodes above. The
    // length prefix of the node list comes from the helper and must match its bytes for the parse
    // to succeed.
    std::string msg = "d1:rd2:id20:" + dht_test::Wire(table->NodeAt(0).id) + "5:nodes" + dht_test::S(nodes) +
                      "e1:t9:123456789"
                      "1:y1:re";
    jxq::DhtMessageParse m;
    ASSERT_TRUE(m.ParsePacket(msg.data(), uint32_t(msg.size()), true));
    jxq::DhtDiscoveredQueue queue;
    const auto from = V4("10.2.2.2", 8);
    table->CollectDiscoveredNodes(m, &from, 3, 10000, own, false, queue);
    // One listed node passes the filter, and the sender itself makes the second item.
    ASSERT_EQ(queue.GetSize(), 2u);
    jxq::dht_node_discovered item;
    ASSERT_TRUE(queue.try_dequeue(item));
    EXPECT_EQ(item.distance, 151);
    EXPECT_TRUE(item.is_new);
    ASSERT_TRUE(queue.try_dequeue(item));
    EXPECT_FALSE(item.is_new); // the sender is known: only a refresh
    EXPECT_EQ(item.latency, 3);
    EXPECT_EQ(item.address, from);

    // Filled to the limit with copies of the last item. The same message, which gave two items
    // before, must now add none.
    while(queue.GetSize() < jxq::DhtDiscoveredQueue::LIMIT)
        queue.Push(item);
    table->CollectDiscoveredNodes(m, &from, 3, 10000, own, false, queue);
    EXPECT_EQ(queue.GetSize(), jxq::DhtDiscoveredQueue::LIMIT);
}
} // namespace
