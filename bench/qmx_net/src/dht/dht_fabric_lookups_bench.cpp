// Find-node lookups per second of processor time in networks of 100 and 500 of our DHT nodes on
// the fabric: one thread, one seed, a stepped clock, links of 10 to 30 ms that lose nothing, so
// the figure is the nodes' own work (the queries, the answers, the tables and the ticks of every
// node meanwhile) and does not wait on a clock. Each node starts from a node file of every 15th
// node and serves for a minute of fabric time before the lookups. An iteration is a wave of 50
// lookups from random nodes to random other nodes' identifiers that the source's table does not
// hold (a held one counts as found at once), all started together and followed until each target
// answered or 30 s of fabric time passed. Reported: "lookups_per_s", lookups per second of the
// process's processor time; "found", the share whose target answered; "datagrams" per lookup,
// all the network sent meanwhile; "table", the mean routing table size.
#include "qmx_net/src/dht/dht_tx_find_node.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "tests/qmx_net/src/dht/dht_fabric.h"
#include "tests/qmx_net/src/dht/dht_swarm_fabric.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace
{
constexpr uint32_t WAVE = 50, STEP_MS = 100, LIMIT_MS = 30000;

class FabricNetwork
{
public:
    explicit FabricNetwork(uint32_t nodes) : _f(500 + nodes, "dht_fabric_lookups_bench")
    {
        _f.net.tracing = false;
        fabric::LinkSettings& links = _f.net.Defaults();
        links.delay_ms = 10, links.jitter_ms = 20;
        std::string seeds;
        for(uint32_t i = 0; i < nodes; i += 15)
        {
            char v4[32];
            std::snprintf(v4, sizeof(v4), "10.%u.%u.1", i / 250, i % 250 + 1); // where Add puts node i
            seeds += dht_test::Line(fabric::Endpoint(v4, dht_test::DHT_PORT));
        }
        const std::string file = _f.File("seeds.nodes", seeds);
        for(uint32_t i = 0; i < nodes; i++)
            _f.Add(dht_test::SpacedId(i, nodes), file);
        _f.net.Run(60000);
    }
    uint32_t Size() const { return uint32_t(_f.nodes.size()); }
    jxq::MainlineDHT& Dht(uint32_t i) { return _f.nodes[i].Dht(); }
    bool Knows(uint32_t from, uint32_t to)
    {
        jxq::_CollectedNode closest[1];
        return Dht(from).GetClosestNodes(Dht(to).GetNodeId(), closest, 1) == 1 &&
               closest[0].id == Dht(to).GetNodeId();
    }
    bool Found(uint32_t from, uint32_t index)
    {
        jxq::DhtTxFindNode* lookup = Dht(from)._FindNodeTxns().Get(index);
        os::CriticalSection::Holder hold(lookup->lock);
        return lookup->IsMature();
    }
    void Run(uint32_t ms) { _f.net.Run(ms); }
    uint64_t Sent()
    {
        uint64_t sent = 0;
        for(uint32_t i = 0; i < Size(); i++)
        {
            jxq::NetworkState_DHT s{};
            Dht(i).GetState(s);
            sent += s.packets_sent;
        }
        return sent;
    }
    double MeanTableSize()
    {
        double nodes = 0;
        for(uint32_t i = 0; i < Size(); i++)
            nodes += Dht(i).GetRoutingTableSize();
        return nodes / Size();
    }

private:
    dht_test::DhtFabric _f;
};

struct Running
{
    uint32_t from, index;
};

// One wave: answers how many of its lookups found their target.
uint32_t Wave(FabricNetwork& net, std::mt19937& rng)
{
    std::vector<Running> open;
    uint32_t found = 0;
    while(open.size() + found < WAVE)
    {
        const uint32_t from = rng() % net.Size(), to = rng() % net.Size();
        if(from == to || net.Knows(from, to))
            continue;
        if(uint32_t index = net.Dht(from).StartFindingNode(net.Dht(to).GetNodeId()))
            open.push_back({from, index});
    }
    for(uint32_t ms = 0; !open.empty() && ms < LIMIT_MS; ms += STEP_MS)
    {
        net.Run(STEP_MS);
        std::erase_if(open,
                      [&](const Running& l)
                      {
                          if(!net.Found(l.from, l.index))
                              return false;
                          net.Dht(l.from).StopFindingNode(l.index);
                          return ++found, true;
                      });
    }
    for(const Running& l : open)
        net.Dht(l.from).StopFindingNode(l.index);
    return found;
}

void FabricLookups_Quorvel(benchmark::State& state)
{
    FabricNetwork net(uint32_t(state.range(0)));
    std::mt19937 rng(1);
    uint64_t found = 0, datagrams = 0;
    for(auto _ : state)
    {
        const uint64_t before = net.Sent();
        found += Wave(net, rng);
        datagrams += net.Sent() - before;
    }
    const double lookups = double(state.iterations()) * WAVE;
    state.counters["lookups_per_s"] = benchmark::Counter(lookups, benchmark::Counter::kIsRate);
    state.counters["found"] = double(found) / lookups;
    state.counters["datagrams"] = double(datagrams) / lookups;
    state.counters["table"] = net.MeanTableSize();
}
} // namespace

// Processor time of the whole process, the rate over it: the fabric's cores run on this thread,
// and no other thread may hide work from the figure.
BENCHMARK(FabricLookups_Quorvel)
    ->Arg(100)
    ->Arg(500)
    ->MeasureProcessCPUTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
