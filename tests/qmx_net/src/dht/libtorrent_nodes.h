#pragma once
// libtorrent sessions that run their DHT only (no LSD, UPnP or NAT-PMP, no bootstrap routers, no
// disk), for the tests and benchmarks that put our DHT beside libtorrent's on loopback. Several
// sessions each take an address of their own in 127/8 and learn of each other directly.
#include "qmx_net/src/net_address.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/disabled_disk_io.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace dht_test
{
// Whether a UDP socket can bind the IPv4 address here (a namespace's loopback may be down).
inline bool CanBind(const char* ip)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if(s < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a.sin_addr);
    const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(s);
    return bound;
}

// Every node of ours reaches libtorrent from 127.0.0.1, so its per-address limits are lifted,
// and loopback counts as the ordinary internet.
inline lt::settings_pack DhtOnly(const std::string& ip, lt::alert_category_t alerts)
{
    lt::settings_pack p;
    p.set_bool(lt::settings_pack::enable_dht, true);
    p.set_bool(lt::settings_pack::enable_lsd, false);
    p.set_bool(lt::settings_pack::enable_upnp, false);
    p.set_bool(lt::settings_pack::enable_natpmp, false);
    p.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
    p.set_str(lt::settings_pack::listen_interfaces, ip + ":0");
    p.set_bool(lt::settings_pack::dht_restrict_routing_ips, false);
    p.set_bool(lt::settings_pack::dht_restrict_search_ips, false);
    p.set_bool(lt::settings_pack::dht_ignore_dark_internet, false);
    p.set_bool(lt::settings_pack::dht_prefer_verified_node_ids, false);
    p.set_int(lt::settings_pack::dht_block_ratelimit, 1 << 20);
    p.set_int(lt::settings_pack::dht_upload_rate_limit, 1 << 30);
    p.set_int(lt::settings_pack::alert_mask, alerts);
    return p;
}

inline lt::session_params DhtOnlyParams(const std::string& ip, lt::alert_category_t alerts)
{
    lt::session_params params(DhtOnly(ip, alerts));
    params.disk_io_constructor = lt::disabled_disk_io_constructor;
    return params;
}

inline jxq::NetworkAddress ToNetworkAddress(const lt::udp::endpoint& e)
{
    return V4(e.address().to_string().c_str(), e.port());
}

inline jxq::NetworkAddress ToNetworkAddress(const lt::tcp::endpoint& e)
{
    return V4(e.address().to_string().c_str(), e.port());
}

// The answer to a query that session s sends to `to`, decoded into `storage`; a default node when
// none came within 10 s. `step` runs between the polls (our nodes' tick); other alerts of the
// session are dropped.
inline lt::bdecode_node DirectRequest(lt::session& s, const lt::udp::endpoint& to, const lt::entry& query,
                                      std::vector<char>& storage, const std::function<void()>& step)
{
    s.dht_direct_request(to, query);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<lt::alert*> alerts;
    while(std::chrono::steady_clock::now() < until)
    {
        step();
        s.wait_for_alert(std::chrono::milliseconds(20));
        s.pop_alerts(&alerts);
        for(lt::alert* a : alerts)
            if(auto* r = lt::alert_cast<lt::dht_direct_response_alert>(a))
            {
                lt::bdecode_node n = r->response();
                lt::bdecode_node answer;
                if(n.type() != lt::bdecode_node::dict_t)
                    return answer;
                storage.assign(n.data_section().begin(), n.data_section().end());
                lt::error_code ec;
                lt::bdecode(storage.data(), storage.data() + storage.size(), answer, ec);
                return answer;
            }
    }
    return {};
}

// n sessions on 127.0.0.2 and on (Ip), each told of every other, or with seed_only of session 0 alone
// (which is told of every other), or session i of session j where told(i, j).
class LibtorrentNodes
{
public:
    std::vector<std::unique_ptr<lt::session>> sessions;

