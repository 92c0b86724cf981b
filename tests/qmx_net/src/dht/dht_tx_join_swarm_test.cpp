/*
 * Drives swarm membership end to end on a fabric of whole cores: members join, a node outside the
 * swarm connects, one member leaves, another is killed, and network time spreads through swarm
 * messages. The fixture keeps one transaction index per member, and its helpers turn that index
 * into a maturity check or a look at the member's records. Each test starts its transactions,
 * advances the fabric with RunUntil or net.Run, and then reads peer lists, records and events.
 * Indexes must be stored in node order before any helper is called, because index[i] is always
 * used with node i.
 */
#include "qmx_net/src/dht/dht_tx_join_swarm.h"

#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/gossip_nettime.h"
#include "qmx_net/src/netsvc_events.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/src/dht/dht_swarm_fabric.h"
#include "tests/qmx_net/src/dht/join_swarm_records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unordered_set>
#include <vector>

namespace
{
using dht_test::SwarmFabric;

// Copies the list's contiguous endpoints into a set, so a test can ask for one endpoint without
// caring whether it is a forward or a backward peer.
std::unordered_set<jxq::NetworkAddress> Listed(const jxq::DhtSwarmPeerList& list)
{
    return {list.Peers(), list.Peers() + list.Count()};
}

// Twelve members-to-be and a thirteenth core that only connects.
class DhtJoinSwarmTest : public ::testing::Test
{
protected:
    // The fabric is built with N + 1 cores, so index N is the last one and is never reached by the
    // member loops.
    static constexpr uint32_t N = 12, SIZE = 6, OUTSIDER = N;
    SwarmFabric s{21, ::testing::UnitTest::GetInstance()->current_test_info()->name(), N + 1};
    // Declared after the fabric, so it is constructed once the ten seconds of start-up in
    // SwarmFabric's constructor are over.
    fabric::EventRecorder events;
    std::vector<uint32_t> index;

