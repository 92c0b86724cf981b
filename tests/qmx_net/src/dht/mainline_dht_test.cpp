#include "qmx_net/src/dht/mainline_dht.h"

#include "Nubo/core/inet/network_interfaces.h"
#include "Nubo/core/os/file.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/dht/dht_message_parse.h"
#include "tests/qmx_net/src/dht/dht_fabric.h"
#include "tests/qmx_net/src/dht/dht_responder.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using dht_test::S;
using dht_test::Wire;
using D = jxq::MainlineDHT;
using P = jxq::DhtMessageParse;

// One node on a fabric core; a probe on another host sends it hand-made datagrams and keeps
// what it answers.
class MainlineDhtTest : public ::testing::Test
{
protected:
    dht_test::DhtFabric f{1, ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    dht_test::FabricNode node = f.Add(dht_test::Id(42));
    dht_test::Probe probe{f.net, "10.250.0.2", "fd00::ff", 7000};
    D* dht = &node.Dht();
    fabric::EventRecorder events;
    std::vector<std::unique_ptr<dht_test::Responder>> voters;

    void Receive(const std::string& bytes, bool ipv6 = false)
    {
        probe.Send(bytes, ipv6 ? node.v6 : node.v4);
        f.net.Deliver(10);
    }
    std::vector<fabric::RawSocket::Datagram> Sent(bool ipv6 = false)
    {
        return (ipv6 ? probe.v6 : probe.v4).Received();
    }
    // The reply a genuine peer gives to a query: its "t" echoed.
    static std::string Reply(const std::string& query_t, const jxq::DhtAddress& id, const std::string& r = "",
                             const std::string& top = "")
    {
        return "d" + top + "1:rd2:id" + S(Wire(id)) + r + "e1:t" + S(query_t) + "1:y1:re";
    }
    // With a 9-byte "t", so that our own parser takes the reply that echoes it.
    static std::string Query(const std::string& q, const jxq::DhtAddress& id, const std::string& args = "")
    {
        return "d1:ad2:id" + S(Wire(id)) + args + "e1:q" + S(q) + "1:t9:xyxyxyxyx1:y1:qe";
    }
    // The transaction identifier of the node's find_node query sent now.
    std::string FindSelfT() const
    {
        D::DhtPacket p;
        dht->CopyFindSelfQuery(p);
        return std::string(
            reinterpret_cast<const char*>(p.Data()) + jxq::DhtMessageCompose::FIND_NODE_TRANSACTION_AT, 9);
    }
    static P Parse(const fabric::RawSocket::Datagram& d, bool ipv4 = true)
    {
        P m;
        EXPECT_TRUE(m.ParsePacket(d.bytes.data(), uint32_t(d.bytes.size()), ipv4));
        return m;
    }
    void Tick(uint32_t n) { f.net.Run(n * 100); }
    // Nodes at distinct distances answer the find_node, each with its own identifier.
    void Populate(uint32_t nodes, uint32_t seed)
    {
        for(uint32_t i = 0; i < nodes; i++)
            probe.Send(Reply(FindSelfT(), dht_test::IdAt(dht->GetNodeId(), 160 - i % 16, seed + i)), node.v4);
        f.net.Deliver(10);
    }
    // A responder on a host of its own that reports `seen` as our endpoint whenever it is asked.
    dht_test::Responder& Voter(const jxq::NetworkAddress& seen)
    {
        const uint32_t n = uint32_t(voters.size());
        auto& r = *voters.emplace_back(std::make_unique<dht_test::Responder>(
            f.net, "10.251.0." + std::to_string(n + 1), dht_test::Id(700 + n)));
        r.ip = Wire(seen);
        return r;
    }
    // Our ping to the responder, and its answer.
    void Ask(dht_test::Responder& r)
    {
        dht->_SendPing(r.at);
        f.net.Deliver(10);
    }
    // The votes for the endpoint, as the state report counts them.
    uint32_t VotesFor(const jxq::NetworkAddress& endpoint) const
    {
        rt::String report;
        dht->GetStateReport(report);
        const std::string text(report.Begin(), report.GetLength());
        jxq::tos name(endpoint);
        const size_t at = text.find(std::string(name.Begin(), name.GetLength()) + "(");
        return at == std::string::npos ? 0 : uint32_t(std::stoul(text.substr(at + name.GetLength() + 1)));
    }
    void WriteFile(const std::string& name, const std::string& text)
    {
        ASSERT_TRUE(os::File::SaveText((f.CacheOf(0) / name).c_str(), rt::String_Ref(text)));
    }
};

TEST_F(MainlineDhtTest, FindNodeIsAnsweredFromTheRequestersFamily)
{
    Populate(12, 100);
    Tick(10); // one update cycle takes the discovered nodes in
    ASSERT_GT(dht->GetRoutingTableSize(), 8u);
    const size_t before = Sent().size();

    const auto target = Wire(dht_test::Id(7));
    Receive(Query("find_node", dht_test::Id(9), "6:target" + S(target)));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), before + 1);
    P m = Parse(sent.back());
    EXPECT_EQ(m.y, 'r');
    EXPECT_NE(sent.back().bytes.find("1:t9:xyxyxyxyx"), std::string::npos);
    EXPECT_EQ(m.ip, probe.at4);
    EXPECT_EQ(m.nodes_count, 8u);
    EXPECT_FALSE(m.Has(P::FOUND_NODES6));

    // From an IPv6 requester: the (empty) IPv6 table, as "nodes6".
    Receive(Query("find_node", dht_test::Id(10), "6:target" + S(target)), true);
    auto sent6 = Sent(true);
    ASSERT_EQ(sent6.size(), 1u);
    m = Parse(sent6[0], false);
    EXPECT_TRUE(m.Has(P::FOUND_NODES6));
    EXPECT_EQ(m.nodes6_count, 0u);
    EXPECT_EQ(m.ip, probe.at6);
    EXPECT_EQ(dht->GetCounter(D::FIND_NODE_RECEIVED), 2u);

    // get_peers for a hash no swarm of ours holds: answered like find_node for it.
    Receive(Query("get_peers", dht_test::Id(11), "9:info_hash" + S(target)));
    sent = Sent();
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(Parse(sent.back()).nodes_count, 8u);
    EXPECT_EQ(dht->GetCounter(D::GET_PEERS_RECEIVED), 1u);
}

