/*
 * Drives the swarm transactions of a DHT node on a simulated network and compares exact bytes,
 * list contents and counters. Several tests fetch a join transaction from the node's table by
 * index, put hand-made records into its peer lists while holding its lock, call one internal step
 * and look at what it left behind. Others let the fabric carry queries and replies between the
 * node and responders or a probe. Record ages are offsets from the current tick, so the fixture
 * runs the network before it joins its swarm.
 */
#include "qmx_net/src/dht/dht_tx_swarm.h"

#include "Nubo/core/os/sec/xxtea.h"
#include "qmx_net/src/dht/dht_tx_conn_swarm.h"
#include "qmx_net/src/dht/dht_tx_join_swarm.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "tests/qmx_net/src/dht/dht_fabric.h"
#include "tests/qmx_net/src/dht/dht_responder.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace
{
using dht_test::Id;
using dht_test::Responder;
using dht_test::S;
using dht_test::V4;
using dht_test::V6;
using dht_test::Wire;
using Node = jxq::DhtTxSwarm::Node;

struct PeerLog
{
    std::vector<uint32_t> events;
    // Static, so it fits a plain callback; the log registered beside it comes back as self. Only
    // event codes are kept, which lets a test compare their order and number.
    static void Record(void* self, uint32_t, const jxq::DhtNodeBase&, jxq::DhtTxJoinSwarmEventIds event)
    {
        static_cast<PeerLog*>(self)->events.push_back(event);
    }
};

// One member alone, with hand-made peers on hosts of their own.
class DhtTxSwarmTest : public ::testing::Test
{
protected:
    // The members below depend on this order: dht needs the fabric, and index needs the fabric,
    // dht and swarm.
    dht_test::DhtFabric f{31, ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    jxq::MainlineDHT& dht = f.Add(Id(42), "", jxq::NETSVC_HOB).Dht();
    const jxq::DhtAddress swarm = Id(900);
    // The comma expression runs the network first and joins second. Without that head start, an
    // unsigned age such as now - 350 would wrap around.
    uint32_t index = (f.net.Run(40000), dht.StartJoinSwarm(swarm, 6)); // ticks past 350
    jxq::DhtTxJoinSwarm& Join() { return *dht._JoinSwarmTxns().Get(index); }

    // Composes one contact under the transaction's lock. The returned length sizes the string, so
    // zero bytes inside the binary fields survive.
    std::string Contact(jxq::DhtTxSwarm& tx, const jxq::NetworkAddress& to, bool ping, bool cloak)
    {
        uint8_t buf[2048];
        os::CriticalSection::Holder hold(tx.lock);
        return std::string(reinterpret_cast<const char*>(buf),
                           tx._ComposeContactMessage(buf, to, ping, cloak));
    }
    // Reverses the cloak with the node's own key. The input may be at most 24 bytes, the room of
    // block, and has to be whole 32-bit words.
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
    // In bencoding "4:cip48:" is the key cip4 followed by the length 8 of its value, so the
    // cloaked bytes start right after this head.
    const std::string head =
        "d1:ad2:id" + S(Wire(dht.GetNodeId())) + "9:info_hash" + S(Wire(swarm)) + "4:swmb1:14:cip48:";
    ASSERT_EQ(get_peers.substr(0, head.size()), head);
    // The IPv4 endpoint takes 6 bytes on the wire; two zero bytes fill it up to 8, the two words
    // that XXTEA needs at least.
    EXPECT_EQ(Uncloak(get_peers.substr(head.size(), 8)), Wire(to) + std::string(2, '\0'));
    // Offset of the first transaction id byte: the head, 8 cloaked bytes and the 20 characters up
    // to and including "9:".
    const size_t t_at = head.size() + 8 + std::string("e1:q9:get_peers1:t9:").size();
    ASSERT_EQ(get_peers.substr(head.size() + 8, t_at - head.size() - 8), "e1:q9:get_peers1:t9:");
    EXPECT_EQ(uint8_t(get_peers[t_at]), 0x34); // owner 0x30, get_peers
    // Bytes 3 and 4 of the nine-byte transaction id carry the transaction's index, low byte first,
    // so that a reply can be matched to it.
    EXPECT_EQ(uint8_t(get_peers[t_at + 3]) | uint8_t(get_peers[t_at + 4]) << 8, int(index));
    uint8_t nd[12];
    dht.Core().GetNodeDesc().CopyTo(nd);
    EXPECT_EQ(get_peers.substr(t_at + 9),
              "1:v4:UT003:app4:DHT02:nd12:" + std::string(reinterpret_cast<char*>(nd), 12) + "1:y1:qe");

    // The ping carries the cloak behind the descriptor; without cloak, none.
    const std::string ping = Contact(Join(), to, true, true);
    // A ping names the swarm as target instead of info_hash, and its argument dictionary closes
    // without the member flag.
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
    // The cloak is asked for here too, yet a connecting node leaves it out.
    const std::string outsider = Contact(c, to, false, true);
    EXPECT_EQ(outsider.find("swmb"), std::string::npos);
    EXPECT_EQ(outsider.find("cip4"), std::string::npos);
    // "1:t9:" is five characters long, so this is the first transaction id byte. The low digit 4
    // is the same as in the get_peers above; only the owner digit differs.
    EXPECT_EQ(uint8_t(outsider[outsider.find("1:t9:") + 5]), 0x44);
}

TEST_F(DhtTxSwarmTest, PrivateSwarmNumbersBelongToOneSwarmAndOneEndpoint)
{
    const jxq::DhtAddress other = Id(901);
    // The two private swarms differ both in their address and in the second argument.
    const uint32_t a = dht.StartJoinPrivateSwarm(other, Id(1), 6);
    const uint32_t b = dht.StartJoinPrivateSwarm(Id(902), Id(2), 6);
    jxq::DhtTxJoinSwarm& pa = *dht._JoinSwarmTxns().Get(a);
    jxq::DhtTxJoinSwarm& pb = *dht._JoinSwarmTxns().Get(b);
    const jxq::NetworkAddress e1 = dht_test::V4("10.1.2.3", 4000), e2 = dht_test::V4("10.1.2.3", 4001);
    // Three properties of the number: it changes with the swarm, it changes with the port alone
    // (4000 against 4001), and it is the same when computed again.
    EXPECT_NE(pa._GetPrivateSwarmPacketNum(e1), pb._GetPrivateSwarmPacketNum(e1));
    EXPECT_NE(pa._GetPrivateSwarmPacketNum(e1), pa._GetPrivateSwarmPacketNum(e2));
    EXPECT_EQ(pa._GetPrivateSwarmPacketNum(e1), pa._GetPrivateSwarmPacketNum(e1));
    // Every message of a family carries the number of our own endpoint of that family.
    const std::string one = Contact(pa, e1, true, false), two = Contact(pa, e2, false, false);
    ASSERT_NE(one.find("4:pspn8:"), std::string::npos);
    // The 16 characters are the 8 of "4:pspn8:" and the 8 bytes of the number. They agree although
    // one message is a ping to e1 and the other a get_peers to e2, because the destination plays
    // no part.
    EXPECT_EQ(one.substr(one.find("4:pspn8:"), 16), two.substr(two.find("4:pspn8:"), 16));

    // A query is taken only with the number of its sender's endpoint.
    jxq::DhtMessageParse q{};
    q.flags = 0;
    // In a private swarm a query without the number is refused.
    EXPECT_FALSE(pa._IsPrivateSwarmQueryValid(q, e1));
    // The number travels low byte first, hence the shift by 8 * i. The bytes count only together
    // with the FOUND_PSPN flag set below.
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
    // Held over both scans, since they edit records and lists that belong under this lock.
    os::CriticalSection::Holder hold(j.lock);
    j.SetPeerEventCallback(&PeerLog::Record, &log);
    const uint32_t now = dht.GetTick();
    // Guards the subtractions below: with a smaller tick the oldest record could get a last_seen
    // in the far future.
    ASSERT_GE(now, 399u);
    // Silent 350 ticks with latency 10: window 310, expired. Silent 200: contacted. Silent 50: quiet.
    std::vector<Node> list = {Record(1, now - 350, 10, jxq::DhtTxSwarm::NODE_FORWARD),
                              Record(2, now - 200, 10, jxq::DhtTxSwarm::NODE_FORWARD),
                              Record(3, now - 50, 10, jxq::DhtTxSwarm::NODE_FORWARD)};
    // Copied before the first scan, which erases and touches records in place; the second scan
    // needs the untouched three.
    std::vector<Node> kept = list;
    // The node may have sent pings before this point, so only the increase is compared.
    const uint64_t sent = dht.GetCounter(jxq::MainlineDHT::PING_SENT);
    // The scan returns a latency figure, and with all three records at 10 it comes to 10.
    EXPECT_FLOAT_EQ(j._PingScan(true, false, list), 10.0f);
    // Record 1 is erased with one event, record 2 moves to the front, is stamped and gets the only
    // ping, and record 3 stays as it was.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, Id(2));
    EXPECT_EQ(list[0].last_touched, now);
    EXPECT_EQ(log.events, (std::vector<uint32_t>{jxq::DHT_SWARM_PEER_CHANGED}));
    EXPECT_EQ(dht.GetCounter(jxq::MainlineDHT::PING_SENT), sent + 1);

    // The second argument true keeps expired records, but the event for record 1 is raised all the
    // same.
    j._PingScan(true, true, kept);
    EXPECT_EQ(kept.size(), 3u); // expired, reported again, kept
    EXPECT_EQ(log.events.size(), 2u);
}

TEST_F(DhtTxSwarmTest, RepliesWithAWrongTokenAddNoSwarmRecord)
{
    Responder genuine(f.net, "10.200.0.1", Id(61)), forger(f.net, "10.200.0.2", Id(62));
    // Both replies claim membership through swmb, so the token is the one difference in behaviour
    // between the two peers.
    genuine.extra = forger.extra = "4:swmb1:1";
    forger.forging = true;
    for(Responder* r : {&genuine, &forger})
        ASSERT_TRUE(dht.InvitePeer(index, r->at, false));
    f.net.Run(2000);
    // An accepted answer settles the genuine peer after one ping. The forger may be asked again,
    // so its count has only a lower bound.
    EXPECT_EQ(genuine.Count("ping", 0x30), 1u);
    EXPECT_GE(forger.Count("ping", 0x30), 1u);
    jxq::DhtTxJoinSwarm& j = Join();
    os::CriticalSection::Holder hold(j.lock);
    // Collected over both directions, so the comparison also fails if the genuine peer were
    // recorded twice.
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
    // With the size left at 1 the publication would have room for 2 entries, and the four peers
    // below would not fit; 2 gives room for 4.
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
    // The lists were filled by hand, so the change flags are raised by hand as well before the
    // publication is rebuilt.
    j.forward_changed = j.backward_changed = true;
    j._UpdateOutputPeers(false);
    EXPECT_EQ(j.GetPeers().forward_count, 2u);
    EXPECT_EQ(j.GetPeers().backward_count, 2u);
}

TEST_F(DhtTxSwarmTest, BouncersComeAnchoredBackwardFirstThenForwardThenTheRest)
{
    jxq::DhtTxJoinSwarm& j = Join();
    const uint32_t now = dht.GetTick();
    // Gives a record the reported endpoint a bouncer needs. A current last_inbound makes it
    // anchored, and 0 leaves it unanchored.
    auto with_reported = [&](Node n, bool inbound)
    {
        n.reported = dht_test::V4("10.0.0.9", 6881);
        n.last_inbound = inbound ? now : 0;
        return n;
    };
    {
        os::CriticalSection::Holder hold(j.lock);
        // Expected order from these five: 2 (backward, anchored), 4 (forward), then 1 (backward,
        // not anchored). Record 3 lacks a reported endpoint and record 5 has been silent for 400
        // ticks, so both drop out.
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
    // A record's address depends on the seed alone, so a throwaway record with the same seed
    // yields the expected endpoint.
    EXPECT_EQ(endpoints[0], Record(2, 0, 0, 0).address);
    EXPECT_EQ(endpoints[1], Record(4, 0, 0, 0).address);
    EXPECT_EQ(endpoints[2], Record(1, 0, 0, 0).address);
    // The three outputs run in parallel. None of these records has an alternative, yet each
    // bouncer still takes an entry so that the positions match.
    EXPECT_EQ(alternatives.size(), 3u);
    EXPECT_EQ(reported[1], dht_test::V4("10.0.0.9", 6881));
}

TEST_F(DhtTxSwarmTest, AMessageMovesARecordsEndpointsByFamily)
{
    using P = jxq::DhtMessageParse;
    const jxq::NetworkAddress a4 = V4("10.5.0.1", 7000), b4 = V4("10.5.0.2", 7001), r4 = V4("10.5.0.3", 7002);
    const jxq::NetworkAddress a6 = V6("fd05::1", 7000), b6 = V6("fd05::2", 7001), r6 = V6("fd05::3", 7002);
    const jxq::NetworkAddress none;
    // A row starts a record at primary and reported, delivers one message from sender, and names
    // the endpoints and cloak flag expected afterwards.
    struct Case
    {
        const char* name;
        jxq::NetworkAddress primary, reported, sender;
        // The keys the message counts as containing; ip and altip are filled in beside them by
        // hand, as no packet is parsed here.
        uint32_t found;
        jxq::NetworkAddress ip, altip;
        jxq::NetworkAddress want_primary, want_alternative, want_reported;
        bool want_cloaked;
    };
    // A change of family shifts everything by one place. An IPv4 record at a4 heard from b6 gets
    // b6 as primary and a4 as alternative, and loses r4, which was learnt over the old family.
    // Only an ip of the new family in the same message fills reported again.
    const Case cases[] = {
        {"an IPv4 ip over IPv4 is how the peer sees us", a4, none, a4, P::FOUND_IP, r4, none, a4, none, r4,
         false},
        {"an IPv6 ip over IPv4 is not", a4, none, a4, P::FOUND_IP6, r6, none, a4, none, none, false},
        {"an IPv6 ip over IPv6 to an IPv6 record", a6, none, a6, P::FOUND_IP6, r6, none, a6, none, r6, false},
        {"an IPv6 altip is an IPv4 record's alternative", a4, none, a4, P::FOUND_ALTIP6, none, b6, a4, b6,
         none, false},
        {"an IPv4 altip is not", a4, none, a4, P::FOUND_ALTIP, none, b4, a4, none, none, false},
        {"an IPv4 altip is an IPv6 record's alternative", a6, none, a6, P::FOUND_ALTIP, none, b4, a6, b4,
         none, false},
        {"heard over IPv6, an IPv4 record moves there", a4, r4, b6, 0, none, none, b6, a4, none, false},
        // Our IPv6 endpoint has no votes, so even its own altip does not keep the IPv6 primary.
        {"heard over IPv4, an IPv6 record moves there", a6, r6, b4, P::FOUND_ALTIP6, none, a6, b4, a6, none,
         false},
        {"moved, the ip of the new family is kept", a6, r6, b4, P::FOUND_IP, r4, none, b4, a6, r4, false},
        {"a cloak with an IPv4 altip, seen over IPv4", a4, r4, a4, P::FOUND_CIP4 | P::FOUND_ALTIP, none, b4,
         a4, none, r4, true},
        {"a cloak without the altip is not kept", a4, r4, a4, P::FOUND_CIP4, none, none, a4, none, r4, false},
    };
    static const uint8_t cloak[24] = {1, 2, 3, 4, 5, 6, 7, 8};
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new record for each row, so that no endpoint or flag carries over from the row before.
        Node n = Record(1, 0, 1, 0);
        n.address = c.primary;
        n.reported = c.reported;
        P msg{};
        msg.flags = c.found;
        msg.ip = c.ip;
        msg.altip = c.altip;
        if(c.found & (P::FOUND_CIP4 | P::FOUND_CIP6))
            msg.cip = cloak;
        Join()._UpdateNodeAuxInfo(n, msg, c.sender);
        EXPECT_EQ(n.address, c.want_primary);
        EXPECT_EQ(n.alternative, c.want_alternative);
        EXPECT_EQ(n.reported, c.want_reported);
        EXPECT_EQ(bool(n.flags & jxq::DhtTxSwarm::NODE_CLOAKED), c.want_cloaked);
        // A cloaked IPv4 endpoint is 8 bytes long, so only the first 8 of the 24 are compared.
        if(c.want_cloaked)
        {
            EXPECT_EQ(std::memcmp(n.cloaked, cloak, 8), 0);
        }
    }
}

// Once our own IPv6 endpoint is voted, an IPv6 record heard over IPv4 keeps its primary when the
// message names that primary as its altip; any other altip moves it.
TEST(DhtTxSwarmDualStack, AnIPv6RecordHeardOverIPv4KeepsItsPrimaryWhenItsAltipNamesIt)
{
    dht_test::DhtFabric f{33, "swarm_dual_stack"};
    const std::string file = f.File("seeds.nodes", dht_test::SeedLines(4, true));
    // All four nodes start from the same seed file, so they find one another and can tell each
    // other their IPv6 endpoints.
    for(int i = 0; i < 4; i++)
        f.Add(Id(60 + i), file, jxq::NETSVC_HOB);
    f.net.Run(10000);
    jxq::MainlineDHT& dht = f.nodes[0].Dht();
    // The precondition of both cases: without a voted IPv6 endpoint the record would move even
    // when its own altip names the primary, as the fixture's table above shows.
    ASSERT_TRUE(dht.IsPublicAddressAvailableV6());
    jxq::DhtTxJoinSwarm& join = *dht._JoinSwarmTxns().Get(dht.StartJoinSwarm(Id(900), 6));

    using P = jxq::DhtMessageParse;
    const jxq::NetworkAddress a6 = V6("fd05::1", 7000), r6 = V6("fd05::3", 7002), b6 = V6("fd05::2", 7001);
    const jxq::NetworkAddress b4 = V4("10.5.0.2", 7001), none;
    struct Case
    {
        const char* name;
        jxq::NetworkAddress altip, want_primary, want_alternative, want_reported;
    };
    // The message comes from b4 in both rows. With altip a6, equal to the primary, nothing changes
    // and r6 stays. With b6 the primary becomes b4, the alternative is the named b6 and not the
    // old a6, and reported is cleared.
    const Case cases[] = {
        {"its own altip keeps the primary", a6, a6, none, r6},
        {"another altip moves it and becomes the alternative", b6, b4, b6, none},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Node n{};
        n.id = Id(1);
        n.address = a6;
        n.reported = r6;
        P msg{};
        msg.flags = P::FOUND_ALTIP6;
        msg.altip = c.altip;
        join._UpdateNodeAuxInfo(n, msg, b4);
        EXPECT_EQ(n.address, c.want_primary);
        EXPECT_EQ(n.alternative, c.want_alternative);
        EXPECT_EQ(n.reported, c.want_reported);
    }
}

TEST_F(DhtTxSwarmTest, InsecureDuplicatesOfAnIdGoAndAreNotQueriedSoon)
{
    struct R
    {
        uint32_t id;
        bool secure, forward, ipv6;
    };
    // The same list each time: one secure record of id 7 in front, then its look-alikes.
    const std::vector<R> list = {{7, true, true, false},   {7, false, true, false}, {8, false, true, false},
                                 {7, false, false, false}, {7, false, true, true},  {7, true, true, true}};
    struct Case
    {
        const char* name;
        // The list is compacted in place: kept records are written from position dst on, while
        // reading starts at from. Whatever lies between the two is dropped.
        uint32_t dst, from;
        jxq::NETADDR_TYPE family;
        std::vector<size_t> kept, queried; // positions in the list
    };
    // Position 2 has another id, 3 the other direction, and 0 and 5 are secure, so 1 and 4 go.
    // With IPv4 given, the IPv6 record 4 stays. Reading from 3 loses 1 and 2 unexamined, so only 4
    // counts as queried.
    const Case cases[] = {
        {"insecure, same id and direction, any family", 1, 1, jxq::NADDRT_NULL, {0, 2, 3, 5}, {1, 4}},
        {"only of the given family", 1, 1, jxq::NADDRT_IPV4, {0, 2, 3, 4, 5}, {1}},
        {"from a later position, the gap is dropped", 1, 3, jxq::NADDRT_NULL, {0, 3, 5}, {4}},
    };
    // Part of each address, because recent_hosts belongs to the one transaction and still
    // remembers the endpoints of earlier rounds.
    uint32_t round = 0;
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        round++;
        std::vector<Node> records;
        for(size_t i = 0; i < list.size(); i++)
        {
            Node n = Record(list[i].id, 0, 1,
                            uint16_t((list[i].secure ? jxq::DhtTxSwarm::NODE_SECURE : 0) |
                                     (list[i].forward ? jxq::DhtTxSwarm::NODE_FORWARD : 0)));
            const std::string host = std::to_string(round) + "." + std::to_string(i + 1);
            n.address = list[i].ipv6
                            ? V6(("fd78::" + std::to_string(round) + ":" + std::to_string(i + 1)).c_str(), 9)
                            : V4(("10.78." + host).c_str(), 9);
            records.push_back(n);
        }
        // Keeps the original positions, since the call shortens records.
        const std::vector<Node> before = records;
        jxq::DhtTxJoinSwarm& j = Join();
        os::CriticalSection::Holder hold(j.lock);
        // The last two arguments choose the direction, here forward, and the id whose insecure
        // records go.
        j._RemoveDuplicatedInsecurePeers(records, c.dst, c.from, c.family, true, Id(7));
        std::vector<jxq::NetworkAddress> kept, want;
        for(const Node& n : records)
            kept.push_back(n.address);
        for(size_t i : c.kept)
            want.push_back(before[i].address);
        EXPECT_EQ(kept, want);
        for(size_t i = 0; i < before.size(); i++)
        {
            const bool queried = std::count(c.queried.begin(), c.queried.end(), i) != 0;
            // The argument false only asks; true would enter the endpoint as queried.
            EXPECT_EQ(j.recent_hosts.IsQueryAllowed(before[i].address, false), !queried) << "position " << i;
        }
    }
}

TEST_F(DhtTxSwarmTest, GetPeersListsCappedValuesAndNodesOnlyBelowTheSize)
{
    constexpr uint32_t SIZE = 40;
    const jxq::DhtAddress big = Id(910);
    jxq::DhtTxJoinSwarm& j = *dht._JoinSwarmTxns().Get(dht.StartJoinSwarm(big, SIZE));
    dht_test::Probe probe(f.net, "10.250.0.2", "fd00::ff", 7000);
    const std::string query =
        "d1:ad2:id" + S(Wire(Id(77))) + "9:info_hash" + S(Wire(big)) + "e1:q9:get_peers1:t9:xyxyxyxyx1:y1:qe";
    struct Case
    {
        const char* name;
        uint32_t v4, v6; // published peers, IPv6 ones first
        bool over_ipv6;
        // values holds endpoints of the family the query came over, altvals those of the other.
        uint32_t values, altvals;
        bool nodes;
    };
    // IPv4 stops at 42 endpoints and IPv6 at 16, whichever key they travel in: 50 and 20 become 42
    // and 16. Nodes are added when the uncapped total is below 40, so 30 + 10 gets none while 3 +
    // 1 does.
    const Case cases[] = {
        {"over IPv4 both families are capped", 50, 20, false, 42, 16, false},
        {"over IPv6 the caps follow the family", 50, 20, true, 16, 42, false},
        {"a list of the swarm size names no nodes", 30, 10, false, 30, 10, false},
        {"a shorter list names nodes too", 3, 1, false, 3, 1, true},
        {"no peers, only nodes", 0, 0, false, 0, 0, true},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<jxq::NetworkAddress> v4;
        {
            os::CriticalSection::Holder hold(j.lock);
            // The published list is overwritten in place. Its room is twice the swarm size, 80
            // entries, and the largest case needs 50 + 20 = 70.
            jxq::DhtSwarmPeerList& out = *j.published.load();
            out.backward_count = 0;
            out.forward_count = c.v4 + c.v6;
            for(uint32_t i = 0; i < c.v6; i++)
                out.Peers()[i] = V6(("fd79::" + std::to_string(i + 1)).c_str(), 9);
            for(uint32_t i = 0; i < c.v4; i++)
                v4.push_back(out.Peers()[c.v6 + i] = V4(("10.79.0." + std::to_string(i + 1)).c_str(), 9));
        }
        fabric::RawSocket& socket = c.over_ipv6 ? probe.v6 : probe.v4;
        // The probe keeps packets from earlier cases, so the reply is recognised as the one added
        // after this count.
        const size_t had = socket.Received().size();
        probe.Send(query, c.over_ipv6 ? f.nodes[0].v6 : f.nodes[0].v4);
        f.net.Deliver(10);
        const auto got = socket.Received();
        ASSERT_EQ(got.size(), had + 1);
        const std::string& reply = got.back().bytes;
        jxq::DhtMessageParse m;
        ASSERT_TRUE(m.ParsePacket(reply.data(), uint32_t(reply.size()), !c.over_ipv6));
        // A count is read only if its key was found; a missing key stands for zero.
        EXPECT_EQ(m.Has(m.FOUND_VALUES) ? m.values_count : 0, c.values);
        EXPECT_EQ(m.Has(m.FOUND_ALTVALS) ? m.altvals_count : 0, c.altvals);
        EXPECT_EQ(reply.find(c.over_ipv6 ? "6:nodes6" : "5:nodes") != std::string::npos, c.nodes);
        EXPECT_EQ(reply.find("6:values") != std::string::npos, c.v4 + c.v6 > 0);
        // The first endpoints of the family, in list order.
        const jxq::NetworkAddress* first = c.over_ipv6 ? m.altvals : m.values;
        // Compares the smaller of published and expected: 42 of 50 in the capped cases, all 3 in
        // the short one. As the IPv6 peers come first in the list, this also shows that they are
        // skipped without upsetting the order.
        for(uint32_t i = 0; i < std::min<uint32_t>(c.v4, c.over_ipv6 ? c.altvals : c.values); i++)
            EXPECT_EQ(first[i], v4[i]) << "endpoint " << i;
    }
}

TEST_F(DhtTxSwarmTest, TheSwarmNodeFileFeedsTheNextDiscovery)
{
    // Bytes 0 to 19 give a name that can be checked by hand: 160 bits make 32 base32hex digits,
    // and 00 01 02 03 04 becomes "000g40o4".
    jxq::DhtAddress named;
    for(uint8_t i = 0; i < jxq::DhtAddress::LEN; i++)
        named.Bytes[i] = i;
    // The third host is never recorded, which shows that the contacts come from the file.
    Responder kept(f.net, "10.201.0.1", Id(71)), its_alternative(f.net, "10.201.0.2", Id(72)),
        unknown(f.net, "10.201.0.3", Id(73));
    {
        jxq::DhtTxJoinSwarm& j = *dht._JoinSwarmTxns().Get(dht.StartJoinSwarm(named, 6));
        os::CriticalSection::Holder hold(j.lock);
        Node n = Record(71, dht.GetTick(), 1, jxq::DhtTxSwarm::NODE_FORWARD);
        n.address = kept.at;
        n.alternative = its_alternative.at;
        j.forward_peers = {n};
        j._UpdateBootstrapList();
    }
    // Named by the swarm address in lower-case base32hex.
    EXPECT_TRUE(std::filesystem::exists(f.CacheOf(0) / "000g40o40k30e209185go38e1s8124gj.nodes"));

    // A node connecting to the swarm contacts both endpoints of the line (masked: the responders
    // cannot read it, so the fabric counts what reaches their hosts).
    std::map<std::string, uint32_t> reached;
    // Set only after the join, so just the packets from here on are counted. It holds a reference
    // to reached and is therefore removed again below.
    f.net.tap = [&](const fabric::Host& from, const fabric::Host& to, const uint8_t*, uint32_t)
    {
        if(&from == f.nodes[0].host)
            reached[to.Address4()]++;
    };
    ASSERT_NE(dht.StartConnSwarm(named, 6), 0u);
    f.net.Deliver(10);
    f.net.tap = nullptr;
    EXPECT_EQ(reached["10.201.0.1"], 1u);
    EXPECT_EQ(reached["10.201.0.2"], 1u);
    // Uses count, as operator[] would create the entry it asks about.
    EXPECT_EQ(reached.count("10.201.0.3"), 0u);
}

TEST_F(DhtTxSwarmTest, SwarmsAreListedJoinedFirstThenConnected)
{
    auto text = [&]
    {
        rt::Json json;
        dht.JsonifySwarms(json);
        return std::string(json.Begin(), json.GetLength());
    };
    auto hex = [](const jxq::DhtAddress& a)
    {
        std::string s;
        // Two digits and the terminating zero that snprintf writes.
        char two[3];
        for(uint8_t b : a.Bytes)
            std::snprintf(two, sizeof(two), "%02x", b), s += two;
        return s;
    };
    {
        jxq::DhtTxJoinSwarm& j = Join();
        os::CriticalSection::Holder hold(j.lock);
        const uint32_t now = dht.GetTick();
        j.forward_peers = {Record(1, now, 1, jxq::DhtTxSwarm::NODE_FORWARD),
                           Record(2, now, 1, jxq::DhtTxSwarm::NODE_FORWARD)};
        j.backward_peers = {Record(3, now, 1, 0)};
    }
    const jxq::DhtAddress hidden = Id(905);
    const uint32_t conn = dht.StartConnPrivateSwarm(hidden, Id(3), 6);
    // A joined swarm shows its peers as a pair, forward then backward, here [2,1]; a connected one
    // shows a single number.
    EXPECT_EQ(text(), "[{\"addr\":\"" + hex(swarm) + "\",\"id\":" + std::to_string(index) +
                          ",\"private\":false,\"peers\":[2,1]},{\"addr\":\"" + hex(hidden) +
                          "\",\"id\":" + std::to_string(conn) + ",\"private\":true,\"peers\":0}]");
    dht.StopJoinSwarm(index);
    dht.StopConnSwarm(conn);
    EXPECT_EQ(text(), "[]");
}

TEST(DhtTxRecentHosts, OneQueryPerEndpointAndNoMoreThanTheCapacity)
{
    dht_test::DhtFabric f(32, "DhtTxRecentHosts");
    jxq::DhtTxRecentHosts hosts(f.Add(Id(1)).Dht());
    // The capacity holds for each address family on its own, as the IPv6 query below shows.
    hosts.host_capacity = 2;
    const jxq::NetworkAddress a = dht_test::V4("10.1.0.1", 1), b = dht_test::V4("10.1.0.2", 1),
                              c = dht_test::V4("10.1.0.3", 1), v6 = dht_test::V6("fd00::1", 1);
    // Asking with false leaves no trace, so the next call is still allowed; that one records the
    // endpoint, and the third is refused.
    EXPECT_TRUE(hosts.IsQueryAllowed(a, false));
    EXPECT_TRUE(hosts.IsQueryAllowed(a, true));
    EXPECT_FALSE(hosts.IsQueryAllowed(a, true));
    hosts.AddQueried(b);
    EXPECT_TRUE(hosts.IsFull());
    EXPECT_FALSE(hosts.IsQueryAllowed(c, true)); // the family is full
    EXPECT_TRUE(hosts.IsQueryAllowed(v6, true)); // the other is not
    // An empty address is refused even though it was never queried.
    EXPECT_FALSE(hosts.IsQueryAllowed(jxq::NetworkAddress(), true));
    f.net.Run(40000);
    hosts.Iterate(); // the window is 300 ticks
    EXPECT_EQ(hosts.GetSize(), 0u);
}
} // namespace
