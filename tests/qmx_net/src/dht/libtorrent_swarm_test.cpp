// Swarm members of ours beside libtorrent's DHT on real loopback sockets. The members announce
// themselves to libtorrent's nodes with the write tokens those hand out; the nodes store them and
// name them to libtorrent's own lookups and to a node of ours that only connects to the swarm.
// Our nodes store no announcements. libtorrent runs in real time on its own threads; our cores'
// tick is stepped by the test, each step after the datagrams in flight have been handled.
#include "Nubo/core/os/file.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"
#include "tests/qmx_net/src/dht/join_swarm_records.h"
#include "tests/qmx_net/src/dht/libtorrent_nodes.h"
#include "tests/qmx_net/src/dht/loopback_cores.h"

#include <gtest/gtest.h>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/entry.hpp>

#include <cstring>
#include <filesystem>
#include <functional>
#include <unordered_set>

namespace
{
using Endpoints = std::unordered_set<jxq::NetworkAddress>;

constexpr uint32_t LIBTORRENT = 8, MEMBERS = 6, SIZE = 6, CONNECTING = MEMBERS;
// The most ticks any wait takes; a wait ends as soon as its condition holds.
constexpr uint32_t TICKS = 600;
constexpr lt::alert_category_t ALERTS = lt::alert_category::dht | lt::alert_category::dht_operation;

lt::sha1_hash Hash(const jxq::DhtAddress& a) { return lt::sha1_hash(reinterpret_cast<const char*>(a.Bytes)); }

lt::entry GetPeers(const jxq::DhtAddress& info_hash)
{
    lt::entry e;
    e["q"] = "get_peers";
    e["a"]["id"] = std::string(20, 'L');
    e["a"]["info_hash"] = dht_test::Wire(info_hash);
    return e;
}

// The IPv4 peers of a get_peers answer's "values".
Endpoints Values(const lt::bdecode_node& r)
{
    Endpoints peers;
    const lt::bdecode_node values = r.dict_find_list("values");
    for(int i = 0; values && i < values.list_size(); i++)
    {
        const auto v = values.list_string_value_at(i);
        if(v.size() != 6)
            continue;
        jxq::NetworkAddress a;
        jxq::IPv4 ip;
        std::memcpy(&ip.IP, v.data(), 4);
        std::memcpy(&ip.Port, v.data() + 4, 2);
        a.SetIPv4(ip);
        peers.insert(a);
    }
    return peers;
}

class LibtorrentSwarm : public ::testing::Test
{
protected:
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("dht_lt_swarm_" + std::to_string(::getpid()));
    std::unique_ptr<dht_test::LibtorrentNodes> lt;
    dht_test::LoopbackCores loop;
    // Next to libtorrent node 0's identifier, so that node is the closest to the swarm and every
    // announcement and every discovery reaches it. Our cores share 32 bits with it and more with
    // each other: node 0 is alone in its bucket of their tables, which cannot crowd it out.
    jxq::DhtAddress swarm;
    std::vector<uint32_t> joined;
    std::function<void(uint32_t, lt::alert*)> on_alert = [](uint32_t, lt::alert*) {};

    void SetUp() override
    {
        if(!dht_test::CanBind(dht_test::LibtorrentNodes::Ip(LIBTORRENT - 1).c_str()))
            GTEST_SKIP()
                << "loopback addresses 127.0.0.x cannot be bound here; the libtorrent nodes need them";
        jxq::MainlineDHT::SetBootstrapSettings({}, {});
        std::filesystem::create_directories(dir);
        lt = std::make_unique<dht_test::LibtorrentNodes>(LIBTORRENT, ALERTS);
        ASSERT_TRUE(lt->AwaitTables(LIBTORRENT - 1, std::chrono::seconds(30)))
            << "libtorrent's nodes never met";
        const lt::dht_stats_alert* stats = lt->Stats(0);
        ASSERT_TRUE(stats);
        std::memcpy(swarm.Bytes, stats->nid.data(), 20);
        swarm.Bytes[19] ^= 1;

        const std::string file = (dir / "libtorrent.nodes").string();
        ASSERT_TRUE(os::File::SaveText(file.c_str(), rt::String_Ref(lt->NodeFile())));
        for(uint32_t i = 0; i <= CONNECTING; i++)
            loop.Add(dht_test::IdAt(swarm, 128, 5000 + i), (dir / std::to_string(i)).c_str(), file.c_str(),
                     jxq::NETSVC_DHT | jxq::NETSVC_HOB);
        ASSERT_TRUE(Until(
            [&]
            {
                for(uint32_t i = 0; i <= CONNECTING; i++)
                    if(!Ready(i))
                        return false;
                return true;
            },
            TICKS))
            << Readiness();
    }
    void TearDown() override
    {
        loop.cores.clear();
        lt.reset();
        std::filesystem::remove_all(dir);
    }