TEST_F(MainlineDhtTest, PingsAndAnnouncements)
{
    Receive(Query("ping", dht_test::Id(9)));
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Parse(Sent()[0]).ip, probe.at4);
    // A ping with a target is a swarm's, never answered by the node.
    Receive(Query("ping", dht_test::Id(9), "6:target" + S(std::string(20, 't'))));
    Receive(Query("announce_peer", dht_test::Id(9), "9:info_hash" + S(std::string(20, 'h'))));
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_EQ(dht->GetCounter(D::PING_RECEIVED), 2u);
    EXPECT_EQ(dht->GetCounter(D::ANNOUNCE_PEER_RECEIVED), 1u);
    // Our own identifier: dropped without a word.
    Receive(Query("ping", dht->GetNodeId()));
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_EQ(dht->GetCounter(D::PING_RECEIVED), 2u);
}

TEST_F(MainlineDhtTest, BadDatagramsAreCountedAndDropped)
{
    const std::string cases[] = {
        "d1:y1:qe",                                                // too short
        Query("ping", dht_test::Id(9)) + "x",                      // not a dictionary to its end
        "d1:t2:xy1:y1:q1:q4:pinge",                                // a query without "id"
        Query("find_node", dht_test::Id(9)),                       // find_node without a target
        Query("get_peers", dht_test::Id(9)),                       // get_peers without an info hash
        Query("vote", dht_test::Id(9)),                            // unknown query
        Reply("abcd", dht_test::Id(9)),                            // a mainline 4-byte "t" in a reply
        "d1:t2:xy1:y1:x1:ad2:id" + S(std::string(20, 'i')) + "ee", // unknown "y"
    };
    for(const std::string& c : cases)
        Receive(c);
    EXPECT_EQ(dht->GetCounter(D::MALFORMED_RECEIVED), std::size(cases));
    Receive("d1:eli201e7:Generice1:t2:xy1:y1:ee");
    EXPECT_EQ(dht->GetCounter(D::ERROR_RECEIVED), 1u);
    EXPECT_TRUE(Sent().empty());

    // Delivered through a relaying peer ('<' and the sender's endpoint behind): ignored, not even
    // counted.
    const std::string relayed = "<" + Query("ping", dht_test::Id(9)) + Wire(fabric::Endpoint("10.77.0.1", 9));
    Receive(relayed);
    EXPECT_TRUE(Sent().empty());
    jxq::NetworkState_DHT state{};
    dht->GetState(state);
    EXPECT_EQ(state.packets_received, std::size(cases) + 1);
}

