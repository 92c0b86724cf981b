// One lookup of a node by its identifier on real loopback sockets: a network of 32 of our cores
// beside one of 32 libtorrent sessions, in one run, each network bootstrapped from one seed node.
// Ours is a find-node lookup from a random core until the target answers. A target that the
// source's routing table holds counts as found at once, without a datagram: DhtLookup32_Quorvel
// takes only targets outside the table, the case libtorrent's is paired with since its traversal
// never ends early; DhtLookupAnyTarget32_Quorvel takes any. libtorrent has no find-node lookup of
// its own: its get_peers traversal for a random session's node identifier runs from a random
// session until it ends, that is until the closest nodes have answered. Measured: wall time per
// lookup (manual time), the datagrams the whole network sent meanwhile ("datagrams") and the mean
// routing table size ("table"). Our cores tick every 100 ms of wall time meanwhile, as in service.
#include "Nubo/core/os/file.h"
#include "qmx_net/src/dht/dht_tx_find_node.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"
#include "tests/qmx_net/src/dht/libtorrent_nodes.h"
#include "tests/qmx_net/src/dht/loopback_cores.h"

#include <benchmark/benchmark.h>
#include <libtorrent/session_stats.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

namespace
{
constexpr uint32_t NODES = 32;
using Clock = std::chrono::steady_clock;

class OurNetwork
{
public:
    OurNetwork()
    {
        jxq::MainlineDHT::SetBootstrapSettings({}, {});
        std::filesystem::create_directories(_dir);
        _loop.Add(dht_test::Id(9000), (_dir / "0").c_str());
        // Node files refuse 127.0.0.1; the rest of 127/8 reaches the same sockets.
        const std::string seed = "127.0.0.2:" + std::to_string(_loop.cores[0]->GetUdpPort()) + "\r\n";
        const std::string file = (_dir / "seed.nodes").string();
        os::File::SaveText(file.c_str(), rt::String_Ref(seed));
        for(uint32_t i = 1; i < NODES; i++)
            _loop.Add(dht_test::Id(9000 + i), (_dir / std::to_string(i)).c_str(), file.c_str());
        // A minute of service: tables filled and refreshed.
        for(int t = 0; t < 600; t++)
            _loop.Tick();
    }
    ~OurNetwork()
    {
        _loop.cores.clear();
        std::filesystem::remove_all(_dir);
    }
    double MeanTableSize()
    {
        double nodes = 0;
        for(uint32_t i = 0; i < NODES; i++)
            nodes += Dht(i).GetRoutingTableSize();
        return nodes / NODES;
    }
    bool Knows(uint32_t from, uint32_t to)
    {
        jxq::_CollectedNode closest[1];
        return Dht(from).GetClosestNodes(dht_test::Id(9000 + to), closest, 1) == 1 &&
               closest[0].id == dht_test::Id(9000 + to);
    }
    // The wall time of one lookup in seconds; its datagrams added to `datagrams`.
    double Lookup(uint32_t from, uint32_t to, uint64_t& datagrams)
    {
        const uint64_t before = Sent();
        const auto start = Clock::now();
        auto stepped = start;
        const uint32_t index = Dht(from).StartFindingNode(dht_test::Id(9000 + to));
        while(!Found(from, index))
        {
            if(Clock::now() - stepped >= std::chrono::milliseconds(100))
            {
                _loop.Step();
                stepped = Clock::now();
            }
            std::this_thread::yield();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        datagrams += Sent() - before;
        Dht(from).StopFindingNode(index);
        return seconds;
    }

private:
    const std::filesystem::path _dir =
        std::filesystem::temp_directory_path() / ("dht_lookup_bench_" + std::to_string(::getpid()));
    dht_test::LoopbackCores _loop;

    jxq::MainlineDHT& Dht(uint32_t i) { return *_loop.cores[i]->GetDHT(); }
    bool Found(uint32_t from, uint32_t index)
    {
        jxq::DhtTxFindNode* lookup = Dht(from)._FindNodeTxns().Get(index);
        os::CriticalSection::Holder hold(lookup->lock);
        return lookup->IsMature();
    }
    uint64_t Sent()
    {
        uint64_t sent = 0;
        for(auto& c : _loop.cores)
        {
            jxq::NetworkState_DHT s{};
            c->GetDHT()->GetState(s);
            sent += s.packets_sent;
        }
        return sent;
    }
};

class LibtorrentNetwork
{
public:
    LibtorrentNetwork()
    {
        if(!_nodes.AwaitTables(NODES / 2, std::chrono::seconds(60)))
            std::fprintf(stderr, "libtorrent's tables stayed below %u nodes\n", NODES / 2);
        for(uint32_t i = 0; i < NODES; i++)
        {
            const lt::dht_stats_alert* stats = _nodes.Stats(i);
            _ids.push_back(stats ? stats->nid : lt::sha1_hash());
        }
    }
    double MeanTableSize()
    {
        double nodes = 0;
        for(uint32_t i = 0; i < NODES; i++)
            if(const lt::dht_stats_alert* stats = _nodes.Stats(i))
                nodes += dht_test::LibtorrentNodes::TableSize(*stats);
        return nodes / NODES;
    }
    double Lookup(uint32_t from, uint32_t to, uint64_t& datagrams)
    {
        const uint64_t before = Sent();
        const auto start = Clock::now();
        _nodes.sessions[from]->dht_get_peers(_ids[to]);
        // The traversal is listed from the moment it starts: the session handles calls in order.
        while(Running(from, _ids[to]))
            ;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        datagrams += Sent() - before;
        return seconds;
    }

private:
    dht_test::LibtorrentNodes _nodes{NODES, {}, true};
    std::vector<lt::sha1_hash> _ids;
    const int _messages_out = lt::find_metric_idx("dht.dht_messages_out");

