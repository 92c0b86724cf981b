#include "qmx_net/src/dht/mainline_dht.h"

#include "Nubo/core/os/file.h"
#include "qmx_net/src/dht/dht_message_parse.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using namespace std::string_literals;
using dht_test::S;
using dht_test::V4;
using dht_test::V6;
using dht_test::Wire;
using D = jxq::MainlineDHT;
using P = jxq::DhtMessageParse;

struct Datagram
{
    std::string bytes;
    jxq::NetworkAddress to;
    uint32_t flags;
};

// One node on a recording stand-in of the core: what it sends is kept, what it receives the test
// hands it.
class MainlineDhtTest : public ::testing::Test
{
protected:
    std::filesystem::path cache;
    jxq::NetworkServiceCore core;
    std::mutex sent_lock;
    std::vector<Datagram> sent;
    std::unique_ptr<D> dht;

    void SetUp() override
    {
        cache = std::filesystem::temp_directory_path() /
                ("dht_test_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(cache);
        core.cache_path = cache.c_str();
        core.tick = 1000;
        core.on_send = [this](const uint8_t* d, uint32_t n, const jxq::NetworkAddress& to, uint32_t flags)
        {
            std::lock_guard<std::mutex> hold(sent_lock);
            sent.push_back({std::string(reinterpret_cast<const char*>(d), n), to, flags});
            return true;
        };
        jxq::MainlineDHT::SetBootstrapSettings({}, {});
        dht = std::make_unique<D>(&core, dht_test::Id(42), core.desc);
    }
    void TearDown() override
    {
        dht.reset();
        jxq::MainlineDHT::SetBootstrapSettings({}, {});
        std::filesystem::remove_all(cache);
    }

    void Receive(const std::string& bytes, const jxq::NetworkAddress& from, uint32_t flags = 0)
    {
        jxq::PacketRecvContext c;
        c.sender = from;
        c.flags = flags;
        core.receivers['d'](bytes.data(), uint32_t(bytes.size()), c);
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
        jxq::Packet p;
        dht->CopyFindSelfQuery(p);
        return std::string(
            reinterpret_cast<const char*>(p.Data()) + jxq::DhtMessageCompose::FIND_NODE_TRANSACTION_AT, 9);
    }
    P ParseSent(size_t i, bool ipv4 = true)
    {
        P m;
        EXPECT_TRUE(m.ParsePacket(sent.at(i).bytes.data(), uint32_t(sent.at(i).bytes.size()), ipv4));
        return m;
    }
    void Tick(uint32_t n)
    {
        for(uint32_t i = 0; i < n; i++)
            dht->OnTick(core.tick++);
    }
    // Nodes at distinct distances answer the find_node, each with its own identifier.
    void Populate(uint32_t nodes, uint32_t seed, const char* subnet = "10.0.%u.%u")
    {
        for(uint32_t i = 0; i < nodes; i++)
        {
            char ip[32];
            std::snprintf(ip, sizeof(ip), subnet, (i >> 8) & 0xFF, i & 0xFF);
            jxq::DhtAddress id = dht_test::IdAt(dht->GetNodeId(), 160 - i % 16, seed + i);
            Receive(Reply(FindSelfT(), id), V4(ip, 6881));
        }
    }
    void WriteFile(const std::string& name, const std::string& text)
    {
        ASSERT_TRUE(os::File::SaveText((cache / name).c_str(), rt::String_Ref(text)));
    }
};

TEST_F(MainlineDhtTest, FindNodeIsAnsweredFromTheRequestersFamily)
{
    dht->ForceRefresh();
    Populate(12, 100);
    Tick(10); // one update cycle takes the discovered nodes in
    ASSERT_GT(dht->GetRoutingTableSize(), 8u);
    sent.clear();

    const auto target = Wire(dht_test::Id(7));
    Receive(Query("find_node", dht_test::Id(9), "6:target" + S(target)), V4("10.9.0.1", 4000), 0x200);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, V4("10.9.0.1", 4000));
    EXPECT_EQ(sent[0].flags, 0x201u); // masked queries get masked answers
    P m = ParseSent(0);
    EXPECT_EQ(m.y, 'r');
    EXPECT_NE(sent[0].bytes.find("1:t9:xyxyxyxyx"), std::string::npos);
    EXPECT_EQ(m.ip, V4("10.9.0.1", 4000));
    EXPECT_EQ(m.nodes_count, 8u);
    EXPECT_FALSE(m.Has(P::FOUND_NODES6));