TEST_F(MainlineDhtTest, ThreeVotesMakeThePublicAddressKnown)
{
    const jxq::NetworkAddress seen = fabric::Endpoint("198.51.100.7", 6881);
    for(int i = 0; i < 2; i++)
        Ask(Voter(seen));
    EXPECT_FALSE(dht->IsPublicAddressAvailable());
    EXPECT_EQ(dht->GetPublicAddress(), seen.v4); // the top vote, not yet trusted
    Ask(Voter(seen));
    EXPECT_TRUE(dht->IsPublicAddressAvailable());
    EXPECT_EQ(node.core->GetExternalAddress(), seen.v4);
    jxq::NetworkStateBasic basic;
    node.core->GetBasicState(basic);
    EXPECT_EQ(basic.ExternalIPv4, seen.v4);
    EXPECT_EQ(basic.NodeId, dht->GetNodeId());

    dht->ResetExternalIP();
    EXPECT_FALSE(dht->IsPublicAddressAvailable());
    // A new endpoint overtakes the old one quickly after a reset, from the same responders.
    const jxq::NetworkAddress moved = fabric::Endpoint("203.0.113.9", 6881);
    for(auto& r : voters)
        r->ip = Wire(moved), Ask(*r);
    EXPECT_TRUE(dht->IsPublicAddressAvailable());
    EXPECT_EQ(dht->GetPublicAddress(), moved.v4);

    // IPv6: a reported global address with a port weighs 301 a vote.
    const auto v6 = fabric::Endpoint("2001:db8::77", 6881);
    for(auto& r : voters)
        r->ip = Wire(v6), Ask(*r);
    EXPECT_TRUE(dht->IsPublicAddressAvailableV6());
    EXPECT_EQ(dht->GetPublicAddressV6(), v6.v6);
    EXPECT_EQ(node.core->GetExternalAddressV6(), v6.v6);
}

// A vote counts only from the endpoint we queried, answering that query, once, and agreeing votes
// count distinct responder addresses: no single host, however it answers, sets our address.
TEST_F(MainlineDhtTest, OneResponderCannotSetThePublicAddress)
{
    const jxq::NetworkAddress claim = fabric::Endpoint("192.0.2.55", 7777);
    const std::string ip = "2:ip6:" + Wire(claim);
    dht_test::Responder& liar = Voter(claim);
    fabric::Host& liars_host = f.net.AddHost({"10.252.0.1/8"});
    struct Case
    {
        const char* what;
        std::function<void()> attack;
        uint32_t votes;
    } cases[] = {
        {"one port answering five queries",
         [&]
         {
             for(int i = 0; i < 5; i++)
                 Ask(liar);
         },
         1},
        {"three ports of one host, each queried",
         [&]
         {
             for(uint16_t port = 7000; port < 7003; port++)
             {
                 auto& r = *voters.emplace_back(
                     std::make_unique<dht_test::Responder>(f.net, liars_host, port, dht_test::Id(port)));
                 r.ip = Wire(claim);
                 Ask(r);
             }
         },
         1},
        {"twenty replies to queries never made",
         [&]
         {
             for(int i = 0; i < 20; i++)
                 Receive(Reply(FindSelfT(), dht_test::Id(800 + i), "", ip));
         },
         0},
        {"a query answered twice, and the answer sent from another endpoint",
         [&]
         {
             liar.answering = false;
             dht->_SendPing(liar.at);
             f.net.Deliver(10);
             const std::string t = liar.Queries().back().t;
             Receive(Reply(t, dht_test::Id(900), "", ip)); // from the probe, not the one asked
             for(int copy = 0; copy < 2; copy++)
                 liar.SendTo(Reply(t, liar.id, "", ip), node.v4);
             f.net.Deliver(10);
             liar.answering = true;
         },
         1},
    };
    for(const Case& c : cases)
    {
        dht->ResetExternalIP();
        c.attack();
        EXPECT_FALSE(dht->IsPublicAddressAvailable()) << c.what;
        EXPECT_EQ(VotesFor(claim), c.votes) << c.what;
    }
}