    jxq::MainlineDHT& Dht(uint32_t i) { return *loop.cores[i]->GetDHT(); }
    // Core i knows its public endpoint, and libtorrent node 0 as the closest to the swarm.
    bool Ready(uint32_t i)
    {
        jxq::_CollectedNode closest[1];
        return Dht(i).IsPublicAddressAvailable() && Dht(i).GetClosestNodes(swarm, closest, 1) == 1 &&
               closest[0].address == lt->Endpoint(0);
    }
    std::string Readiness()
    {
        std::string text = "cores not ready (public endpoint voted, table size):";
        for(uint32_t i = 0; i <= CONNECTING; i++)
            if(!Ready(i))
                text += " " + std::to_string(i) + " (" + std::to_string(Dht(i).IsPublicAddressAvailable()) +
                        ", " + std::to_string(Dht(i).GetRoutingTableSize()) + ")";
        return text;
    }
    jxq::NetworkAddress Ours(uint32_t i)
    {
        return dht_test::V4("127.0.0.1", uint16_t(loop.cores[i]->GetUdpPort()));
    }
    lt::udp::endpoint OursUdp(uint32_t i)
    {
        return {lt::make_address_v4("127.0.0.1"), uint16_t(loop.cores[i]->GetUdpPort())};
    }
    Endpoints Members()
    {
        Endpoints m;
        for(uint32_t i = 0; i < MEMBERS; i++)
            m.insert(Ours(i));
        return m;
    }
    // Steps our cores a tick at a time, libtorrent's alerts handed to on_alert, until done holds;
    // false when it still does not after the given number of ticks.
    template <typename DONE> bool Until(DONE&& done, uint32_t ticks)
    {
        for(uint32_t t = 0; t < ticks; t++)
        {
            if(done())
                return true;
            loop.Tick();
            lt->Drain(on_alert);
        }
        return done();
    }
    // The answer of `to` to a get_peers that libtorrent session s sends it.
    lt::bdecode_node Ask(uint32_t s, const lt::udp::endpoint& to, const jxq::DhtAddress& info_hash,
                         std::vector<char>& storage)
    {
        lt::bdecode_node answer =
            dht_test::DirectRequest(*lt->sessions[s], to, GetPeers(info_hash), storage, [&] { loop.Step(); });
        EXPECT_EQ(answer.type(), lt::bdecode_node::dict_t) << "no answer from " << to;
        return answer;
    }
    // Every member announced and had its announcement answered, and libtorrent node 0 stores them
    // all.
    void JoinAndAnnounce()
    {
        for(uint32_t i = 0; i < MEMBERS; i++)
            joined.push_back(Dht(i).StartJoinSwarm(swarm, SIZE));
        for(uint32_t j : joined)
            ASSERT_NE(j, 0u);
        ASSERT_TRUE(Until(
            [&]
            {
                for(uint32_t i = 0; i < MEMBERS; i++)
                    if(!Dht(i).GetCounter(jxq::MainlineDHT::ANNOUNCE_PEER_REPLIED))
                        return false;
                return true;
            },
            TICKS))
            << "not every member's announcement was answered";
        std::vector<char> storage;
        ASSERT_TRUE(Until(
            [&]
            { return Values(Ask(1, lt->UdpEndpoint(0), swarm, storage).dict_find_dict("r")) == Members(); },
            TICKS))
            << "libtorrent node 0 never stored every member";
    }
    bool Records(uint32_t member, const jxq::NetworkAddress& a)
    {
        return dht_test::Records(*Dht(member)._JoinSwarmTxns().Get(joined[member]), a);
    }
};

TEST_F(LibtorrentSwarm, LibtorrentsNodesStoreTheMembersAnnouncementsAndItsLookupsFindThem)
{
    JoinAndAnnounce();
    const Endpoints members = Members();
    // Node 0, the closest, stores every member; any node, asked directly, names members only.
    std::vector<char> storage;
    for(uint32_t n = 1; n < LIBTORRENT; n++)
        for(const auto& peer : Values(Ask(0, lt->UdpEndpoint(n), swarm, storage).dict_find_dict("r")))
            EXPECT_TRUE(members.count(peer)) << "libtorrent node " << n << " stores a stranger";

    // libtorrent's own lookup of the swarm.
    Endpoints found;
    on_alert = [&](uint32_t, lt::alert* a)
    {
        if(auto* reply = lt::alert_cast<lt::dht_get_peers_reply_alert>(a))
            for(const auto& peer : reply->peers())
                found.insert(dht_test::ToNetworkAddress(peer));
    };
    lt->sessions[LIBTORRENT - 1]->dht_get_peers(Hash(swarm));
    EXPECT_TRUE(Until([&] { return found == members; }, TICKS))
        << found.size() << " of " << MEMBERS << " found";

    for(uint32_t i = 0; i < MEMBERS; i++)
    {
        // No announcement with a stale or foreign token: libtorrent answered each without an error.
        EXPECT_GE(Dht(i).GetCounter(jxq::MainlineDHT::ANNOUNCE_PEER_SENT), 1u);
        EXPECT_EQ(Dht(i).GetCounter(jxq::MainlineDHT::ERROR_RECEIVED), 0u) << "member " << i;
        EXPECT_EQ(Dht(i).GetCounter(jxq::MainlineDHT::MALFORMED_RECEIVED), 0u) << "member " << i;
    }
}

TEST_F(LibtorrentSwarm, OurNodesStoreNoAnnouncementsWhereLibtorrentsDo)
{
    // libtorrent announces a torrent of its own, next to its node 0 as the swarm is; its lookup
    // reaches our cores too.
    jxq::DhtAddress torrent = swarm;
    torrent.Bytes[19] ^= 2;
    lt->sessions[1]->dht_announce(Hash(torrent), 6881);
    const jxq::NetworkAddress announcer = dht_test::V4(dht_test::LibtorrentNodes::Ip(1).c_str(), 6881);
    std::vector<char> storage;
    ASSERT_TRUE(Until(
        [&]
        {
            const lt::bdecode_node r = Ask(2, lt->UdpEndpoint(0), torrent, storage);
            return Values(r.dict_find_dict("r")).count(announcer) == 1;
        },
        TICKS))
        << "libtorrent node 0 never stored the announcement";

    uint64_t asked = 0;
    for(uint32_t i = 0; i <= CONNECTING; i++)
    {
        asked += Dht(i).GetCounter(jxq::MainlineDHT::GET_PEERS_RECEIVED);
        // Our answer hands out no token to announce with, and names no peer.
        const lt::bdecode_node r = Ask(2, OursUdp(i), torrent, storage).dict_find_dict("r");
        EXPECT_TRUE(r.dict_find_string("nodes")) << "core " << i;
        EXPECT_FALSE(r.dict_find_string("token")) << "core " << i;
        EXPECT_FALSE(r.dict_find_list("values")) << "core " << i;
        EXPECT_EQ(Dht(i).GetCounter(jxq::MainlineDHT::ANNOUNCE_PEER_RECEIVED), 0u) << "core " << i;
    }
    EXPECT_GT(asked, 0u) << "libtorrent's lookup never reached our cores";
}

TEST_F(LibtorrentSwarm, AConnectingNodeReachesTheMembersThroughLibtorrentsValues)
{
    JoinAndAnnounce();
    const Endpoints members = Members();
    // What libtorrent's nodes answer the connecting node, read off their outgoing datagrams.
    Endpoints handed;
    const jxq::NetworkAddress connecting = Ours(CONNECTING);
    on_alert = [&](uint32_t, lt::alert* a)
    {
        auto* p = lt::alert_cast<lt::dht_pkt_alert>(a);
        if(!p || p->direction != lt::dht_pkt_alert::outgoing ||
           dht_test::ToNetworkAddress(p->node) != connecting)
            return;
        lt::error_code ec;
        const lt::bdecode_node n = lt::bdecode(p->pkt_buf(), ec);
        if(!ec && n.type() == lt::bdecode_node::dict_t && n.dict_find_string_value("y") == "r")
            for(const auto& peer : Values(n.dict_find_dict("r")))
                handed.insert(peer);
    };
    lt::settings_pack logging;
    logging.set_int(lt::settings_pack::alert_mask, ALERTS | lt::alert_category::dht_log);
    for(auto& s : lt->sessions)
        s->apply_settings(logging);

    const uint32_t index = Dht(CONNECTING).StartConnSwarm(swarm, SIZE);
    ASSERT_NE(index, 0u);
    ASSERT_TRUE(Until([&] { return Dht(CONNECTING).IsConnSwarmMature(index); }, TICKS))
        << "the connecting node never turned mature";
    EXPECT_EQ(handed, members) << "libtorrent's values named " << handed.size() << " of " << MEMBERS
                               << " members";
    const jxq::DhtSwarmPeerList& peers = Dht(CONNECTING).GetConnSwarmPeers(index);
    EXPECT_GT(peers.forward_count, SIZE / 2);
    for(uint32_t p = 0; p < peers.Count(); p++)
        EXPECT_TRUE(members.count(peers.Peers()[p]));
    for(uint32_t i = 0; i < MEMBERS; i++)
        EXPECT_FALSE(Records(i, connecting)) << "member " << i << " records the connecting node";
}
} // namespace
