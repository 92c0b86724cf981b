#include "qmx_net/src/dht/dht_tx_swarm.h"

#include "Nubo/core/os/sec/xxtea.h"
#include "qmx_net/src/dht/dht_tx_conn_swarm.h"
#include "qmx_net/src/dht/dht_tx_join_swarm.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "tests/qmx_net/src/dht/dht_fabric.h"
#include "tests/qmx_net/src/dht/dht_responder.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using dht_test::Id;
using dht_test::Responder;
using dht_test::S;
using dht_test::Wire;
using Node = jxq::DhtTxSwarm::Node;

struct PeerLog
{
    std::vector<uint32_t> events;
    static void Record(void* self, uint32_t, const jxq::DhtNodeBase&, jxq::DhtTxJoinSwarmEventIds event)
    {
        static_cast<PeerLog*>(self)->events.push_back(event);
    }
};

// One member alone, with hand-made peers on hosts of their own.
class DhtTxSwarmTest : public ::testing::Test
{
protected:
    dht_test::DhtFabric f{31, ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    jxq::MainlineDHT& dht = f.Add(Id(42), "", jxq::NETSVC_HOB).Dht();
    const jxq::DhtAddress swarm = Id(900);
    uint32_t index = (f.net.Run(40000), dht.StartJoinSwarm(swarm, 6)); // ticks past 350
    jxq::DhtTxJoinSwarm& Join() { return *dht._JoinSwarmTxns().Get(index); }

    std::string Contact(jxq::DhtTxSwarm& tx, const jxq::NetworkAddress& to, bool ping, bool cloak)
    {
        uint8_t buf[2048];
        os::CriticalSection::Holder hold(tx.lock);
        return std::string(reinterpret_cast<const char*>(buf),
                           tx._ComposeContactMessage(buf, to, ping, cloak));
    }
    std::string Uncloak(const std::string& cloaked)
    {
        uint32_t key[4], block[6];
        std::memcpy(key, dht.Core().GetCloakingKey(), 16);
        std::memcpy(block, cloaked.data(), cloaked.size());
        os::xxtea_decode(key, block, uint32_t(cloaked.size()));
        return std::string(reinterpret_cast<const char*>(block), cloaked.size());
    }
    Node Record(uint32_t seed, uint32_t last_seen, float latency, uint16_t flags)
    {
        Node n{};
        n.address = dht_test::V4("10.77.0.1", uint16_t(2000 + seed));
        n.id = Id(seed);
        n.last_seen = n.added = last_seen;
        n.latency = latency;
        n.flags = flags;
        return n;
    }
};

TEST_F(DhtTxSwarmTest, ContactsCarryTheKeysOfTheirKindByteForByte)
{
    const jxq::NetworkAddress to = dht_test::V4("10.9.8.7", 6543);
    const std::string get_peers = Contact(Join(), to, false, true);
    const std::string head =
        "d1:ad2:id" + S(Wire(dht.GetNodeId())) + "9:info_hash" + S(Wire(swarm)) + "4:swmb1:14:cip48:";
    ASSERT_EQ(get_peers.substr(0, head.size()), head);
    EXPECT_EQ(Uncloak(get_peers.substr(head.size(), 8)), Wire(to) + std::string(2, '\0'));
    const size_t t_at = head.size() + 8 + std::string("e1:q9:get_peers1:t9:").size();
    ASSERT_EQ(get_peers.substr(head.size() + 8, t_at - head.size() - 8), "e1:q9:get_peers1:t9:");
    EXPECT_EQ(uint8_t(get_peers[t_at]), 0x34); // owner 0x30, get_peers
    EXPECT_EQ(uint8_t(get_peers[t_at + 3]) | uint8_t(get_peers[t_at + 4]) << 8, int(index));
    uint8_t nd[12];
    dht.Core().GetNodeDesc().CopyTo(nd);
    EXPECT_EQ(get_peers.substr(t_at + 9),
              "1:v4:UT003:app4:DHT02:nd12:" + std::string(reinterpret_cast<char*>(nd), 12) + "1:y1:qe");

    // The ping carries the cloak behind the descriptor; without cloak, none.
    const std::string ping = Contact(Join(), to, true, true);
    const std::string ping_head =
        "d1:ad2:id" + S(Wire(dht.GetNodeId())) + "6:target" + S(Wire(swarm)) + "e1:q4:ping";
    EXPECT_EQ(ping.substr(0, ping_head.size()), ping_head);
    EXPECT_NE(ping.find(std::string(reinterpret_cast<char*>(nd), 12) + "4:cip48:"), std::string::npos);
    EXPECT_EQ(Contact(Join(), to, true, false).find("cip4"), std::string::npos);
    // No "altip" while our IPv6 endpoint has no votes, no "pspn" in a public swarm.
    EXPECT_EQ(ping.find("altip"), std::string::npos);
    EXPECT_EQ(ping.find("pspn"), std::string::npos);

    // A connecting node's contacts: owner 0x40, neither member flag nor cloak.
    const uint32_t conn = dht.StartConnSwarm(swarm, 6);
    jxq::DhtTxConnSwarm& c = *dht._ConnSwarmTxns().Get(conn);
    const std::string outsider = Contact(c, to, false, true);
    EXPECT_EQ(outsider.find("swmb"), std::string::npos);
    EXPECT_EQ(outsider.find("cip4"), std::string::npos);
    EXPECT_EQ(uint8_t(outsider[outsider.find("1:t9:") + 5]), 0x44);
}

TEST_F(DhtTxSwarmTest, PrivateSwarmNumbersBelongToOneSwarmAndOneEndpoint)
{
    const jxq::DhtAddress other = Id(901);
    const uint32_t a = dht.StartJoinPrivateSwarm(other, Id(1), 6);
    const uint32_t b = dht.StartJoinPrivateSwarm(Id(902), Id(2), 6);
    jxq::DhtTxJoinSwarm& pa = *dht._JoinSwarmTxns().Get(a);
    jxq::DhtTxJoinSwarm& pb = *dht._JoinSwarmTxns().Get(b);
    const jxq::NetworkAddress e1 = dht_test::V4("10.1.2.3", 4000), e2 = dht_test::V4("10.1.2.3", 4001);
    EXPECT_NE(pa._GetPrivateSwarmPacketNum(e1), pb._GetPrivateSwarmPacketNum(e1));
    EXPECT_NE(pa._GetPrivateSwarmPacketNum(e1), pa._GetPrivateSwarmPacketNum(e2));
    EXPECT_EQ(pa._GetPrivateSwarmPacketNum(e1), pa._GetPrivateSwarmPacketNum(e1));
    // Every message of a family carries the number of our own endpoint of that family.
    const std::string one = Contact(pa, e1, true, false), two = Contact(pa, e2, false, false);
    ASSERT_NE(one.find("4:pspn8:"), std::string::npos);
    EXPECT_EQ(one.substr(one.find("4:pspn8:"), 16), two.substr(two.find("4:pspn8:"), 16));

    // A query is taken only with the number of its sender's endpoint.
    jxq::DhtMessageParse q{};
    q.flags = 0;
    EXPECT_FALSE(pa._IsPrivateSwarmQueryValid(q, e1));
    const uint64_t number = pa._GetPrivateSwarmPacketNum(e1);
    for(int i = 0; i < 8; i++)
        q.pspn[i] = uint8_t(number >> (8 * i));
    q.flags = jxq::DhtMessageParse::FOUND_PSPN;
    EXPECT_TRUE(pa._IsPrivateSwarmQueryValid(q, e1));
    EXPECT_FALSE(pa._IsPrivateSwarmQueryValid(q, e2));
    EXPECT_TRUE(Join()._IsPrivateSwarmQueryValid(jxq::DhtMessageParse{}, e2)); // a public swarm
}

TEST_F(DhtTxSwarmTest, ThePingScanExpiresSilentRecordsOrKeepsThem)
{
    PeerLog log;
    jxq::DhtTxJoinSwarm& j = Join();
    os::CriticalSection::Holder hold(j.lock);
    j.SetPeerEventCallback(&PeerLog::Record, &log);
    const uint32_t now = dht.GetTick();
    ASSERT_GE(now, 399u);
    // Silent 350 ticks with latency 10: window 310, expired. Silent 200: contacted. Silent 50: quiet.
    std::vector<Node> list = {Record(1, now - 350, 10, jxq::DhtTxSwarm::NODE_FORWARD),
                              Record(2, now - 200, 10, jxq::DhtTxSwarm::NODE_FORWARD),
                              Record(3, now - 50, 10, jxq::DhtTxSwarm::NODE_FORWARD)};
    std::vector<Node> kept = list;
    const uint64_t sent = dht.GetCounter(jxq::MainlineDHT::PING_SENT);
    EXPECT_FLOAT_EQ(j._PingScan(true, false, list), 10.0f);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, Id(2));
    EXPECT_EQ(list[0].last_touched, now);
    EXPECT_EQ(log.events, (std::vector<uint32_t>{jxq::DHT_SWARM_PEER_CHANGED}));
    EXPECT_EQ(dht.GetCounter(jxq::MainlineDHT::PING_SENT), sent + 1);