    bool Running(uint32_t from, const lt::sha1_hash& target)
    {
        const lt::dht_stats_alert* stats = _nodes.Stats(from);
        if(!stats)
            return false;
        for(const auto& lookup : stats->active_requests)
            if(lookup.target == target)
                return true;
        return false;
    }
    uint64_t Sent()
    {
        for(auto& s : _nodes.sessions)
            s->post_session_stats();
        uint64_t sent = 0;
        std::vector<lt::alert*> alerts;
        for(auto& s : _nodes.sessions)
            for(bool counted = false; !counted;)
            {
                s->wait_for_alert(std::chrono::seconds(1));
                s->pop_alerts(&alerts);
                for(lt::alert* a : alerts)
                    if(auto* stats = lt::alert_cast<lt::session_stats_alert>(a))
                    {
                        sent += uint64_t(stats->counters()[_messages_out]);
                        counted = true;
                    }
            }
        return sent;
    }
};

// Lookups between random pairs of nodes, but for those that `skip` refuses; "table" is the mean
// routing table size.
template <typename NETWORK, typename SKIP> void RunLookups(benchmark::State& state, NETWORK& net, SKIP&& skip)
{
    std::mt19937 rng(1);
    uint64_t datagrams = 0;
    for(auto _ : state)
    {
        uint32_t from = 0, to = 0;
        do
        {
            from = rng() % NODES;
            to = rng() % NODES;
        } while(from == to || skip(from, to));
        state.SetIterationTime(net.Lookup(from, to, datagrams));
    }
    state.counters["datagrams"] = benchmark::Counter(double(datagrams), benchmark::Counter::kAvgIterations);
    state.counters["table"] = net.MeanTableSize();
}

OurNetwork& Ours()
{
    static OurNetwork net;
    return net;
}

void DhtLookup32_Quorvel(benchmark::State& state)
{
    RunLookups(state, Ours(), [](uint32_t from, uint32_t to) { return Ours().Knows(from, to); });
}
BENCHMARK(DhtLookup32_Quorvel)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// Random targets, most of which the source's table holds: what a caller meets on average.
void DhtLookupAnyTarget32_Quorvel(benchmark::State& state)
{
    RunLookups(state, Ours(), [](uint32_t, uint32_t) { return false; });
}
BENCHMARK(DhtLookupAnyTarget32_Quorvel)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

void DhtLookup32_Libtorrent(benchmark::State& state)
{
    static LibtorrentNetwork net;
    RunLookups(state, net, [](uint32_t, uint32_t) { return false; });
}
BENCHMARK(DhtLookup32_Libtorrent)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
} // namespace
