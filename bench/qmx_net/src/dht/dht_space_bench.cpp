// The routing table's update cycle with a full queue of 10240 discovered nodes (a tick is 100 ms;
// the aim is under 1 ms), and its closest-node query against the same nodes in a Kademlia table's
// buckets, and against std::partial_sort of them by XOR distance, which is what a table without
// buckets or a sorted index has to do.
#include "qmx_net/src/dht/dht_space.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <bit>
#include <memory>
#include <random>
#include <vector>

namespace
{
struct Quiet : jxq::DhtSpaceHost
{
    jxq::DhtAddress id;
    uint32_t tick = 100000;
    const jxq::DhtAddress& GetNodeId() const override { return id; }
    uint32_t GetTick() const override { return tick; }
    void _SendPing(const jxq::NetworkAddress&) override {}
    void _SendFindSelf(const jxq::NetworkAddress&) override {}
};

jxq::dht_node_discovered RandomItem(std::mt19937& rng, const jxq::DhtAddress& own, uint32_t tick)
{
    jxq::dht_node_discovered item{};
    // Distances spread like a real network's: each step closer holds half as many nodes.
    uint32_t shared = std::min<uint32_t>(std::countr_zero(uint32_t(rng()) | 1u << 30), 30);
    item.id.RandomFromSeed(rng());
    for(uint32_t bit = 0; bit <= shared; bit++)
    {
        uint8_t mask = uint8_t(0x80 >> (bit % 8));
        uint8_t want = bit < shared ? own.Bytes[bit / 8] : uint8_t(~own.Bytes[bit / 8]);
        item.id.Bytes[bit / 8] = uint8_t((item.id.Bytes[bit / 8] & ~mask) | (want & mask));
    }
    item.address.SetIPv4(jxq::IPv4{uint32_t(rng()), uint16_t(rng())});
    item.distance = -1;
    item.latency = int32_t(rng() % 5) - 1;
    item.tick = tick;
    item.is_new = rng() % 4 != 0;
    return item;
}

struct Setup
{
    Quiet host;
    std::unique_ptr<jxq::DhtSpace> table = std::make_unique<jxq::DhtSpace>();
    std::mt19937 rng{42};

