// Lookups of identifiers no node holds, ours beside libtorrent's, on real loopback sockets in one
// run: networks of 32 and of 500 of our cores and of as many libtorrent sessions, every node told of
// the same number of seed nodes (one or three; the seeds of those before them). Both sides look up the same
// random identifiers from nodes of the same index (the r-th repetition of either side draws the same
// sequence) and end by the same rule, seen by a callback: libtorrent's traversal ends when the 8 closest
// nodes it knows of that did not time out have answered, and tells so by the alert of an immutable item's get
// (the key absent, so the traversal runs to that end); ours never ends by itself, so its answer callback
// applies the same rule to the lookup's queues (tests/qmx_net/src/dht/lookup_end.h) and the benchmark stops
// it there. Measured: wall time from the call to that end (manual time); "datagrams_per_op", the datagrams
// the looking node sent and received for it (queries out, answers in, counted by each side's own statistics
// 20 ms after the end, so the answers still under way are in); "table", the mean routing table size. Each of
// our cores has one receive thread, as each session has one network thread; our cores tick every 100 ms of
// wall time meanwhile, as in service.
#include "Nubo/core/os/file.h"
#include "qmx_net/src/dht/dht_tx_find_node.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"
#include "tests/qmx_net/src/dht/libtorrent_nodes.h"
#include "tests/qmx_net/src/dht/lookup_end.h"
#include "tests/qmx_net/src/dht/loopback_cores.h"

#include <benchmark/benchmark.h>
#include <libtorrent/session_stats.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr auto IN_FLIGHT = std::chrono::milliseconds(20); // for the answers still under way

struct Lookup
{
    double seconds;
    uint64_t datagrams;
};

class OurNetwork
{
public:
    OurNetwork(uint32_t nodes, uint32_t seeds)
        : _nodes(nodes), _dir(std::filesystem::temp_directory_path() /
                              ("dht_lookup_bench_" + std::to_string(::getpid()) + "_" +
                               std::to_string(nodes) + "_" + std::to_string(seeds)))
    {
        jxq::MainlineDHT::SetBootstrapSettings({}, {});
        std::filesystem::create_directories(_dir);
        _loop.transport.threads = 1;
        // The seeds first, each told of those before it; then the others, told of every seed.
        const std::string file = (_dir / "seeds.nodes").string();
        std::string lines;
        for(uint32_t i = 0; i < nodes; i++)
        {
            jxq::NetworkServiceCore& core =
                _loop.Add(dht_test::Id(9000 + i), (_dir / std::to_string(i)).c_str(),
                          lines.empty() ? nullptr : file.c_str());
            if(i >= seeds)
                continue;
            // Node files refuse 127.0.0.1; the rest of 127/8 reaches the same sockets.
            lines += "127.0.0.2:" + std::to_string(core.GetUdpPort()) + "\r\n";
            os::File::SaveText(file.c_str(), rt::String_Ref(lines));
        }
        // A minute of service: tables filled and refreshed.
        for(int t = 0; t < 600; t++)
            _loop.Tick();
        _stepped = Clock::now();
    }
    ~OurNetwork()
    {
        _loop.cores.clear();
        std::filesystem::remove_all(_dir);
    }
    double MeanTableSize()
    {
        double nodes = 0;
        for(uint32_t i = 0; i < _nodes; i++)
            nodes += Dht(i).GetRoutingTableSize();
        return nodes / _nodes;
    }
    std::optional<Lookup> Find(uint32_t from, const jxq::DhtAddress& target)
    {
        CatchUp();
        const uint64_t before = Datagrams(from);
        dht_test::LookupEnd end;
        const auto start = Clock::now();
        const uint32_t index = Dht(from).StartFindingNode(target, &dht_test::LookupEnd::Callback, &end);
        jxq::DhtTxFindNode* lookup = Dht(from)._FindNodeTxns().Get(index);
        if(!lookup)
            return std::nullopt;
        while(!end.ended.load(std::memory_order_acquire))
        {
            if(Clock::now() - _stepped >= TICK)
            {
                _loop.Step();
                _stepped = Clock::now();
                os::CriticalSection::Holder hold(lookup->lock);
                end.Ended(*lookup); // an end no answer brings: a timeout
            }
            std::this_thread::yield();
        }
        Dht(from).StopFindingNode(index);
        {
            // A receive thread that took the lookup before the stop calls no callback after this.
            os::CriticalSection::Holder hold(lookup->lock);
            lookup->answer_callback = nullptr;
        }
        const double seconds = std::chrono::duration<double>(end.at - start).count();
        std::this_thread::sleep_for(IN_FLIGHT);
        return Lookup{seconds, Datagrams(from) - before};
    }

private:
    static constexpr auto TICK = std::chrono::milliseconds(100);
    const uint32_t _nodes;
    const std::filesystem::path _dir;
    dht_test::LoopbackCores _loop;
    Clock::time_point _stepped;

    // The ticks due since the last one, as a node in service has ticked while the other side ran;
    // at most a second of catching up before a lookup, the rest let go. Not for more than 100
    // cores: 500 on one stepping thread tick far slower than wall time once their tables grow (a
    // tick takes seconds), so those tick during lookups only.
    void CatchUp()
    {
        if(_nodes > 100)
            return;
        const auto until = Clock::now() + std::chrono::seconds(1);
        while(Clock::now() - _stepped >= TICK && Clock::now() < until)
        {
            _loop.Tick();
            _stepped += TICK;
        }
        _stepped = std::max(_stepped, Clock::now() - TICK);
    }