    void JoinAll()
    {
        for(uint32_t i = 0; i < N; i++)
            index.push_back(s.Dht(i).StartJoinSwarm(s.swarm, SIZE));
    }
    bool AllMature()
    {
        for(uint32_t i = 0; i < N; i++)
            if(!s.Dht(i).IsSwarmMature(index[i]))
                return false;
        return true;
    }
    // Dereferences the lookup unchecked: call it only for a member whose join is still running.
    jxq::DhtTxJoinSwarm& Join(uint32_t i) { return *s.Dht(i)._JoinSwarmTxns().Get(index[i]); }
    // Whether member i holds a record of the endpoint.
    bool Records(uint32_t i, const jxq::NetworkAddress& a) { return dht_test::Records(Join(i), a); }
};

struct PeerEvents
{
    std::vector<std::pair<uint32_t, jxq::DhtTxJoinSwarmEventIds>> seen; // (index, event)
    // Plain function pointer for SetSwarmPeerEventCallback; self carries the PeerEvents, which
    // must outlive the runs that can fire it. The index stored is the transaction's, not the
    // member's number.
    static void Record(void* self, uint32_t index, const jxq::DhtNodeBase&, jxq::DhtTxJoinSwarmEventIds event)
    {
        static_cast<PeerEvents*>(self)->seen.push_back({index, event});
    }
};

TEST_F(DhtJoinSwarmTest, TwelveMembersPublishBothDirectionsAndTurnMature)
{
    JoinAll();
    for(uint32_t i : index)
        ASSERT_NE(i, 0u);
    EXPECT_EQ(s.Dht(0).StartJoinSwarm(s.swarm, SIZE), 0u); // one membership per swarm
    // RunUntil gives the seconds taken, or 0 on timeout, so any nonzero value means success.
    const uint32_t took = s.RunUntil([&] { return AllMature(); }, 120);
    ASSERT_NE(took, 0u) << "members not mature after 120 s";
    for(uint32_t i = 0; i < N; i++)
    {
        const jxq::DhtSwarmPeerList& peers = s.Dht(i).GetSwarmPeers(index[i]);
        // With SIZE 6 this asks for at least 3 backward peers and, on the next line, at least 4
        // forward ones, out of no more than 12 in total.
        EXPECT_GE(peers.backward_count, SIZE / 2) << "node " << i;
        EXPECT_GT(peers.forward_count, SIZE / 2) << "node " << i;
        EXPECT_LE(peers.Count(), 2 * SIZE);
        EXPECT_FALSE(Listed(peers).count(s.f.nodes[i].v4)) << "node " << i << " lists itself";
    }
    EXPECT_GE(events.Count(jxq::MODULE_NETWORK, jxq::NETWORK_SWARM_CHANGED), N);

    // A connecting node turns mature through the members and is recorded by none of them.
    jxq::MainlineDHT& outsider = s.Dht(OUTSIDER);
    const uint32_t conn = outsider.StartConnSwarm(s.swarm, SIZE);
    ASSERT_NE(conn, 0u);
    ASSERT_NE(s.RunUntil([&] { return outsider.IsConnSwarmMature(conn); }, 30), 0u);
    EXPECT_GT(outsider.GetConnSwarmPeers(conn).forward_count, SIZE / 2);
    EXPECT_EQ(outsider.GetConnSwarmPeers(conn).backward_count, 0u);
    // Ten more seconds give the members time to record the outsider, if connecting could cause
    // that.
    s.f.net.Run(10000);
    for(uint32_t i = 0; i < N; i++)
        EXPECT_FALSE(Records(i, s.f.nodes[OUTSIDER].v4)) << "member " << i;
}

TEST_F(DhtJoinSwarmTest, ALeavingMemberIsDroppedAndAKilledOneExpires)
{
    JoinAll();
    ASSERT_NE(s.RunUntil([&] { return AllMature(); }, 120), 0u);
    PeerEvents seen;
    for(uint32_t i = 0; i < N; i++)
        s.Dht(i).SetSwarmPeerEventCallback(index[i], &PeerEvents::Record, &seen);
    const jxq::NetworkAddress leaver = s.f.nodes[3].v4;
    uint32_t holders = 0;
    for(uint32_t i = 0; i < N; i++)
        holders += i != 3 && Records(i, leaver);
    // Without a holder beforehand, the check that everyone dropped the leaver would pass without
    // proving anything.
    ASSERT_GT(holders, 0u);
    s.Dht(3).StopJoinSwarm(index[3]);
    s.f.net.Run(500);
    // The test on i == 3 comes first so that Records, and through it Join, is not called for the
    // stopped transaction.
    for(uint32_t i = 0; i < N; i++)
        EXPECT_TRUE(i == 3 || !Records(i, leaver)) << "member " << i << " kept the leaver";
    EXPECT_TRUE(seen.seen.empty()); // a leave is no expiry

    // A member that vanishes without a word leaves every list once its window passes.
    const jxq::NetworkAddress killed = s.f.nodes[7].v4;
    s.f.nodes[7].core->Stop();
    s.f.net.Run(70000);
    for(uint32_t i = 0; i < N; i++)
        if(i != 3 && i != 7)
        {
            EXPECT_FALSE(Records(i, killed)) << "member " << i;
            const auto& listed = Listed(s.Dht(i).GetSwarmPeers(index[i]));
            EXPECT_FALSE(listed.count(killed)) << "member " << i;
        }
    EXPECT_FALSE(seen.seen.empty());
    for(auto [i, event] : seen.seen)
        EXPECT_EQ(event, jxq::DHT_SWARM_PEER_CHANGED);
}

TEST_F(DhtJoinSwarmTest, APrivateSwarmAnswersOnlyItsOwnNumber)
{
    const jxq::DhtAddress secret = dht_test::Id(4242), wrong = dht_test::Id(4243);
    // Filled by hand because JoinAll starts public joins; AllMature works on these indexes just
    // the same.
    for(uint32_t i = 0; i < N; i++)
        index.push_back(s.Dht(i).StartJoinPrivateSwarm(s.swarm, secret, SIZE));
    ASSERT_NE(s.RunUntil([&] { return AllMature(); }, 120), 0u);

    jxq::MainlineDHT& outsider = s.Dht(OUTSIDER);
    const uint32_t astray = outsider.StartConnPrivateSwarm(s.swarm, wrong, SIZE);
    // As long as the invited connection gets below, so the wrong number does not fail merely for
    // lack of time.
    s.f.net.Run(30000);
    EXPECT_FALSE(outsider.IsConnSwarmMature(astray));
    EXPECT_EQ(outsider.GetConnSwarmPeers(astray).Count(), 0u);
    outsider.StopConnSwarm(astray);

    const uint32_t invited = outsider.StartConnPrivateSwarm(s.swarm, secret, SIZE);
    ASSERT_NE(s.RunUntil([&] { return outsider.IsConnSwarmMature(invited); }, 30), 0u);
}

// Network time travels only in swarm messages: four origins among twelve members, and every
// other member's clock turns stable from the samples its swarm peers' replies carry.
TEST(DhtJoinSwarmTime, MembersSetTheirClockFromTheirPeersSamples)
{
    constexpr uint32_t N = 12, EVERY = 3;
    SwarmFabric s{25, "swarm_time", N, jxq::NETSVC_GNT, EVERY};
    fabric::EventRecorder events;
    auto followers_stable = [&]
    {
        // A nonzero remainder marks a follower: nodes 0, 3, 6 and 9 are origins, the other eight
        // are waited for.
        for(uint32_t i = 0; i < N; i++)
            if(i % EVERY && !s.f.nodes[i].core->IsNetworkTimeStablized())
                return false;
        return true;
    };
    // Checked before any join: the start-up traffic alone must have left the followers unstable.
    for(uint32_t i = 0; i < N; i++)
        EXPECT_EQ(s.f.nodes[i].core->IsNetworkTimeStablized(), i % EVERY == 0) << "node " << i;
    for(uint32_t i = 0; i < N; i++)
        ASSERT_NE(s.Dht(i).StartJoinSwarm(s.swarm, 6), 0u);
    ASSERT_NE(s.RunUntil(followers_stable, 180), 0u);
    // 12 - 12 / 3 = 8, one event for each follower and none from the origins, which were stable
    // before the joins.
    EXPECT_EQ(events.Count(jxq::MODULE_NETWORK, jxq::NETWORK_TIME_STABLIZED), N - N / EVERY);
    for(uint32_t i = 0; i < N; i++)
    {
        jxq::NetworkState_GNT t{};
        s.f.nodes[i].core->_GetNetworkTime()->GetState(t);
        EXPECT_LE(std::llabs(t.Offset), 500) << "node " << i; // one clock: only half round trips apart
        EXPECT_TRUE(t.Casting) << "node " << i;
    }
}
} // namespace
