// A lookup's answer callback, and the end that the benchmarks see through it (lookup_end.h).
#include "qmx_net/src/dht/dht_tx_find_node.h"

#include "qmx_net/src/dht/mainline_dht.h"
#include "tests/qmx_net/src/dht/dht_fabric.h"
#include "tests/qmx_net/src/dht/dht_responder.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"
#include "tests/qmx_net/src/dht/lookup_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
using dht_test::Id;
using dht_test::IdAt;
using dht_test::Responder;

// What the callback saw at each answer: who answered, and the candidates then.
struct Seen
{
    jxq::DhtAddress id;
    jxq::NetworkAddress from;
    std::vector<jxq::DhtAddress> candidates;
};

void Record(void* seen, const jxq::DhtTxn& lookup, const jxq::DhtAddress& id, const jxq::NetworkAddress& from)
{
    Seen s{id, from, {}};
    for(uint32_t i = 0; i < lookup.candidates.count; i++)
        s.candidates.push_back(lookup.candidates.entries[i].id);
    static_cast<std::vector<Seen>*>(seen)->push_back(s);
}

// One node with an empty routing table; hand-made nodes on hosts of their own answer its lookup.
class DhtLookupAnswers : public ::testing::Test
{
protected:
    dht_test::DhtFabric f{4, ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    jxq::MainlineDHT& dht = (f.Add(Id(42)), f.net.Run(1000), f.nodes[0].Dht());
    const jxq::DhtAddress target = Id(7);
    std::vector<std::unique_ptr<Responder>> peers;

    Responder& Peer(uint32_t distance)
    {
        const std::string ip = "10.200.0." + std::to_string(peers.size() + 1);
        peers.push_back(std::make_unique<Responder>(f.net, ip, IdAt(target, distance, 300 + distance)));
        return *peers.back();
    }
    jxq::DhtTxFindNode& Lookup(uint32_t index) { return *dht._FindNodeTxns().Get(index); }
    // Hands the lookup a node heard of, as a routing table would, due for a query.
    void Learn(uint32_t index, const Responder& peer)
    {
        jxq::DhtTxFindNode& l = Lookup(index);
        os::CriticalSection::Holder hold(l.lock);
        l.AddNode(peer.id, peer.at, dht.GetTick(), int32_t(160 - jxq::DhtAddress::Match(peer.id, target)),
                  -1);
        l.candidates.entries[l.candidates.Find(peer.id, peer.at)].last_touched = 0;
    }
};

TEST_F(DhtLookupAnswers, EachAnswerIsToldAfterTheLookupTookItIn)
{
    std::vector<Seen> seen;
    const uint32_t index = dht.StartFindingNode(target, &Record, &seen);
    ASSERT_NE(index, 0u);
    Responder& hop = Peer(40);
    Responder& near = Peer(20);
    Responder& forger = Peer(30);
    hop.nodes = near.Compact() + forger.Compact();
    forger.forging = true;
    Learn(index, hop);
    f.net.Run(1500);

    // The hop's answer, with the two nodes it named already among the candidates; the near node's
    // answer; the forger's answers are dropped before the lookup sees them.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, hop.id);
    EXPECT_EQ(seen[0].from, hop.at);
    for(const jxq::DhtAddress& named : {near.id, forger.id})
        EXPECT_NE(std::find(seen[0].candidates.begin(), seen[0].candidates.end(), named),
                  seen[0].candidates.end());
    EXPECT_EQ(seen[1].id, near.id);
    EXPECT_EQ(near.Count("find"), 1u); // asked from the hop's answer, before the callback ran
    EXPECT_GE(forger.Count("find"), 1u);
    for(const Seen& s : seen)
        EXPECT_NE(s.id, forger.id);
    EXPECT_EQ(seen.size(), hop.Count("find") + near.Count("find"));

    // A stopped lookup tells nothing more; a lookup started without a callback tells nothing.
    dht.StopFindingNode(index);
    const size_t told = seen.size();
    const uint32_t quiet = dht.StartFindingNode(Id(8));
    f.net.Run(3000);
    EXPECT_EQ(seen.size(), told);
    EXPECT_NE(quiet, 0u);
}

// The end rule on hand-made nodes: a silent node closer than the k-th answer holds the end back
// for a second from when the rule first saw it, then counts as timed out.
TEST_F(DhtLookupAnswers, TheEndWaitsForACloserNodeUntilItTimesOut)
{
    dht_test::LookupEnd end;
    const uint32_t index = dht.StartFindingNode(target, &dht_test::LookupEnd::Callback, &end);
    // Seven answering candidates and the mute one fill the queue; the eighth answer comes from a
    // node the first answer names.
    std::vector<Responder*> answering;
    for(uint32_t d = 30; d < 30 + dht_test::LookupEnd::K - 1; d++)
        answering.push_back(&Peer(d));
    Responder& mute = Peer(10); // closer than every answer
    mute.answering = false;
    for(Responder* p : answering)
        Learn(index, *p);
    Learn(index, mute);
    Responder& named = Peer(45);
    answering[0]->nodes = named.Compact();
    answering.push_back(&named);
    for(int step = 0; step < 30 && !mute.Count("find"); step++)
        f.net.Run(100); // to the next step: all asked, all but the mute one answered
    f.net.Deliver(10);
    ASSERT_EQ(mute.Count("find"), 1u);
    for(Responder* p : answering)
        ASSERT_EQ(p->Count("find"), 1u);
    EXPECT_FALSE(end.ended.load());

    const int64_t asked = mute.Queries("find", 0x10)[0].at;
    int64_t ended_at = 0;
    for(int step = 0; step < 30 && !ended_at; step++)
    {
        f.net.Run(100);
        os::CriticalSection::Holder hold(Lookup(index).lock);
        if(end.Ended(Lookup(index)))
            ended_at = f.net.Clock().MonotonicMs();
    }
    EXPECT_GE(ended_at, asked + 1000);
    EXPECT_LE(ended_at, asked + 1200);
}

TEST_F(DhtLookupAnswers, FewerThanKNodesEndOnceAllAnswered)
{
    dht_test::LookupEnd end;
    const uint32_t index = dht.StartFindingNode(target, &dht_test::LookupEnd::Callback, &end);
    Responder& a = Peer(50);
    Responder& b = Peer(60);
    a.nodes = b.Compact();
    Learn(index, a);
    {
        os::CriticalSection::Holder hold(Lookup(index).lock);
        EXPECT_FALSE(end.Ended(Lookup(index))); // a is still to answer
    }
    for(int step = 0; step < 40 && !end.ended.load(); step++)
        f.net.Run(50);
    ASSERT_TRUE(end.ended.load());
    // Ended by b's answer, the last one due, well before anyone could have timed out.
    ASSERT_EQ(b.Count("find"), 1u);
    EXPECT_LT(f.net.Clock().MonotonicMs() - b.Queries("find", 0x10)[0].at, 100);
}

// In a network of 64 nodes the rule ends a lookup of an identifier nobody holds within a second,
// its 8 closest answers at the distances of the network's 8 nodes closest to the identifier (the
// lookup tells nodes apart by their shared prefix only; the looking node aside: it may be named to
// itself, and never answers itself).
TEST(DhtLookupEnd, EndsAtTheNetworksClosestNodes)
{
    constexpr uint32_t NODES = 64;
    dht_test::DhtFabric f(6, "DhtLookupEnd");
    const std::string file = f.File("seeds.nodes", dht_test::SeedLines(8, false));
    for(uint32_t i = 0; i < NODES; i++)
        f.Add(Id(2000 + i), file);
    f.net.tracing = false;
    f.net.Run(60000);
    for(uint32_t t = 0; t < 4; t++)
    {
        const jxq::DhtAddress target = Id(5000 + t);
        const uint32_t source = t * 13 % NODES; // the third looks from a node close to its target
        jxq::MainlineDHT& from = f.nodes[source].Dht();
        dht_test::LookupEnd end;
        const uint32_t index = from.StartFindingNode(target, &dht_test::LookupEnd::Callback, &end);
        for(uint32_t ms = 0; ms < 1000 && !end.ended.load(); ms += 10)
            f.net.Run(10);
        ASSERT_TRUE(end.ended.load()) << "target " << t;

        std::vector<uint32_t> closest, answered;
        for(uint32_t i = 0; i < NODES; i++)
            if(i != source)
                closest.push_back(160 - jxq::DhtAddress::Match(Id(2000 + i), target));
        std::sort(closest.begin(), closest.end());
        closest.resize(dht_test::LookupEnd::K);
        {
            jxq::DhtTxFindNode& l = *from._FindNodeTxns().Get(index);
            os::CriticalSection::Holder hold(l.lock);
            for(uint32_t i = 0; i < l.responders.count; i++)
                answered.push_back(uint32_t(l.responders.entries[i].distance));
        }
        EXPECT_EQ(answered, closest) << "target " << t;
        from.StopFindingNode(index);
    }
}
} // namespace