    jxq::MainlineDHT& Dht(uint32_t i) { return *_loop.cores[i]->GetDHT(); }
    uint64_t Datagrams(uint32_t i)
    {
        jxq::NetworkState_DHT s{};
        Dht(i).GetState(s);
        return s.packets_sent + s.packets_received;
    }
};

class LibtorrentNetwork
{
public:
    // Session i is told of session j when j is a seed, and before i when i is a seed too.
    LibtorrentNetwork(uint32_t nodes, uint32_t seeds)
        : _nodes(nodes, lt::alert_category::dht,
                 std::function<bool(uint32_t, uint32_t)>([seeds](uint32_t i, uint32_t j)
                                                         { return j < seeds && (i >= seeds || j < i); }))
    {
        const uint32_t enough = std::min(nodes / 2, 32u);
        if(!_nodes.AwaitTables(enough, std::chrono::seconds(120)))
            std::fprintf(stderr, "libtorrent's tables stayed below %u nodes\n", enough);
    }
    double MeanTableSize()
    {
        double nodes = 0;
        for(uint32_t i = 0; i < _nodes.Size(); i++)
            if(const lt::dht_stats_alert* stats = _nodes.Stats(i))
                nodes += dht_test::LibtorrentNodes::TableSize(*stats);
        return nodes / _nodes.Size();
    }
    std::optional<Lookup> Find(uint32_t from, const jxq::DhtAddress& target)
    {
        lt::session& s = *_nodes.sessions[from];
        const uint64_t before = Datagrams(s);
        const lt::sha1_hash key(reinterpret_cast<const char*>(target.Bytes));
        const auto start = lt::clock_type::now();
        s.dht_get_item(key);
        std::optional<lt::time_point> end;
        std::vector<lt::alert*> alerts;
        for(auto until = Clock::now() + std::chrono::seconds(60); !end && Clock::now() < until;)
        {
            s.wait_for_alert(std::chrono::seconds(1));
            s.pop_alerts(&alerts);
            for(lt::alert* a : alerts)
                if(auto* item = lt::alert_cast<lt::dht_immutable_item_alert>(a); item && item->target == key)
                    end = item->timestamp();
        }
        if(!end)
            return std::nullopt;
        const double seconds = std::chrono::duration<double>(*end - start).count();
        std::this_thread::sleep_for(IN_FLIGHT);
        return Lookup{seconds, Datagrams(s) - before};
    }

private:
    dht_test::LibtorrentNodes _nodes;
    const int _in = lt::find_metric_idx("dht.dht_messages_in");
    const int _out = lt::find_metric_idx("dht.dht_messages_out");

    uint64_t Datagrams(lt::session& s)
    {
        s.post_session_stats();
        std::vector<lt::alert*> alerts;
        for(auto until = Clock::now() + std::chrono::seconds(5); Clock::now() < until;)
        {
            s.wait_for_alert(std::chrono::milliseconds(100));
            s.pop_alerts(&alerts);
            for(lt::alert* a : alerts)
                if(auto* stats = lt::alert_cast<lt::session_stats_alert>(a))
                    return uint64_t(stats->counters()[_in] + stats->counters()[_out]);
        }
        return 0;
    }
};

template <typename NETWORK> NETWORK& Network(uint32_t nodes, uint32_t seeds)
{
    static std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<NETWORK>> networks;
    std::unique_ptr<NETWORK>& net = networks[{nodes, seeds}];
    if(!net)
        net = std::make_unique<NETWORK>(nodes, seeds);
    return *net;
}

// One lookup per iteration from a random node to a random identifier, in a network of range(0)
// nodes with range(1) seeds; the r-th run of a network draws the r-th sequence, on either side.
template <typename NETWORK> void RunLookups(benchmark::State& state)
{
    const uint32_t nodes = uint32_t(state.range(0)), seeds = uint32_t(state.range(1));
    NETWORK& net = Network<NETWORK>(nodes, seeds);
    static std::map<std::pair<uint32_t, uint32_t>, uint32_t> runs;
    std::mt19937 rng(++runs[{nodes, seeds}]);
    uint64_t datagrams = 0;
    for(auto _ : state)
    {
        const uint32_t from = rng() % nodes;
        jxq::DhtAddress target;
        for(uint8_t& b : target.Bytes)
            b = uint8_t(rng());
        const std::optional<Lookup> found = net.Find(from, target);
        if(!found)
        {
            state.SkipWithError("the lookup did not start or did not end");
            return;
        }
        state.SetIterationTime(found->seconds);
        datagrams += found->datagrams;
    }
    state.counters["datagrams_per_op"] =
        benchmark::Counter(double(datagrams), benchmark::Counter::kAvgIterations);
    state.counters["table"] = net.MeanTableSize();
}

// Nodes and seeds: 32 nodes from one seed and from three, 500 from one. Five hundred of our cores on
// one stepping thread do not warm up from three seeds in reasonable time: every node then learns
// of hundreds of others at once, and the tick thread sends each its query for the own identifier.
void LookupSizes(benchmark::internal::Benchmark* b)
{
    b->Args({32, 1})->Args({32, 3})->Args({500, 1})->UseManualTime()->Iterations(40)->Unit(
        benchmark::kMillisecond);
}

void DhtLookup_Quorvel(benchmark::State& state) { RunLookups<OurNetwork>(state); }
BENCHMARK(DhtLookup_Quorvel)->Apply(LookupSizes);

void DhtLookup_Libtorrent(benchmark::State& state) { RunLookups<LibtorrentNetwork>(state); }
BENCHMARK(DhtLookup_Libtorrent)->Apply(LookupSizes);
} // namespace