    // From an IPv6 requester: the (empty) IPv6 table, as "nodes6".
    Receive(Query("find_node", dht_test::Id(10), "6:target" + S(target)), V6("2001:db8::5", 4000));
    ASSERT_EQ(sent.size(), 2u);
    m = ParseSent(1, false);
    EXPECT_TRUE(m.Has(P::FOUND_NODES6));
    EXPECT_EQ(m.nodes6_count, 0u);
    EXPECT_EQ(dht->GetCounter(D::FIND_NODE_RECEIVED), 2u);

    // get_peers for a hash no swarm of ours holds: answered like find_node for it.
    Receive(Query("get_peers", dht_test::Id(11), "9:info_hash" + S(target)), V4("10.9.0.2", 4000));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(ParseSent(2).nodes_count, 8u);
    EXPECT_EQ(dht->GetCounter(D::GET_PEERS_RECEIVED), 1u);
}

TEST_F(MainlineDhtTest, PingsAndAnnouncements)
{
    Receive(Query("ping", dht_test::Id(9)), V4("10.9.0.1", 4000));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ParseSent(0).ip, V4("10.9.0.1", 4000));
    // A ping with a target is a swarm's, never answered by the node.
    Receive(Query("ping", dht_test::Id(9), "6:target" + S(std::string(20, 't'))), V4("10.9.0.1", 4000));
    Receive(Query("announce_peer", dht_test::Id(9), "9:info_hash" + S(std::string(20, 'h'))),
            V4("10.9.0.1", 4000));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(dht->GetCounter(D::PING_RECEIVED), 2u);
    EXPECT_EQ(dht->GetCounter(D::ANNOUNCE_PEER_RECEIVED), 1u);
    // Our own identifier: dropped without a word.
    Receive(Query("ping", dht->GetNodeId()), V4("10.9.0.1", 4000));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(dht->GetCounter(D::PING_RECEIVED), 2u);
}

TEST_F(MainlineDhtTest, BadDatagramsAreCountedAndDropped)
{
    const auto from = V4("10.9.0.1", 4000);
    const std::string cases[] = {
        "d1:y1:qe",                                                // too short
        Query("ping", dht_test::Id(9)).substr(1),                  // not a dictionary
        "d1:t2:xy1:y1:q1:q4:pinge",                                // a query without "id"
        Query("find_node", dht_test::Id(9)),                       // find_node without a target
        Query("get_peers", dht_test::Id(9)),                       // get_peers without an info hash
        Query("vote", dht_test::Id(9)),                            // unknown query
        Reply("abcd", dht_test::Id(9)),                            // a mainline 4-byte "t" in a reply
        "d1:t2:xy1:y1:x1:ad2:id" + S(std::string(20, 'i')) + "ee", // unknown "y"
    };
    for(const std::string& c : cases)
        Receive(c, from);
    EXPECT_EQ(dht->GetCounter(D::MALFORMED_RECEIVED), std::size(cases));
    Receive("d1:eli201e7:Generice1:t2:xy1:y1:ee", from);
    EXPECT_EQ(dht->GetCounter(D::ERROR_RECEIVED), 1u);
    EXPECT_TRUE(sent.empty());

    // Relayed through a peer: ignored, not even counted.
    jxq::PacketRecvContext outer, inner;
    inner.sender = from;
    inner.outer = &outer;
    const std::string ping = Query("ping", dht_test::Id(9));
    core.receivers['d'](ping.data(), uint32_t(ping.size()), inner);
    EXPECT_TRUE(sent.empty());
    jxq::NetworkState_DHT state{};
    dht->GetState(state);
    EXPECT_EQ(state.packets_received, std::size(cases) + 1);
}

TEST_F(MainlineDhtTest, ThreeVotesMakeThePublicAddressKnown)
{
    dht->ForceRefresh();
    const std::string ip = "2:ip6:" + Wire(V4("198.51.100.7", 6881));
    for(int i = 0; i < 2; i++)
        Receive(Reply(FindSelfT(), dht_test::Id(200 + i), "", ip), V4("10.0.0.1", uint16_t(7000 + i)));
    EXPECT_FALSE(dht->IsPublicAddressAvailable());
    EXPECT_EQ(dht->GetPublicAddress(), V4("198.51.100.7", 6881).v4); // the top vote, not yet trusted
    Receive(Reply(FindSelfT(), dht_test::Id(202), "", ip), V4("10.0.0.1", 7002));
    EXPECT_TRUE(dht->IsPublicAddressAvailable());

    dht->ResetExternalIP();
    EXPECT_FALSE(dht->IsPublicAddressAvailable());
    // A new endpoint overtakes the old one quickly after a reset.
    const std::string moved = "2:ip6:" + Wire(V4("203.0.113.9", 6881));
    for(int i = 0; i < 3; i++)
        Receive(Reply(FindSelfT(), dht_test::Id(300 + i), "", moved), V4("10.0.0.1", uint16_t(8000 + i)));
    EXPECT_TRUE(dht->IsPublicAddressAvailable());
    EXPECT_EQ(dht->GetPublicAddress(), V4("203.0.113.9", 6881).v4);

    // IPv6: a reported global address with a port weighs 301 a vote.
    const std::string ip6 = "2:ip18:" + Wire(V6("2001:db8::77", 6881));
    for(int i = 0; i < 3; i++)
        Receive(Reply(FindSelfT(), dht_test::Id(400 + i), "", ip6), V6("2001:db8::1", uint16_t(9000 + i)));
    EXPECT_TRUE(dht->IsPublicAddressAvailableV6());
    EXPECT_EQ(dht->GetPublicAddressV6(), V6("2001:db8::77", 6881).v6);
}

