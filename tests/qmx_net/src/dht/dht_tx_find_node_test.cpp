#include "qmx_net/src/dht/dht_tx_find_node.h"

#include "qmx_net/src/dht/mainline_dht.h"
#include "tests/qmx_net/src/dht/dht_fabric.h"
#include "tests/qmx_net/src/dht/dht_responder.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using dht_test::Id;
using dht_test::IdAt;
using dht_test::Responder;

// One node with an empty routing table looks for `target`; hand-made nodes on hosts of their own
// answer its queries, their replies going through the node's receive path.
class DhtTxFindNodeTest : public ::testing::Test
{
protected:
    dht_test::DhtFabric f{3, ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    jxq::MainlineDHT& dht = f.Add(Id(42)).Dht();
    const jxq::DhtAddress target = Id(7);
    uint32_t index = (f.net.Run(1000), dht.StartFindingNode(target)); // a second old: ticks above 0
    std::vector<std::unique_ptr<Responder>> peers;

    jxq::DhtTxFindNode& Lookup() { return *dht._FindNodeTxns().Get(index); }
    // A node at that distance from the target (0: the target itself).
    Responder& Peer(uint32_t distance)
    {
        const std::string ip = "10.200.0." + std::to_string(peers.size() + 1);
        peers.push_back(std::make_unique<Responder>(
            f.net, ip, distance ? IdAt(target, distance, 300 + distance) : target));
        return *peers.back();
    }
    // Hands the lookup a node heard of, as a routing table would.
    void Learn(const Responder& peer)
    {
        jxq::DhtTxFindNode& l = Lookup();
        os::CriticalSection::Holder hold(l.lock);
        l.AddNode(peer.id, peer.at, dht.GetTick(), int32_t(160 - jxq::DhtAddress::Match(peer.id, target)),
                  -1);
        l.candidates.entries[l.candidates.count - 1].last_touched = 0;
    }
    void Seconds(uint32_t s) { f.net.Run(s * 1000); }
    bool Found()
    {
        os::CriticalSection::Holder hold(Lookup().lock);
        return Lookup().IsMature();
    }
    static std::string Report(const jxq::DhtTxFindNode& l)
    {
        rt::String text;
        l.GetStateReport(text);
        return std::string(text.Begin(), text.GetLength());
    }
};

TEST_F(DhtTxFindNodeTest, ATargetNamedInAReplyIsPingedAndFound)
{
    ASSERT_NE(index, 0u);
    EXPECT_EQ(dht.StartFindingNode(target), 0u); // one lookup per target
    Responder& hop = Peer(30);
    Responder& goal = Peer(0);
    hop.nodes = goal.Compact();
    Learn(hop);
    Seconds(2);
    EXPECT_EQ(hop.Count("find"), 1u);
    EXPECT_EQ(goal.Count("ping"), 1u); // the target is pinged, not asked for nodes
    EXPECT_EQ(goal.Count("find"), 0u);
    ASSERT_TRUE(Found());
    EXPECT_NE(Report(Lookup()).find(" F/10.200.0.2:6881 LTNC:"), std::string::npos) << Report(Lookup());

    // Found: only the target is looked after, with a keep-alive ping every 27 s or so.
    Seconds(70);
    EXPECT_EQ(hop.Count("find"), 1u);
    auto pings = goal.Queries("ping", 0x10);
    ASSERT_EQ(pings.size(), 3u);
    EXPECT_GE(pings[2].at - pings[1].at, 27000);
    EXPECT_LE(pings[2].at - pings[1].at, 29000);
    EXPECT_TRUE(Found());
}

TEST_F(DhtTxFindNodeTest, ASilentTargetIsLostOneStepAfterAnUnansweredPing)
{
    Responder& goal = Peer(0);
    Learn(goal);
    Seconds(2);
    ASSERT_TRUE(Found());
    goal.answering = false;
    const size_t pinged = goal.Count("ping");
    uint32_t lost_at = 0;
    for(uint32_t step = 0; step < 40 && !lost_at; step++)
    {
        f.net.Run(1000);
        os::CriticalSection::Holder hold(Lookup().lock);
        if(Lookup().IsMature())
            continue;
        lost_at = dht.GetTick();
        // Back among the candidates, so the lookup searches again.
        ASSERT_EQ(Lookup().candidates.count, 1u);
        EXPECT_EQ(Lookup().candidates.entries[0].id, target);
        EXPECT_EQ(Lookup().responders.count, 0u);
    }
    ASSERT_NE(lost_at, 0u);
    EXPECT_EQ(goal.Count("ping"), pinged + 1); // the keep-alive ping, then silence for 50 ticks
    EXPECT_GT(lost_at, 290u);

    // The routing table still holds the target: the next step finds it there, and an answering
    // target stays found.
    goal.answering = true;
    Seconds(60);
    EXPECT_TRUE(Found());
}

TEST_F(DhtTxFindNodeTest, CandidatesNeverHeardFromAgeOutButTheTargetStays)
{
    Responder& mute = Peer(12);
    Responder& goal = Peer(0);
    mute.answering = goal.answering = false;
    Learn(mute);
    Learn(goal);
    Seconds(20);
    // Steps come every 10 ticks and a node is asked once more than 10 ticks have passed: every
    // other step.
    EXPECT_GE(mute.Count("find"), 9u);
    EXPECT_GE(goal.Count("ping"), 9u); // the target is pinged
    Seconds(12);
    {
        os::CriticalSection::Holder hold(Lookup().lock);
        ASSERT_EQ(Lookup().candidates.count, 1u);
        EXPECT_EQ(Lookup().candidates.entries[0].id, target);
    }
    const size_t asked = mute.Count("find");
    EXPECT_LE(asked, 16u);
    Seconds(30);
    EXPECT_EQ(mute.Count("find"), asked);
    EXPECT_GE(goal.Count("ping"), 29u);
}

TEST_F(DhtTxFindNodeTest, OneEndpointNamedByTwoRepliesIsQueriedOnce)
{
    Responder& a = Peer(40);
    Responder& b = Peer(41);
    Responder& goal = Peer(0);
    goal.answering = false;
    a.nodes = b.nodes = goal.Compact();
    Learn(a);
    Learn(b);
    f.net.Run(1200);
    EXPECT_EQ(a.Count("find") + b.Count("find"), 2u);
    EXPECT_EQ(goal.Count("ping"), 1u);
}

// A reply may name the looking node itself: it is neither kept nor asked, since it never answers
// itself.
TEST_F(DhtTxFindNodeTest, TheLookingNodeNamedInAReplyIsNotAsked)
{
    Responder& hop = Peer(30);
    const dht_test::FabricNode& self = f.nodes[0];
    hop.nodes = dht_test::Wire(dht.GetNodeId()) + dht_test::Wire(self.v4);
    Learn(hop);
    Seconds(3);
    EXPECT_GE(hop.Count("find"), 1u);
    EXPECT_EQ(f.net.Counters(*self.host, *self.host).sent, 0u);
    os::CriticalSection::Holder hold(Lookup().lock);
    EXPECT_EQ(Lookup().candidates.Find(dht.GetNodeId(), self.v4), -1);
    EXPECT_EQ(Lookup().responders.count, 1u);
}

TEST_F(DhtTxFindNodeTest, RepliesWithAWrongTokenAddNothing)
{
    Responder& hop = Peer(30);
    Responder& goal = Peer(0);
    hop.nodes = goal.Compact();
    hop.forging = goal.forging = true;
    Learn(hop);
    Seconds(3);
    EXPECT_GE(hop.Count("find"), 2u);
    EXPECT_EQ(goal.Count("ping"), 0u); // the forged reply named it; nobody asked it
    {
        os::CriticalSection::Holder hold(Lookup().lock);
        EXPECT_EQ(Lookup().responders.count, 0u);
        EXPECT_EQ(Lookup().candidates.count, 1u);
    }
    EXPECT_GE(dht.GetCounter(jxq::MainlineDHT::MALFORMED_RECEIVED), 2u);
}

TEST_F(DhtTxFindNodeTest, StopEndsTheQueries)
{
    Responder& mute = Peer(12);
    mute.answering = false;
    Learn(mute);
    Seconds(2);
    dht.StopFindingNode(index);
    EXPECT_EQ(dht._FindNodeTxns().Get(index), nullptr);
    const size_t asked = mute.Count("find");
    Seconds(5);
    EXPECT_EQ(mute.Count("find"), asked);
    EXPECT_EQ(dht.StartFindingNode(target), index); // the slot is free again
}

// Both queues full, filled in port order: responders at 10, 20, 30, 30, 40 x4 (ports 0..7),
// candidates at 50, 60, 70, 70, 80 x4 (ports 10..17), each tie in front of the earlier ones. A node
// of known latency is a responder, one of unknown latency a candidate; a full queue takes nobody
// farther than its last.
TEST_F(DhtTxFindNodeTest, AddNodeSortsANodeIntoTheQueueOfItsLatency)
{
    auto at = [](uint32_t port) { return dht_test::V4("10.9.0.1", uint16_t(1000 + port)); };
    const int32_t near[] = {10, 20, 30, 30, 40, 40, 40, 40};
    auto ports = [](const jxq::DhtTxn::Queue& q)
    {
        std::vector<uint32_t> p;
        for(uint32_t i = 0; i < q.count; i++)
            p.push_back(ntohs(q.entries[i].address.v4.Port) - 1000u);
        return p;
    };
    const std::vector<uint32_t> R = {0, 1, 3, 2, 7, 6, 5, 4}, C = {10, 11, 13, 12, 17, 16, 15, 14};
    struct Case
    {
        const char* name;
        uint32_t id, port;
        int32_t distance;
        float latency;
        bool added;
        std::vector<uint32_t> responders, candidates;
    };
    const Case cases[] = {
        {"a responder farther than the last is refused", 99, 99, 41, 2.0f, false, R, C},
        {"a responder tied with the last goes in front of the ties and leaves the candidates",
         99,
         10,
         40,
         2.0f,
         true,
         {0, 1, 3, 2, 10, 7, 6, 5},
         {11, 13, 12, 17, 16, 15, 14}},
        {"a known responder is only updated", 2, 2, 30, 2.0f, false, R, C},
        {"a responder heard of again is no candidate", 3, 3, 30, -1.0f, false, R, C},
        {"a candidate farther than the last is refused", 99, 99, 81, -1.0f, false, R, C},
        {"a candidate tied with the last goes in front of the ties",
         99,
         99,
         80,
         -1.0f,
         true,
         R,
         {10, 11, 13, 12, 99, 17, 16, 15}},
        {"a known candidate is only updated", 12, 12, 70, -1.0f, false, R, C},
        {"a close candidate goes first", 99, 99, 5, -1.0f, true, R, {99, 10, 11, 13, 12, 17, 16, 15}},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        jxq::DhtTxn t(dht, target);
        for(uint32_t i = 0; i < 8; i++)
        {
            ASSERT_TRUE(t.AddNode(Id(i), at(i), 5, near[i], 1.0f));
            ASSERT_TRUE(t.AddNode(Id(10 + i), at(10 + i), 5, near[i] + 40, -1.0f));
        }
        EXPECT_EQ(t.AddNode(Id(c.id), at(c.port), 9, c.distance, c.latency), c.added);
        EXPECT_EQ(ports(t.responders), c.responders);
        EXPECT_EQ(ports(t.candidates), c.candidates);
    }
}

// A small network: every node bootstraps from a file naming all the others.
TEST(DhtLookupNetwork, EveryNodeIsFoundFromAnyOther)
{
    dht_test::DhtFabric f(5, "DhtLookupNetwork");
    std::string list;
    for(uint32_t i = 0; i < 16; i++)
        list += dht_test::Line(fabric::Endpoint("10.0." + std::to_string(i + 1) + ".1", dht_test::DHT_PORT));
    const std::string file = f.File("all.nodes", list);
    for(uint32_t i = 0; i < 16; i++)
        f.Add(Id(1000 + i), file);
    f.net.Run(5000);
    std::vector<std::pair<uint32_t, uint32_t>> lookups; // (node, index)
    for(uint32_t i = 0; i < 16; i++)
        lookups.push_back({i, f.nodes[i].Dht().StartFindingNode(Id(1000 + (i * 7 + 3) % 16))});
    f.net.Run(5000);
    for(auto [i, index] : lookups)
    {
        ASSERT_NE(index, 0u);
        jxq::DhtTxFindNode* l = f.nodes[i].Dht()._FindNodeTxns().Get(index);
        os::CriticalSection::Holder hold(l->lock);
        EXPECT_TRUE(l->IsMature()) << "node " << i;
    }
}
} // namespace
