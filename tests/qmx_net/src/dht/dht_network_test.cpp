// DHT nodes on fabric cores, every one on IPv4 and IPv6, over links that lose, duplicate and
// reorder: each builds both routing tables, answers by the requester's family, drops what is bad
// or forged, and 160 of them turn every table mature.
#include "qmx_net/src/dht/dht_message_parse.h"
#include "qmx_net/src/local_swarm_packets.h"
#include "tests/qmx_net/src/dht/dht_fabric.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"

#include <gtest/gtest.h>

namespace
{
using namespace dht_test;
using D = jxq::MainlineDHT;
using P = jxq::DhtMessageParse;

class DhtNetworkTest : public ::testing::Test
{
protected:
    static constexpr int NODES = 48;
    dht_test::DhtFabric f{7, "dht_network"};
    fabric::EventRecorder events;

    void SetUp() override
    {
        fabric::LinkSettings& links = f.net.Defaults();
        links.delay_ms = 5, links.jitter_ms = 20, links.loss = 0.03, links.duplicate = 0.03,
        links.reorder = 0.05;
        // Every node is named in one node file; the tables sort the endpoints out.
        std::string all;
        for(int i = 0; i < NODES; i++)
        {
            char v4[32], v6[48];
            std::snprintf(v4, sizeof(v4), "10.%u.%u.1", i / 250, i % 250 + 1);
            std::snprintf(v6, sizeof(v6), "fd00::%x", i + 1);
            all += Line(fabric::Endpoint(v4, dht_test::DHT_PORT)) +
                   Line(fabric::Endpoint(v6, dht_test::DHT_PORT + 1));
        }
        const std::string seeds = f.File("seeds.nodes", all);
        for(int i = 0; i < NODES; i++)
            f.Add(dht_test::Id(3000 + i), seeds);
        f.net.Run(60000);
    }
    D& Dht(int i) { return f.nodes[i].Dht(); }
    // The closest other node, by the common prefix with the node's identifier.
    const jxq::DhtAddress& Nearest(int i)
    {
        int best = -1;
        for(int j = 0; j < NODES; j++)
            if(j != i && (best < 0 || jxq::DhtAddress::Match(Dht(j).GetNodeId(), Dht(i).GetNodeId()) >
                                          jxq::DhtAddress::Match(Dht(best).GetNodeId(), Dht(i).GetNodeId())))
                best = j;
        return Dht(best).GetNodeId();
    }
    static bool Holds(const D& dht, const jxq::DhtAddress& id, bool ipv6)
    {
        jxq::_CollectedNode out[8];
        uint32_t n = ipv6 ? dht.GetClosestNodesIPv6(id, out, 8) : dht.GetClosestNodes(id, out, 8);
        return n && out[0].id == id;
    }
    static std::string Query(const std::string& q, const std::string& args)
    {
        return "d1:ad2:id" + S(std::string(20, 'Q')) + args + "e1:q" + S(q) + "1:t9:qqqqqqqqq1:y1:qe";
    }
};

TEST_F(DhtNetworkTest, EachNodeBuildsBothTables)
{
    fabric::LinkCounters c = f.net.Counters(*f.nodes[0].host, *f.nodes[1].host);
    EXPECT_GT(c.sent, 0u);
    for(int i = 0; i < NODES; i++)
    {
        const D& dht = Dht(i);
        EXPECT_GE(dht.GetRoutingTableSize(), 15u) << i;
        EXPECT_GE(dht.GetRoutingTableSizeIPv6(), 15u) << i;
        EXPECT_TRUE(Holds(dht, Nearest(i), false)) << i;
        EXPECT_TRUE(Holds(dht, Nearest(i), true)) << i;
        // Every node that answered voted the node's own endpoints.
        EXPECT_TRUE(dht.IsPublicAddressAvailable());
        EXPECT_EQ(dht.GetPublicAddress(), f.nodes[i].v4.v4);
        EXPECT_TRUE(dht.IsPublicAddressAvailableV6());
        EXPECT_EQ(dht.GetPublicAddressV6(), f.nodes[i].v6.v6);
        EXPECT_EQ(dht.GetCounter(D::MALFORMED_RECEIVED), 0u);
    }
    // ResetExternalIP withdraws the address until three new votes come.
    Dht(3).ResetExternalIP();
    EXPECT_FALSE(Dht(3).IsPublicAddressAvailable());
    f.net.Run(31000); // the next bootstrap round of a table not yet mature brings new votes
    EXPECT_TRUE(Dht(3).IsPublicAddressAvailable() || Dht(3).IsMatureIPv4());
}

TEST_F(DhtNetworkTest, QueriesAreAnsweredFromTheRequestersFamily)
{
    dht_test::Probe probe(f.net, "10.250.0.2", "fd00::ff", 7000);
    const std::string target = S(Wire(dht_test::Id(99)));
    const auto& n = f.nodes[1];
    probe.Send(Query("find_node", "6:target" + target), n.v4);
    probe.Send(Query("get_peers", "9:info_hash" + target), n.v4);
    probe.Send(Query("find_node", "6:target" + target), n.v6);
    f.net.Deliver(200);
    auto answers4 = probe.v4.Received(), answers6 = probe.v6.Received();
    ASSERT_EQ(answers4.size(), 2u);
    ASSERT_EQ(answers6.size(), 1u);
    auto parse = [](const fabric::RawSocket::Datagram& d, bool ipv4)
    {
        P m;
        EXPECT_TRUE(m.ParsePacket(d.bytes.data(), uint32_t(d.bytes.size()), ipv4));
        return m;
    };
    P a = parse(answers4[0], true), b = parse(answers4[1], true), c = parse(answers6[0], false);
    EXPECT_EQ(a.nodes_count, 8u);
    EXPECT_FALSE(a.Has(P::FOUND_NODES6));
    EXPECT_EQ(c.nodes6_count, 8u);
    EXPECT_FALSE(c.Has(P::FOUND_NODES));
    EXPECT_EQ(c.ip, probe.at6);
    // get_peers for a swarm the node has not joined: the same nodes as find_node.
    ASSERT_EQ(b.nodes_count, 8u);
    EXPECT_EQ(std::memcmp(a.nodes, b.nodes, 8 * P::IPV4_NODE_SIZE), 0);
}

TEST_F(DhtNetworkTest, BadAndForgedDatagramsAreDroppedAndCounted)
{
    dht_test::Probe attacker(f.net, "10.250.0.66", "fd00::66", 6666);
    D& dht = Dht(5);
    const uint64_t malformed = dht.GetCounter(D::MALFORMED_RECEIVED);
    const std::string claim = "2:ip6:" + Wire(fabric::Endpoint("203.0.113.1", 1));
    for(int i = 0; i < 20; i++)
    {
        // The right format, a guessed token.
        std::string t = "\x02" + std::string(1, char(i)) + std::string(1, char(i * 7)) + std::string(6, '\0');
        attacker.Send("d" + claim + "1:rd2:id" + S(Wire(dht_test::IdAt(dht.GetNodeId(), 150, 900 + i))) +
                          "e1:t" + S(t) + "1:y1:re",
                      f.nodes[5].v4);
    }
    attacker.Send("d1:y1:q1:t1:xe1:a", f.nodes[5].v4);    // not bencoded to its end
    attacker.Send(Query("find_node", ""), f.nodes[5].v4); // no target
    f.net.Run(2000);
    EXPECT_GE(dht.GetCounter(D::MALFORMED_RECEIVED) - malformed, 21u); // a guess may hit the token
    EXPECT_EQ(dht.GetPublicAddress(), f.nodes[5].v4.v4);
    jxq::_CollectedNode out[8];
    for(uint32_t n = dht.GetClosestNodes(dht.GetNodeId(), out, 8), k = 0; k < n; k++)
        EXPECT_NE(out[k].address, attacker.at4);
}

// Maturity needs 40 fresh nodes with known latency in buckets of 8: 160 identifiers spread over
// the 16 four-bit prefixes give each node 41 places.
TEST(DhtNetworkMaturity, EveryTableTurnsMatureAndTheBootstrapFileRestartsANode)
{
    dht_test::DhtFabric f(11, "dht_maturity");
    f.net.Defaults().loss = 0.01;
    fabric::EventRecorder events;
    const int N = 160;
    std::string all;
    for(int i = 0; i < N; i++)
    {
        char v4[32];
        std::snprintf(v4, sizeof(v4), "10.%u.%u.1", i / 250, i % 250 + 1);
        all += Line(fabric::Endpoint(v4, dht_test::DHT_PORT));
    }
    const std::string seeds = f.File("seeds.nodes", all);
    // Nodes 0 and 1 are LAN peers too; they help each other's bootstrap only while immature.
    size_t lan_help = 0;
    f.net.tap = [&](const fabric::Host&, const fabric::Host&, const uint8_t* data, uint32_t len)
    {
        lan_help += len == sizeof(jxq::lsm::PacketDHTQuery) && data[0] == jxq::lsm::KIND &&
                    data[2] == jxq::lsm::DHT_FIND_NODE;
    };
    for(int i = 0; i < N; i++)
    {
        jxq::DhtAddress id = dht_test::Id(7000 + i);
        id.Bytes[0] = uint8_t((i % 16) << 4 | (i / 16));
        f.Add(id, seeds, i < 2 ? uint32_t(jxq::NETSVC_LSM) : 0u);
    }
    auto mature = [&]
    {
        for(auto& n : f.nodes)
            if(!n.Dht().IsMatureIPv4())
                return false;
        return true;
    };
    for(int s = 0; s < 120 && !mature(); s++)
        f.net.Run(1000);
    ASSERT_TRUE(mature());
    EXPECT_GE(events.Count(jxq::MODULE_NETWORK, jxq::NETWORK_CONNECTIVITY_CHANGED), size_t(N));
    EXPECT_GT(lan_help, 0u);
    lan_help = 0;
    f.net.Run(4000); // the first second after maturity writes the file; LAN help is due every 3 s
    EXPECT_EQ(lan_help, 0u);

    rt::String text;
    ASSERT_TRUE(os::File::LoadText((f.CacheOf(77) / "bootstrap.nodes").c_str(), text));
    std::string file(text.Begin(), text.GetLength());
    size_t lines = 0;
    for(size_t at = 0; (at = file.find("\r\n", at)) != std::string::npos; at += 2)
        lines++;
    EXPECT_GE(lines, 40u);
    EXPECT_LE(lines, size_t(D::BOOTSTRAP_FILE_LINES));

    // A new core on node 77's host, in its cache folder, without the node file and with a new
    // identifier, bootstraps from "bootstrap.nodes" alone.
    f.nodes[77].core->Stop();
    jxq::NetworkServiceCore& core = f.net.AddCore(*f.nodes[77].host);
    core.SetCachePath(f.CacheOf(77).c_str());
    ASSERT_TRUE(core.Start("dht", dht_test::DHT_PORT, dht_test::Id(99999), jxq::NETSVC_DHT));
    EXPECT_GE(core.GetDHT()->GetCounter(D::FIND_NODE_SENT), lines);
    f.net.Run(10000);
    EXPECT_GE(core.GetDHT()->GetRoutingTableSize(), 30u);
}
} // namespace