    Setup()
    {
        host.id.RandomFromSeed(7);
        for(int round = 0; round < 3; round++)
        {
            jxq::DhtDiscoveredQueue queue;
            Fill(queue, 4000);
            Cycle(queue);
        }
    }
    void Fill(jxq::DhtDiscoveredQueue& queue, uint32_t n)
    {
        for(uint32_t i = 0; i < n; i++)
            queue.Push(RandomItem(rng, host.id, host.tick));
    }
    void Cycle(jxq::DhtDiscoveredQueue& queue)
    {
        auto next = std::make_unique<jxq::DhtSpace>();
        next->Rebuild(*table, host);
        next->DiscoverNewNodes(host, queue, host.tick);
        next->FinalizeUpdate(host.tick, host.id);
        table = std::move(next);
    }
};

void BM_UpdateCycleWith10240Queued(benchmark::State& state)
{
    Setup s;
    jxq::DhtDiscoveredQueue queue;
    for(auto _ : state)
    {
        state.PauseTiming();
        s.Fill(queue, jxq::DhtDiscoveredQueue::LIMIT);
        state.ResumeTiming();
        s.Cycle(queue);
    }
    state.counters["nodes"] = s.table->GetSize();
}
BENCHMARK(BM_UpdateCycleWith10240Queued)->Unit(benchmark::kMicrosecond);

const Setup& Table()
{
    static const Setup s;
    return s;
}

std::vector<jxq::DhtAddress> Targets()
{
    std::vector<jxq::DhtAddress> t(256);
    for(uint32_t i = 0; i < t.size(); i++)
        t[i].RandomFromSeed(1000 + i);
    return t;
}

void GetClosestNodes_Quorvel(benchmark::State& state)
{
    const jxq::DhtSpace& table = *Table().table;
    const auto targets = Targets();
    jxq::_CollectedNode out[8];
    size_t i = 0;
    for(auto _ : state)
    {
        uint32_t n = table.GetClosestNodes(targets[i++ & 255], Table().host.tick, out, 8);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.counters["nodes"] = table.GetSize();
}
BENCHMARK(GetClosestNodes_Quorvel);

// The same answer from a flat list of the table's fresh nodes: XOR distances, partial sort.
void GetClosestNodes_PartialSort(benchmark::State& state)
{
    const jxq::DhtSpace& table = *Table().table;
    std::vector<jxq::DhtNodeBase> nodes;
    for(uint32_t i = 0; i < table.GetSize(); i++)
        nodes.push_back(table.NodeAt(i));
    const auto targets = Targets();
    struct Keyed
    {
        jxq::DhtAddress distance;
        const jxq::DhtNodeBase* node;
    };
    std::vector<Keyed> keyed(nodes.size());
    jxq::_CollectedNode out[8];
    size_t t = 0;
    for(auto _ : state)
    {
        const jxq::DhtAddress& target = targets[t++ & 255];
        size_t n = 0;
        for(const auto& node : nodes)
        {
            if(!jxq::DhtSpace::IsFresh(node, Table().host.tick))
                continue;
            Keyed& k = keyed[n++];
            for(uint32_t b = 0; b < 20; b++)
                k.distance.Bytes[b] = node.id.Bytes[b] ^ target.Bytes[b];
            k.node = &node;
        }
        size_t m = std::min<size_t>(8, n);
        std::partial_sort(keyed.begin(), keyed.begin() + m, keyed.begin() + n,
                          [](const Keyed& a, const Keyed& b) { return a.distance < b.distance; });
        for(size_t j = 0; j < m; j++)
            out[j] = {keyed[j].node->address, keyed[j].node->id, 0, keyed[j].node->latency};
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.counters["nodes"] = double(nodes.size());
}
BENCHMARK(GetClosestNodes_PartialSort);

// The same fresh nodes in a Kademlia routing table's shape: a bucket per length of the prefix a
// node shares with our identifier. A query takes the target's bucket (the nodes nearest it), then
// the deeper buckets (all as far as the target's first bit that differs from ours), then the
// shallower ones outward, each wholly farther than the one before, until 8 are in hand; those are
// sorted by distance to the target.
class BucketedTable
{
public:
    BucketedTable(const jxq::DhtSpace& table, const jxq::DhtAddress& own, uint32_t tick) : _own(own)
    {
        for(uint32_t i = 0; i < table.GetSize(); i++)
            if(const auto& node = table.NodeAt(i); jxq::DhtSpace::IsFresh(node, tick))
                _buckets[SharedBits(node.id, own)].push_back(node);
    }
    uint32_t GetClosestNodes(const jxq::DhtAddress& target, jxq::_CollectedNode* out, uint32_t wanted)
    {
        _candidates.clear();
        const uint32_t at = SharedBits(target, _own);
        _Take(at);
        // The deeper buckets lie at one distance's first bit and are taken together.
        for(uint32_t deeper = at + 1; deeper <= BITS && _candidates.size() < wanted;)
            for(; deeper <= BITS; deeper++)
                _Take(deeper);
        for(uint32_t shallower = at; shallower-- > 0 && _candidates.size() < wanted;)
            _Take(shallower);
        for(Keyed& k : _candidates)
            for(uint32_t b = 0; b < jxq::DhtAddress::LEN; b++)
                k.distance.Bytes[b] = k.node->id.Bytes[b] ^ target.Bytes[b];
        size_t n = std::min<size_t>(wanted, _candidates.size());
        std::partial_sort(_candidates.begin(), _candidates.begin() + n, _candidates.end(),
                          [](const Keyed& a, const Keyed& b) { return a.distance < b.distance; });
        for(size_t j = 0; j < n; j++)
            out[j] = {_candidates[j].node->address, _candidates[j].node->id, 0, _candidates[j].node->latency};
        return uint32_t(n);
    }

private:
    static constexpr uint32_t BITS = 8 * jxq::DhtAddress::LEN;
    struct Keyed
    {
        jxq::DhtAddress distance;
        const jxq::DhtNodeBase* node;
    };
    static uint32_t SharedBits(const jxq::DhtAddress& a, const jxq::DhtAddress& b)
    {
        for(uint32_t i = 0; i < jxq::DhtAddress::LEN; i++)
            if(uint8_t x = a.Bytes[i] ^ b.Bytes[i])
                return 8 * i + uint32_t(std::countl_zero(x));
        return BITS;
    }
    void _Take(uint32_t bucket)
    {
        for(const jxq::DhtNodeBase& node : _buckets[bucket])
            _candidates.push_back({{}, &node});
    }

    jxq::DhtAddress _own;
    std::vector<jxq::DhtNodeBase> _buckets[BITS + 1];
    std::vector<Keyed> _candidates;
};

void GetClosestNodes_Buckets(benchmark::State& state)
{
    BucketedTable table(*Table().table, Table().host.id, Table().host.tick);
    const auto targets = Targets();
    jxq::_CollectedNode out[8], ours[8];
    // Ours ranks by shared prefix length alone, so the two may pick other nodes at one length.
    for(const jxq::DhtAddress& target : targets)
    {
        auto lengths = [&](const jxq::_CollectedNode* nodes, uint32_t n)
        {
            std::vector<uint32_t> shared;
            for(uint32_t i = 0; i < n; i++)
                shared.push_back(jxq::DhtAddress::Match(nodes[i].id, target));
            std::sort(shared.begin(), shared.end());
            return shared;
        };
        if(lengths(out, table.GetClosestNodes(target, out, 8)) !=
           lengths(ours, Table().table->GetClosestNodes(target, Table().host.tick, ours, 8)))
            return state.SkipWithError("the buckets answered nodes at other distances than the table");
    }
    size_t t = 0;
    for(auto _ : state)
    {
        uint32_t n = table.GetClosestNodes(targets[t++ & 255], out, 8);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.counters["nodes"] = Table().table->GetSize();
}
BENCHMARK(GetClosestNodes_Buckets);
} // namespace