// Only replies that echo one of the node's last two tokens count; anything else is malformed
// and changes nothing: no vote, no node in the table.
TEST_F(MainlineDhtTest, ForgedRepliesChangeNothing)
{
    dht->ForceRefresh();
    Tick(1); // tick 1000 changes the token
    std::string t = FindSelfT();
    std::string forged = t;
    forged[1] = char(forged[1] ^ 0x5A);
    const std::string ip = "2:ip6:" + Wire(V4("198.51.100.7", 6881));
    for(int i = 0; i < 5; i++)
        Receive(Reply(forged, dht_test::IdAt(dht->GetNodeId(), 150, 500 + i), "", ip),
                V4("10.0.1.1", uint16_t(7000 + i)));
    Tick(10); // an update cycle: nothing queued
    EXPECT_FALSE(dht->IsPublicAddressAvailable());
    EXPECT_EQ(dht->GetRoutingTableSize(), 0u);
    EXPECT_EQ(dht->GetCounter(D::MALFORMED_RECEIVED), 5u);
    EXPECT_EQ(dht->GetCounter(D::FIND_NODE_REPLIED), 0u);

    // The previous token still counts after one change (replies up to 20 s late), not after two.
    const uint32_t next_change = (core.tick / 100 + 1) * 100;
    Tick(next_change - core.tick + 1);
    Receive(Reply(t, dht_test::IdAt(dht->GetNodeId(), 150, 600)), V4("10.0.1.2", 7000));
    EXPECT_EQ(dht->GetCounter(D::FIND_NODE_REPLIED), 1u);
    Tick(100);
    Receive(Reply(t, dht_test::IdAt(dht->GetNodeId(), 150, 601)), V4("10.0.1.3", 7000));
    EXPECT_EQ(dht->GetCounter(D::FIND_NODE_REPLIED), 1u);
    EXPECT_EQ(dht->GetCounter(D::MALFORMED_RECEIVED), 6u);
}

TEST_F(MainlineDhtTest, RepliesStampedInTheFutureAreMalformed)
{
    dht->ForceRefresh();
    Tick(1);
    std::string now = FindSelfT(); // stamped with the current tick: latency 0
    Receive(Reply(now, dht_test::IdAt(dht->GetNodeId(), 150, 1)), V4("10.0.1.1", 7000));
    EXPECT_EQ(dht->GetCounter(D::FIND_NODE_REPLIED), 1u);
    std::string ahead = now;
    ahead[5] = char(uint8_t(ahead[5]) + 1);
    Receive(Reply(ahead, dht_test::IdAt(dht->GetNodeId(), 150, 2)), V4("10.0.1.2", 7000));
    EXPECT_EQ(dht->GetCounter(D::FIND_NODE_REPLIED), 1u);
    EXPECT_EQ(dht->GetCounter(D::MALFORMED_RECEIVED), 1u);
}

TEST_F(MainlineDhtTest, EmptyTableBootstrapsFromTheBuiltInListWithinItsBudget)
{
    jxq::MainlineDHT::SetBootstrapSettings(
        {V4("192.0.2.1", 6881), V4("192.0.2.2", 6881), V4("127.0.0.1", 6881), V4("0.0.0.0", 6881)}, {});
    dht->ForceRefresh();
    EXPECT_EQ(sent.size(), 2u); // loopback and the unspecified address are skipped
    Tick(20 * 30);
    // The refresh's own bootstrap, then one every 2 s while the budget of 10 lasts.
    EXPECT_EQ(sent.size(), 2u * 11);
    for(const Datagram& d : sent)
        EXPECT_EQ(d.bytes.substr(0, 20), "d1:ad2:id20:" + Wire(dht->GetNodeId()).substr(0, 8));
    dht->ForceRefresh(); // restores the budget
    Tick(20 * 30);
    EXPECT_EQ(sent.size(), 2u * 22);
}