// Only replies that echo one of the node's last two tokens count; anything else is malformed
// and changes nothing: no vote, no node in the table.
TEST_F(MainlineDhtTest, ForgedRepliesChangeNothing)
{
    std::string t = FindSelfT();
    std::string forged = t;
    forged[1] = char(forged[1] ^ 0x5A);
    const std::string ip = "2:ip6:" + Wire(fabric::Endpoint("198.51.100.7", 6881));
    for(int i = 0; i < 5; i++)
        Receive(Reply(forged, dht_test::IdAt(dht->GetNodeId(), 150, 500 + i), "", ip));
    Tick(10); // an update cycle: nothing queued
    EXPECT_FALSE(dht->IsPublicAddressAvailable());
    EXPECT_EQ(dht->GetRoutingTableSize(), 0u);
    EXPECT_EQ(dht->GetCounter(D::MALFORMED_RECEIVED), 5u);
    EXPECT_EQ(dht->GetCounter(D::FIND_NODE_REPLIED), 0u);

    // The previous token still counts after one change (replies up to 20 s late), not after two.
    t = FindSelfT();
    Tick(100 - dht->GetTick() % 100 + 1);
    Receive(Reply(t, dht_test::IdAt(dht->GetNodeId(), 150, 600)));
    EXPECT_EQ(dht->GetCounter(D::FIND_NODE_REPLIED), 1u);
    Tick(100);
    Receive(Reply(t, dht_test::IdAt(dht->GetNodeId(), 150, 601)));
    EXPECT_EQ(dht->GetCounter(D::FIND_NODE_REPLIED), 1u);
    EXPECT_EQ(dht->GetCounter(D::MALFORMED_RECEIVED), 6u);
}

TEST_F(MainlineDhtTest, RepliesStampedInTheFutureAreMalformed)
{
    Tick(1);
    std::string now = FindSelfT(); // stamped with the current tick: latency 0
    Receive(Reply(now, dht_test::IdAt(dht->GetNodeId(), 150, 1)));
    EXPECT_EQ(dht->GetCounter(D::FIND_NODE_REPLIED), 1u);
    std::string ahead = now;
    ahead[5] = char(uint8_t(ahead[5]) + 1);
    Receive(Reply(ahead, dht_test::IdAt(dht->GetNodeId(), 150, 2)));
    EXPECT_EQ(dht->GetCounter(D::FIND_NODE_REPLIED), 1u);
    EXPECT_EQ(dht->GetCounter(D::MALFORMED_RECEIVED), 1u);
}

TEST_F(MainlineDhtTest, EmptyTableBootstrapsFromTheBuiltInListWithinItsBudget)
{
    fabric::RawSocket second(*probe.host.Seam().transport);
    second.Open(AF_INET, 7001);
    jxq::MainlineDHT::SetBootstrapSettings({probe.at4, fabric::Endpoint("10.250.0.2", 7001),
                                            fabric::Endpoint("127.0.0.1", 6881),
                                            fabric::Endpoint("0.0.0.0", 6881)},
                                           {});
    dht->ForceRefresh();
    f.net.Deliver(10);
    EXPECT_EQ(Sent().size(), 1u); // loopback and the unspecified address are skipped
    EXPECT_EQ(second.Received().size(), 1u);
    Tick(20 * 30);
    // The refresh's own bootstrap, then one every 2 s while the budget of 10 lasts.
    EXPECT_EQ(Sent().size(), 11u);
    EXPECT_EQ(second.Received().size(), 11u);
    for(const auto& d : Sent())
        EXPECT_EQ(d.bytes.substr(0, 20), "d1:ad2:id20:" + Wire(dht->GetNodeId()).substr(0, 8));
    dht->ForceRefresh(); // restores the budget
    Tick(20 * 30);
    EXPECT_EQ(Sent().size(), 22u);
}