    j._PingScan(true, true, kept);
    EXPECT_EQ(kept.size(), 3u); // expired, reported again, kept
    EXPECT_EQ(log.events.size(), 2u);
}

TEST_F(DhtTxSwarmTest, RepliesWithAWrongTokenAddNoSwarmRecord)
{
    Responder genuine(f.net, "10.200.0.1", Id(61)), forger(f.net, "10.200.0.2", Id(62));
    genuine.extra = forger.extra = "4:swmb1:1";
    forger.forging = true;
    for(Responder* r : {&genuine, &forger})
        ASSERT_TRUE(dht.InvitePeer(index, r->at, false));
    f.net.Run(2000);
    EXPECT_EQ(genuine.Count("ping", 0x30), 1u);
    EXPECT_GE(forger.Count("ping", 0x30), 1u);
    jxq::DhtTxJoinSwarm& j = Join();
    os::CriticalSection::Holder hold(j.lock);
    std::vector<jxq::DhtAddress> ids;
    for(const auto* l : {&j.forward_peers, &j.backward_peers})
        for(const Node& n : *l)
            ids.push_back(n.id);
    EXPECT_EQ(ids, (std::vector<jxq::DhtAddress>{Id(61)}));
}

TEST_F(DhtTxSwarmTest, ASwarmOfSizeOneIsGivenTheRoomOfTwo)
{
    const uint32_t small = dht.StartJoinSwarm(Id(903), 1);
    jxq::DhtTxJoinSwarm& j = *dht._JoinSwarmTxns().Get(small);
    EXPECT_EQ(j.swarm_size, 2u);
    // Two forward and two backward peers: the publication lists them all in its 2 x size room.
    os::CriticalSection::Holder hold(j.lock);
    const uint32_t now = dht.GetTick();
    for(uint32_t i = 0; i < 2; i++)
    {
        j.forward_peers.push_back(
            Record(10 + i, now, 1, jxq::DhtTxSwarm::NODE_FORWARD | jxq::DhtTxSwarm::NODE_SECURE));
        j.backward_peers.push_back(Record(20 + i, now, 1, jxq::DhtTxSwarm::NODE_SECURE));
    }
    j.forward_changed = j.backward_changed = true;
    j._UpdateOutputPeers(false);
    EXPECT_EQ(j.GetPeers().forward_count, 2u);
    EXPECT_EQ(j.GetPeers().backward_count, 2u);
}

