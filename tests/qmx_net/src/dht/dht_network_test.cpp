#include "tests/qmx_net/src/dht/dht_network.h"

#include "qmx_net/src/dht/dht_message_parse.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace
{
using dht_test::DhtNetwork;
using dht_test::S;
using dht_test::Wire;
using D = jxq::MainlineDHT;
using P = jxq::DhtMessageParse;

jxq::NetworkAddress V4Member(int i)
{
    char ip[32];
    std::snprintf(ip, sizeof(ip), "10.0.%d.%d", i / 200, i % 200 + 1);
    return dht_test::V4(ip, 6881);
}
jxq::NetworkAddress V6Member(int i)
{
    char ip[48];
    std::snprintf(ip, sizeof(ip), "2001:db8::%x", i + 1);
    return dht_test::V6(ip, 6881);
}
std::string Line(const jxq::NetworkAddress& a)
{
    jxq::tos::ip t(a);
    return std::string(t.Begin(), t.GetLength()) + "\r\n";
}

// 40 IPv4 and 16 IPv6 nodes, bootstrapping from one node file, over a network that loses,
// duplicates and reorders.
class DhtNetworkTest : public ::testing::Test
{
protected:
    static constexpr int V4_NODES = 40, V6_NODES = 16;
    DhtNetwork net{{7, 0.03, 0.03, true}, "dht_network"};

    void SetUp() override
    {
        D::SetBootstrapSettings({}, {});
        // Every node knows the others' endpoints; the tables sort them out.
        std::string all;
        for(int i = 0; i < V4_NODES; i++)
            all += Line(V4Member(i));
        for(int i = 0; i < V6_NODES; i++)
            all += Line(V6Member(i));
        const std::string seeds = net.WriteNodeFile("seeds.nodes", all);
        for(int i = 0; i < V4_NODES; i++)
            net.Add(V4Member(i), dht_test::Id(3000 + i));
        for(int i = 0; i < V6_NODES; i++)
            net.Add(V6Member(i), dht_test::Id(4000 + i));
        for(auto& m : net.members)
        {
            m->dht->bootstrap_file = seeds.c_str();
            m->dht->ForceRefresh();
        }
        for(int step = 0; step < 300; step++)
            net.Step();
    }
    DhtNetwork::Member& Member(int i) { return *net.members[i]; }
    // The closest other node of the same family, by the common prefix with the node's identifier.
    const DhtNetwork::Member& Nearest(int i, int from, int to)
    {
        int best = -1;
        for(int j = from; j < to; j++)
            if(j != i &&
               (best < 0 ||
                jxq::DhtAddress::Match(Member(j).dht->GetNodeId(), Member(i).dht->GetNodeId()) >
                    jxq::DhtAddress::Match(Member(best).dht->GetNodeId(), Member(i).dht->GetNodeId())))
                best = j;
        return Member(best);
    }
    bool Holds(const D& dht, const jxq::DhtAddress& id, bool ipv6)
    {
        jxq::_CollectedNode out[8];
        uint32_t n = ipv6 ? dht.GetClosestNodesIPv6(id, out, 8) : dht.GetClosestNodes(id, out, 8);
        return n && out[0].id == id;
    }
    std::string Query(const std::string& q, const std::string& args)
    {
        return "d1:ad2:id" + S(std::string(20, 'Q')) + args + "e1:q" + S(q) + "1:t9:qqqqqqqqq1:y1:qe";
    }
};

TEST_F(DhtNetworkTest, EachFamilyBuildsItsTableFromOneSeed)
{
    EXPECT_GT(net.lost, 0u);
    EXPECT_GT(net.duplicated, 0u);
    for(int i = 0; i < V4_NODES; i++)
    {
        const D& dht = *Member(i).dht;
        EXPECT_GE(dht.GetRoutingTableSize(), 15u) << i;
        EXPECT_EQ(dht.GetRoutingTableSizeIPv6(), 0u);
        EXPECT_TRUE(Holds(dht, Nearest(i, 0, V4_NODES).dht->GetNodeId(), false)) << i;
        // Every node that answered voted the node's own endpoint.
        EXPECT_TRUE(dht.IsPublicAddressAvailable());
        EXPECT_EQ(dht.GetPublicAddress(), Member(i).address.v4);
        EXPECT_EQ(dht.GetCounter(D::MALFORMED_RECEIVED), 0u);
    }
    for(int i = V4_NODES; i < V4_NODES + V6_NODES; i++)
    {
        const D& dht = *Member(i).dht;
        EXPECT_GE(dht.GetRoutingTableSizeIPv6(), 10u) << i;
        EXPECT_EQ(dht.GetRoutingTableSize(), 0u);
        EXPECT_TRUE(Holds(dht, Nearest(i, V4_NODES, V4_NODES + V6_NODES).dht->GetNodeId(), true)) << i;
        EXPECT_TRUE(dht.IsPublicAddressAvailableV6());
        EXPECT_EQ(dht.GetPublicAddressV6(), Member(i).address.v6);
    }
    // ResetExternalIP withdraws the address until three new votes come.
    Member(3).dht->ResetExternalIP();
    EXPECT_FALSE(Member(3).dht->IsPublicAddressAvailable());
}

TEST_F(DhtNetworkTest, QueriesAreAnsweredFromTheRequestersFamily)
{
    const auto outside4 = dht_test::V4("192.0.2.50", 7000),
               outside6 = dht_test::V6("2001:db8:ffff::50", 7000);
    auto& answers4 = net.Capture(outside4);
    auto& answers6 = net.Capture(outside6);
    const std::string target = S(Wire(dht_test::Id(99)));
    // An IPv4 and an IPv6 node, each asked by a requester of its family.
    net.Inject(outside4, Member(1).address, Query("find_node", "6:target" + target));
    net.Inject(outside4, Member(1).address, Query("get_peers", "9:info_hash" + target));
    net.Inject(outside6, Member(V4_NODES + 1).address, Query("find_node", "6:target" + target));
    net.Deliver();
    net.Deliver(); // the answers
    ASSERT_EQ(answers4.size(), 2u);
    ASSERT_EQ(answers6.size(), 1u);
    auto parse = [](const DhtNetwork::Datagram& d, bool ipv4)
    {
        P m;
        EXPECT_TRUE(m.ParsePacket(d.bytes.data(), uint32_t(d.bytes.size()), ipv4));
        return m;
    };
    P v4_from_v4 = parse(answers4[0], true), v4_get = parse(answers4[1], true);
    P v6_from_v6 = parse(answers6[0], false);
    EXPECT_EQ(v4_from_v4.nodes_count, 8u);
    EXPECT_FALSE(v4_from_v4.Has(P::FOUND_NODES6));
    EXPECT_EQ(v6_from_v6.nodes6_count, 8u);
    EXPECT_FALSE(v6_from_v6.Has(P::FOUND_NODES));
    EXPECT_EQ(v6_from_v6.ip, outside6);
    // get_peers for a swarm the node has not joined: the same nodes as find_node.
    ASSERT_EQ(v4_get.nodes_count, 8u);
    EXPECT_EQ(std::memcmp(v4_get.nodes, v4_from_v4.nodes, 8 * P::IPV4_NODE_SIZE), 0);
    EXPECT_EQ(v4_from_v4.ip, outside4);
}

TEST_F(DhtNetworkTest, BadFutureAndForgedDatagramsAreDroppedAndCounted)
{
    D& dht = *Member(5).dht;
    const uint32_t table = dht.GetRoutingTableSize();
    const auto attacker = dht_test::V4("198.51.100.66", 6666);
    const std::string claim = "2:ip6:" + Wire(dht_test::V4("203.0.113.1", 1));
    // Forged: the right format, a guessed token.
    for(int i = 0; i < 20; i++)
    {
        std::string t = "\x02" + std::string(1, char(i)) + std::string(1, char(i * 7)) + std::string(6, '\0');
        net.Inject(attacker, Member(5).address,
                   "d" + claim + "1:rd2:id" + S(Wire(dht_test::IdAt(dht.GetNodeId(), 150, 900 + i))) +
                       "e1:t" + S(t) + "1:y1:re");
    }
    net.Inject(attacker, Member(5).address, "d1:y1:q1:t1:xe1:a");    // not bencoded to its end
    net.Inject(attacker, Member(5).address, Query("find_node", "")); // no target
    net.Deliver();
    for(int step = 0; step < 20; step++)
        net.Step();
    EXPECT_GE(dht.GetCounter(D::MALFORMED_RECEIVED), 22u - 1u); // a guess may hit the token
    EXPECT_EQ(dht.GetPublicAddress(), Member(5).address.v4);
    jxq::_CollectedNode out[8];
    for(uint32_t n = dht.GetClosestNodes(dht.GetNodeId(), out, 8), k = 0; k < n; k++)
        EXPECT_NE(out[k].address, attacker);
    EXPECT_GE(dht.GetRoutingTableSize(), table - 1);
}

// Maturity needs 40 fresh nodes with known latency in buckets of 8: 160 identifiers spread over
// the 16 four-bit prefixes give each node 41 places.
TEST(DhtNetworkMaturity, EveryTableTurnsMatureAndTheBootstrapFileRestartsANode)
{
    D::SetBootstrapSettings({}, {});
    DhtNetwork net({11, 0.01, 0.01, true}, "dht_maturity");
    const int N = 160;
    std::string all;
    for(int i = 0; i < N; i++)
        all += Line(V4Member(i));
    const std::string seeds = net.WriteNodeFile("seeds.nodes", all);
    for(int i = 0; i < N; i++)
    {
        jxq::DhtAddress id = dht_test::Id(7000 + i);
        id.Bytes[0] = uint8_t((i % 16) << 4 | (i / 16));
        net.Add(V4Member(i), id);
    }
    const uint32_t events = jxq::_interim_connectivity_events.load();
    for(auto& m : net.members)
    {
        m->dht->bootstrap_file = seeds.c_str();
        m->dht->ForceRefresh();
    }
    auto mature = [&]
    {
        for(auto& m : net.members)
            if(!m->dht->IsMatureIPv4())
                return false;
        return true;
    };
    for(int step = 0; step < 1200 && !mature(); step++)
        net.Step();
    ASSERT_TRUE(mature());
    EXPECT_GE(jxq::_interim_connectivity_events.load(), events + N);
    for(int step = 0; step < 20; step++) // the first second after maturity writes the file
        net.Step();

    DhtNetwork::Member& m = *net.members[77];
    rt::String text;
    ASSERT_TRUE(os::File::LoadText((m.cache / "bootstrap.nodes").c_str(), text));
    std::string file(text.Begin(), text.GetLength());
    size_t lines = 0;
    for(size_t at = 0; (at = file.find("\r\n", at)) != std::string::npos; at += 2)
        lines++;
    EXPECT_GE(lines, 40u);
    EXPECT_LE(lines, size_t(D::BOOTSTRAP_FILE_LINES));
    EXPECT_EQ(file.find('['), std::string::npos); // no IPv6 lines without IPv6 nodes

    // Restarted with a new identifier, the node bootstraps from its file alone.
    m.dht.reset();
    m.dht = std::make_unique<D>(&m.core, dht_test::Id(99999), m.core.desc);
    m.dht->ForceRefresh();
    EXPECT_EQ(m.dht->GetCounter(D::FIND_NODE_SENT), lines);
    for(int step = 0; step < 100; step++)
        net.Step();
    EXPECT_GE(m.dht->GetRoutingTableSize(), 30u);
}
} // namespace
