// Our DHT node beside libtorrent's on 127.0.0.1: each answers the other's queries, and each ends
// up in the other's routing table. libtorrent runs its DHT only (no LSD, UPnP or NAT-PMP, no
// bootstrap routers); our node's tick is stepped by the test.
#include "qmx_net/src/dht/dht_message_parse.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"
#include "tests/qmx_net/src/dht/libtorrent_nodes.h"
#include "tests/qmx_net/src/dht/loopback_cores.h"

#include <gtest/gtest.h>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/session.hpp>

#include <chrono>
#include <filesystem>
#include <functional>

namespace
{
class LibtorrentInterop : public ::testing::Test
{
protected:
    lt::session session{
        dht_test::DhtOnlyParams("127.0.0.1", lt::alert_category::dht | lt::alert_category::dht_log)};
    std::string cache = std::filesystem::temp_directory_path() / ("dht_lt_" + std::to_string(::getpid()));
    dht_test::LoopbackCores loop;
    jxq::NetworkServiceCore& core = loop.Add(dht_test::Id(77), cache.c_str());
    jxq::MainlineDHT* dht = core.GetDHT();
    uint16_t port = uint16_t(core.GetUdpPort());

    void SetUp() override { ASSERT_NE(session.listen_port(), 0); }
    void TearDown() override { std::filesystem::remove_all(cache); }

    jxq::NetworkAddress Libtorrent() { return dht_test::V4("127.0.0.1", session.listen_port()); }
    lt::udp::endpoint Ours() { return {lt::make_address_v4("127.0.0.1"), port}; }

    // Steps our tick and drains libtorrent's alerts until the condition holds (at most 10 s).
    bool Await(
        const std::function<bool(lt::alert*)>& on_alert,
        const std::function<bool()>& done = [] { return false; })
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while(std::chrono::steady_clock::now() < until)
        {
            loop.Step();
            session.wait_for_alert(std::chrono::milliseconds(20));
            std::vector<lt::alert*> alerts;
            session.pop_alerts(&alerts);
            bool hit = false;
            for(lt::alert* a : alerts)
                hit = on_alert(a) || hit;
            if(hit || done())
                return true;
        }
        return false;
    }
    // A query of libtorrent's to our node and its answer, decoded.
    lt::bdecode_node Ask(lt::entry query, std::vector<char>& storage)
    {
        query["a"]["id"] = std::string(20, 'L');
        lt::bdecode_node answer =
            dht_test::DirectRequest(session, Ours(), query, storage, [&] { loop.Step(); });
        EXPECT_EQ(answer.type(), lt::bdecode_node::dict_t);
        return answer;
    }
};

TEST_F(LibtorrentInterop, LibtorrentAnswersOurPingAndFindNode)
{
    jxq::MainlineDHT::DhtPacket find;
    dht->CopyFindSelfQuery(find);
    ASSERT_TRUE(dht->SendPacket(find, Libtorrent(), 0x1));
    dht->_SendPing(Libtorrent());
    ASSERT_TRUE(Await([](lt::alert*) { return false; },
                      [&]
                      {
                          return dht->GetCounter(jxq::MainlineDHT::FIND_NODE_REPLIED) >= 1 &&
                                 dht->GetCounter(jxq::MainlineDHT::PING_REPLIED) >= 1;
                      }));
    // Its node enters our table at the next update.
    ASSERT_TRUE(Await([](lt::alert*) { return false; }, [&] { return dht->GetRoutingTableSize() == 1; }));
    jxq::_CollectedNode n[1];
    ASSERT_EQ(dht->GetClosestNodes(dht->GetNodeId(), n, 1), 1u);
    EXPECT_EQ(n[0].address, Libtorrent());
    EXPECT_GE(n[0].latency, 0);
    EXPECT_EQ(dht->GetCounter(jxq::MainlineDHT::MALFORMED_RECEIVED), 0u);
}

TEST_F(LibtorrentInterop, WeAnswerLibtorrentsQueries)
{
    std::vector<char> storage;
    lt::entry ping;
    ping["q"] = "ping";
    lt::bdecode_node r = Ask(ping, storage);
    ASSERT_EQ(r.dict_find_string_value("y"), "r");
    const std::string id(reinterpret_cast<const char*>(dht->GetNodeId().Bytes), 20);
    EXPECT_EQ(r.dict_find_dict("r").dict_find_string_value("id"), id);
    EXPECT_EQ(r.dict_find_string_value("ip").size(), 6u);

    // find_node, and get_peers for a swarm we have not joined: both answered with nodes.
    for(auto [q, key] : {std::pair{"find_node", "target"}, std::pair{"get_peers", "info_hash"}})
    {
        lt::entry e;
        e["q"] = q;
        e["a"][key] = std::string(20, 'T');
        r = Ask(e, storage);
        ASSERT_EQ(r.dict_find_string_value("y"), "r") << q;
        EXPECT_TRUE(r.dict_find_dict("r").dict_find_string("nodes")) << q;
    }
    EXPECT_EQ(dht->GetCounter(jxq::MainlineDHT::PING_RECEIVED), 1u);
    EXPECT_EQ(dht->GetCounter(jxq::MainlineDHT::FIND_NODE_RECEIVED), 1u);
    EXPECT_EQ(dht->GetCounter(jxq::MainlineDHT::GET_PEERS_RECEIVED), 1u);
}

TEST_F(LibtorrentInterop, LibtorrentKeepsUsInItsTable)
{
    session.add_dht_node({"127.0.0.1", port});
    lt::sha1_hash its_id;
    // Its ping to us names it: its node identifier is what dht_live_nodes asks for.
    ASSERT_TRUE(Await(
        [&](lt::alert* a)
        {
            auto* p = lt::alert_cast<lt::dht_pkt_alert>(a);
            if(!p || p->direction != lt::dht_pkt_alert::outgoing)
                return false;
            lt::error_code ec;
            lt::bdecode_node n = lt::bdecode(p->pkt_buf(), ec);
            if(ec || n.type() != lt::bdecode_node::dict_t || n.dict_find_string_value("y") != "q")
                return false;
            auto id = n.dict_find_dict("a").dict_find_string_value("id");
            if(id.size() != 20)
                return false;
            std::memcpy(its_id.data(), id.data(), 20);
            return true;
        }));
    bool listed = false;
    ASSERT_TRUE(Await(
        [&](lt::alert* a)
        {
            if(auto* live = lt::alert_cast<lt::dht_live_nodes_alert>(a))
                for(const auto& [id, ep] : live->nodes())
                    listed = listed ||
                             (ep.port() == port && std::memcmp(id.data(), dht->GetNodeId().Bytes, 20) == 0);
            return listed;
        },
        [&]
        {
            session.dht_live_nodes(its_id); // asked again until we are listed
            return false;
        }));
}
} // namespace