TEST_F(MainlineDhtTest, BootstrapSourcesInOrder)
{
    jxq::MainlineDHT::SetBootstrapSettings({probe.at4}, {});
    auto sent = [this] { return dht->GetCounter(D::FIND_NODE_SENT); };
    std::string ten;
    for(int i = 1; i <= 10; i++)
        ten += "10.1.0." + std::to_string(i) + ":6881\r\n";
    WriteFile("bootstrap.nodes", ten + "[2001:db8::9]:6881\r\n");
    uint64_t before = sent();
    dht->ForceRefresh();
    // Ten lines are not enough to stop there: the built-in list follows, and the file's IPv6 line
    // serves the IPv6 table.
    EXPECT_EQ(sent() - before, 10u + 1u + 1u);

    WriteFile("bootstrap.nodes", ten + "10.1.0.11:6881\r\n");
    const std::string given = f.File("given.nodes", "10.2.0.1:6881\r\n");
    dht->bootstrap_file = given.c_str();
    before = sent();
    dht->ForceRefresh();
    EXPECT_EQ(sent() - before, 11u); // only the file

    WriteFile("bootstrap.nodes", "10.1.0.1:6881\r\n127.0.0.1:6881\r\n");
    before = sent();
    dht->ForceRefresh();
    EXPECT_EQ(sent() - before, 3u); // the file without loopback, the given file, the built-in list
}

TEST_F(MainlineDhtTest, MaturityIsAnnouncedAndTheBootstrapFileKeepsTheOtherFamily)
{
    const size_t events_before = events.Count(jxq::MODULE_NETWORK, jxq::NETWORK_CONNECTIVITY_CHANGED);
    Populate(140, 1000);
    Tick(10);
    ASSERT_TRUE(dht->IsMatureIPv4());
    EXPECT_FALSE(dht->IsMatureIPv6());
    EXPECT_TRUE(node.core->HasSufficientPeers());
    EXPECT_EQ(events.Count(jxq::MODULE_NETWORK, jxq::NETWORK_CONNECTIVITY_CHANGED), events_before + 1);

    WriteFile("bootstrap.nodes", "10.200.0.1:6881\r\n[2001:db8::9]:6881\r\n[2001:db8::a]:6881\r\n");
    ASSERT_TRUE(dht->UpdateBootstrapList());
    rt::String text;
    ASSERT_TRUE(os::File::LoadText((f.CacheOf(0) / "bootstrap.nodes").c_str(), text));
    std::string file(text.Begin(), text.GetLength());
    EXPECT_EQ(file.find("10.200.0.1"), std::string::npos); // IPv4 lines come from the table now
    EXPECT_NE(file.find("[2001:db8::9]:6881\r\n[2001:db8::a]:6881\r\n"), std::string::npos);
    size_t lines = 0;
    for(char c : file)
        lines += c == '\n';
    EXPECT_EQ(lines, dht->GetRoutingTableSize() + 2);

    // Stale after 10 minutes of silence: the table falls back, and that is announced too.
    Tick(6100);
    EXPECT_FALSE(dht->IsMatureIPv4());
    EXPECT_FALSE(node.core->HasSufficientPeers());
    EXPECT_EQ(events.Count(jxq::MODULE_NETWORK, jxq::NETWORK_CONNECTIVITY_CHANGED), events_before + 2);
}

// The IPv6 bootstrap thread sends through the node that started it: the node's end, when the core
// stops, waits for it.
TEST_F(MainlineDhtTest, IPv6BootstrapThreadEndsBeforeItsNode)
{
    std::vector<std::string> hosts;
    for(int i = 1; i <= 64; i++)
        hosts.push_back("2001:db8::" + std::to_string(i) + ":6881");
    jxq::MainlineDHT::SetBootstrapSettings({}, hosts);
    dht->ForceRefresh();
    node.core->Stop(); // without the wait the thread would still send through the deleted node
    EXPECT_EQ(node.core->GetDHT(), nullptr);
}

// The core's side: an address change in progress withdraws the voted address, the settled change
// bootstraps the node afresh, and without interfaces the node is not ticked at all.
TEST_F(MainlineDhtTest, TheCoreRefreshesTheNodeOnAddressChangesAndTicksItOnlyWhileConnected)
{
    fabric::RawSocket seed(*probe.host.Seam().transport);
    seed.Open(AF_INET, 7001);
    jxq::MainlineDHT::SetBootstrapSettings({fabric::Endpoint("10.250.0.2", 7001)}, {});
    for(int i = 0; i < 3; i++)
        Ask(Voter(fabric::Endpoint("198.51.100.7", 6881)));
    Tick(10);
    ASSERT_TRUE(dht->IsPublicAddressAvailable());
    const size_t seeded = seed.Received().size();

    node.host->Add("10.77.0.1/8");
    node.host->Changed();
    Tick(3);
    EXPECT_FALSE(dht->IsPublicAddressAvailable());
    EXPECT_EQ(seed.Received().size(), seeded);
    f.net.Run(uint32_t(inet::NetworkInterfaces::SETTLE_MS));
    EXPECT_EQ(seed.Received().size(), seeded + 1); // the settled change's refresh

    node.host->v4.clear();
    node.host->v6.clear();
    node.host->Changed();
    f.net.Run(uint32_t(inet::NetworkInterfaces::SETTLE_MS) + 300);
    ASSERT_EQ(node.core->GetConnectionState(), jxq::NETWORK_DISCONNECTED);
    const uint32_t tick = dht->GetTick();
    Tick(50);
    EXPECT_EQ(dht->GetTick(), tick);
}