TEST_F(MainlineDhtTest, BootstrapSourcesInOrder)
{
    jxq::MainlineDHT::SetBootstrapSettings({V4("192.0.2.1", 6881)}, {});
    std::string ten;
    for(int i = 1; i <= 10; i++)
        ten += "10.1.0." + std::to_string(i) + ":6881\r\n";
    WriteFile("bootstrap.nodes", ten + "[2001:db8::9]:6881\r\n");
    dht->ForceRefresh();
    // Ten lines are not enough to stop there: the built-in list follows.
    EXPECT_EQ(sent.size(), 11u + 1u); // and the file's IPv6 line for the IPv6 table
    sent.clear();

    WriteFile("bootstrap.nodes", ten + "10.1.0.11:6881\r\n");
    WriteFile("given.nodes", "10.2.0.1:6881\r\n");
    dht->bootstrap_file = (cache / "given.nodes").c_str();
    dht->ForceRefresh();
    EXPECT_EQ(sent.size(), 11u); // only the file

    WriteFile("bootstrap.nodes", "10.1.0.1:6881\r\n127.0.0.1:6881\r\n");
    sent.clear();
    dht->ForceRefresh();
    ASSERT_EQ(sent.size(), 3u); // the file (without loopback), the given file, the built-in list
    EXPECT_EQ(sent[0].to, V4("10.1.0.1", 6881));
    EXPECT_EQ(sent[1].to, V4("10.2.0.1", 6881));
    EXPECT_EQ(sent[2].to, V4("192.0.2.1", 6881));
}

TEST_F(MainlineDhtTest, MaturityIsAnnouncedAndTheBootstrapFileKeepsTheOtherFamily)
{
    dht->ForceRefresh();
    const uint32_t events = jxq::_interim_connectivity_events.load();
    Populate(140, 1000);
    Tick(10);
    ASSERT_TRUE(dht->IsMatureIPv4());
    EXPECT_FALSE(dht->IsMatureIPv6());
    EXPECT_EQ(jxq::_interim_connectivity_events.load(), events + 1);

    WriteFile("bootstrap.nodes", "10.200.0.1:6881\r\n[2001:db8::9]:6881\r\n[2001:db8::a]:6881\r\n");
    ASSERT_TRUE(dht->UpdateBootstrapList());
    rt::String text;
    ASSERT_TRUE(os::File::LoadText((cache / "bootstrap.nodes").c_str(), text));
    std::string file(text.Begin(), text.GetLength());
    EXPECT_EQ(file.find("10.200.0.1"), std::string::npos); // IPv4 lines come from the table now
    EXPECT_NE(file.find("[2001:db8::9]:6881\r\n[2001:db8::a]:6881\r\n"), std::string::npos);
    size_t lines = 0;
    for(char c : file)
        lines += c == '\n';
    EXPECT_EQ(lines, dht->GetRoutingTableSize() + 2);

    // Stale in 10 minutes: the table falls back, and that is announced too.
    core.tick += 6100;
    Tick(10);
    EXPECT_FALSE(dht->IsMatureIPv4());
    EXPECT_EQ(jxq::_interim_connectivity_events.load(), events + 2);
}

// The IPv6 bootstrap thread sends through the node that started it: the node's end waits for it.
TEST_F(MainlineDhtTest, IPv6BootstrapThreadEndsBeforeItsNode)
{
    std::vector<std::string> hosts;
    for(int i = 1; i <= 64; i++)
        hosts.push_back("2001:db8::" + std::to_string(i) + ":6881");
    jxq::MainlineDHT::SetBootstrapSettings({}, hosts);
    dht->ForceRefresh();
    dht.reset(); // without the wait the thread would still send through it
    std::lock_guard<std::mutex> hold(sent_lock);
    EXPECT_EQ(sent.size(), hosts.size());
}

TEST_F(MainlineDhtTest, StateReport)
{
    dht->ForceRefresh();
    Populate(20, 1000);
    Tick(10);
    rt::String report;
    dht->GetStateReport(report);
    rt::String_Ref r(report);
    EXPECT_NE(r.FindString("*** DHT Messaging ***"), -1);
    EXPECT_NE(r.FindString(rt::String_Ref(jxq::tos::DhtAddress(dht->GetNodeId()))), -1);
    EXPECT_NE(r.FindString("F(20/"), -1);
    EXPECT_NE(r.FindString("*** Primary IPv4 DHT Space ***"), -1);
    EXPECT_NE(r.FindString("Primary IPv6 DHT Space is empty"), -1);
}
} // namespace