    LibtorrentNodes(uint32_t n, lt::alert_category_t alerts, bool seed_only = false)
        : LibtorrentNodes(n, alerts,
                          [seed_only](uint32_t i, uint32_t j) { return !seed_only || i == 0 || j == 0; })
    {
    }
    LibtorrentNodes(uint32_t n, lt::alert_category_t alerts,
                    const std::function<bool(uint32_t, uint32_t)>& told)
    {
        for(uint32_t i = 0; i < n; i++)
            sessions.push_back(std::make_unique<lt::session>(DhtOnlyParams(Ip(i), alerts)));
        for(uint32_t i = 0; i < n; i++)
            for(uint32_t j = 0; j < n; j++)
                if(i != j && told(i, j))
                    sessions[i]->add_dht_node({Ip(j), sessions[j]->listen_port()});
    }
    // All stop at once; each session alone would wait for its own shutdown in turn.
    ~LibtorrentNodes()
    {
        std::vector<lt::session_proxy> stopping;
        for(auto& s : sessions)
            stopping.push_back(s->abort());
        sessions.clear();
    }
    // 127.0.0.2 on, past 127.0.0.255 into 127.0.1.0 and so on.
    static std::string Ip(uint32_t i)
    {
        return "127.0." + std::to_string((i + 2) / 256) + "." + std::to_string((i + 2) % 256);
    }
    uint32_t Size() const { return uint32_t(sessions.size()); }
    lt::udp::endpoint UdpEndpoint(uint32_t i) const
    {
        return {lt::make_address_v4(Ip(i)), sessions[i]->listen_port()};
    }
    jxq::NetworkAddress Endpoint(uint32_t i) const { return ToNetworkAddress(UdpEndpoint(i)); }
    // A node file naming every session.
    std::string NodeFile() const
    {
        std::string lines;
        for(uint32_t i = 0; i < Size(); i++)
            lines += Ip(i) + ":" + std::to_string(sessions[i]->listen_port()) + "\r\n";
        return lines;
    }
    // Hands every waiting alert of every session to `each` (session, alert).
    void Drain(const std::function<void(uint32_t, lt::alert*)>& each)
    {
        std::vector<lt::alert*> alerts;
        for(uint32_t i = 0; i < Size(); i++)
        {
            sessions[i]->pop_alerts(&alerts);
            for(lt::alert* a : alerts)
                each(i, a);
        }
    }
    // The DHT state of session i, asked for and awaited (at most 5 s); null when it did not come.
    // Other alerts waiting meanwhile are dropped; this one lives until the session's next pop.
    const lt::dht_stats_alert* Stats(uint32_t i)
    {
        sessions[i]->post_dht_stats();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::vector<lt::alert*> alerts;
        while(std::chrono::steady_clock::now() < until)
        {
            sessions[i]->wait_for_alert(std::chrono::milliseconds(100));
            sessions[i]->pop_alerts(&alerts);
            for(lt::alert* a : alerts)
                if(auto* stats = lt::alert_cast<lt::dht_stats_alert>(a))
                    return stats;
        }
        return nullptr;
    }
    static uint32_t TableSize(const lt::dht_stats_alert& stats)
    {
        uint32_t nodes = 0;
        for(const auto& bucket : stats.routing_table)
            nodes += uint32_t(bucket.num_nodes);
        return nodes;
    }
    // Waits (at most the given time) until every session's table holds at least `nodes` nodes.
    bool AwaitTables(uint32_t nodes, std::chrono::seconds within)
    {
        const auto until = std::chrono::steady_clock::now() + within;
        for(uint32_t i = 0; i < Size(); i++)
            for(;;)
            {
                const lt::dht_stats_alert* stats = Stats(i);
                if(stats && TableSize(*stats) >= nodes)
                    break;
                if(std::chrono::steady_clock::now() >= until)
                    return false;
            }
        return true;
    }
};
} // namespace dht_test