// Other threads send the find_node query while the ticking thread moves its tick and renews its
// token: every copy is whole, with our identifier, a token the node issued and a tick it had.
TEST_F(MainlineDhtTest, FindSelfQueriesCopiedWhileTheTickMovesAreWhole)
{
    constexpr int SENDERS = 3, COPIES = 2000;
    constexpr uint32_t FIRST_TICK = 1000, TICKS = 400;
    auto token_of = [](const std::string& t) { return uint16_t(uint8_t(t[1]) | uint8_t(t[2]) << 8); };
    std::set<uint16_t> issued = {token_of(FindSelfT())};
    std::vector<std::vector<std::string>> copies(SENDERS);
    std::latch start(SENDERS + 1);
    std::vector<std::thread> senders;
    for(auto& mine : copies)
        senders.emplace_back(
            [&, out = &mine]
            {
                start.arrive_and_wait();
                for(int i = 0; i < COPIES; i++)
                {
                    D::DhtPacket p;
                    dht->CopyFindSelfQuery(p);
                    out->emplace_back(reinterpret_cast<const char*>(p.Data()), p.GetLength());
                }
            });
    start.arrive_and_wait();
    for(uint32_t tick = FIRST_TICK; tick < FIRST_TICK + TICKS; tick++)
    {
        dht->OnTick(tick); // a new token every 100 ticks
        issued.insert(token_of(FindSelfT()));
        if(tick % 20 == 0)
        {
            dht->Awaken(); // and at each awakening
            issued.insert(token_of(FindSelfT()));
        }
    }
    for(auto& t : senders)
        t.join();

    const std::string head = "d1:ad2:id20:" + Wire(dht->GetNodeId()) + "6:target20:" + Wire(dht->GetNodeId());
    for(const auto& mine : copies)
    {
        uint32_t last_stamp = 0;
        for(const std::string& c : mine)
        {
            ASSERT_EQ(c.size(), jxq::DhtMessageCompose::FIND_NODE_SIZE);
            ASSERT_EQ(c.substr(0, head.size()), head);
            P m;
            ASSERT_TRUE(m.ParsePacket(c.data(), uint32_t(c.size()), true));
            ASSERT_EQ(m.y, 'q');
            ASSERT_EQ(m.t_length, jxq::DhtMessageCompose::TRANSACTION_ID_SIZE);
            const std::string t(reinterpret_cast<const char*>(m.t), m.t_length);
            EXPECT_TRUE(issued.count(token_of(t))) << token_of(t);
            const uint32_t stamp =
                uint8_t(t[5]) | uint8_t(t[6]) << 8 | uint8_t(t[7]) << 16 | uint32_t(uint8_t(t[8])) << 24;
            EXPECT_TRUE(stamp >= last_stamp && stamp < FIRST_TICK + TICKS) << stamp;
            last_stamp = stamp;
        }
    }
}

TEST_F(MainlineDhtTest, StateReport)
{
    Populate(20, 1000);
    Tick(10);
    rt::String report;
    dht->GetStateReport(report);
    rt::String_Ref r(report);
    EXPECT_NE(r.FindString("*** DHT Messaging ***"), -1);
    EXPECT_NE(r.FindString(rt::String_Ref(jxq::tos(dht->GetNodeId()))), -1);
    EXPECT_NE(r.FindString("F(20/"), -1);
    EXPECT_NE(r.FindString("*** Primary IPv4 DHT Space ***"), -1);
    EXPECT_NE(r.FindString("Primary IPv6 DHT Space is empty"), -1);
    jxq::NetworkState state;
    node.core->GetState(state);
    EXPECT_TRUE(state.HasDht);
    EXPECT_EQ(state.Dht.counters[D::FIND_NODE_REPLIED], 20u);
}
} // namespace