TEST_F(DhtTxSwarmTest, BouncersComeAnchoredBackwardFirstThenForwardThenTheRest)
{
    jxq::DhtTxJoinSwarm& j = Join();
    const uint32_t now = dht.GetTick();
    auto with_reported = [&](Node n, bool inbound)
    {
        n.reported = dht_test::V4("10.0.0.9", 6881);
        n.last_inbound = inbound ? now : 0;
        return n;
    };
    {
        os::CriticalSection::Holder hold(j.lock);
        j.backward_peers = {with_reported(Record(1, now, 1, 0), false),
                            with_reported(Record(2, now, 1, 0), true),
                            Record(3, now, 1, 0)}; // no reported endpoint: no bouncer
        j.forward_peers = {
            with_reported(Record(4, now, 1, jxq::DhtTxSwarm::NODE_FORWARD), false),
            with_reported(Record(5, now - 400, 1, jxq::DhtTxSwarm::NODE_FORWARD), false)}; // stale
    }
    std::vector<jxq::NetworkAddress> endpoints, alternatives, reported;
    j.CopyPeersAsBouncers(endpoints, alternatives, reported);
    ASSERT_EQ(endpoints.size(), 3u);
    EXPECT_EQ(endpoints[0], Record(2, 0, 0, 0).address);
    EXPECT_EQ(endpoints[1], Record(4, 0, 0, 0).address);
    EXPECT_EQ(endpoints[2], Record(1, 0, 0, 0).address);
    EXPECT_EQ(alternatives.size(), 3u);
    EXPECT_EQ(reported[1], dht_test::V4("10.0.0.9", 6881));
}

TEST(DhtTxRecentHosts, OneQueryPerEndpointAndNoMoreThanTheCapacity)
{
    dht_test::DhtFabric f(32, "DhtTxRecentHosts");
    jxq::DhtTxRecentHosts hosts(f.Add(Id(1)).Dht());
    hosts.host_capacity = 2;
    const jxq::NetworkAddress a = dht_test::V4("10.1.0.1", 1), b = dht_test::V4("10.1.0.2", 1),
                              c = dht_test::V4("10.1.0.3", 1), v6 = dht_test::V6("fd00::1", 1);
    EXPECT_TRUE(hosts.IsQueryAllowed(a, false));
    EXPECT_TRUE(hosts.IsQueryAllowed(a, true));
    EXPECT_FALSE(hosts.IsQueryAllowed(a, true));
    hosts.AddQueried(b);
    EXPECT_TRUE(hosts.IsFull());
    EXPECT_FALSE(hosts.IsQueryAllowed(c, true)); // the family is full
    EXPECT_TRUE(hosts.IsQueryAllowed(v6, true)); // the other is not
    EXPECT_FALSE(hosts.IsQueryAllowed(jxq::NetworkAddress(), true));
    f.net.Run(40000);
    hosts.Iterate(); // the window is 300 ticks
    EXPECT_EQ(hosts.GetSize(), 0u);
}
} // namespace
