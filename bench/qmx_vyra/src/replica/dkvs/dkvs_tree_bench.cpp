// The sync tree over 10^6 keys: recording a key's checksum (UpdateLeaf, which also keeps every
// node's XOR on the path) beside inserting the 32-byte key with its checksum into a Judy array
// (JudyHS), and reading the leaf node that holds a key (GetNodeData on its path) beside looking
// the key up in that array.
#include "qmx_vyra/src/replica/dkvs/dkvs_tree.h"

#include <Judy.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr uint32_t KEYS = 1000000;

const std::vector<osn::DkvsKey>& Keys()
{
    static const std::vector<osn::DkvsKey> keys = []
    {
        std::mt19937_64 rng(42);
        std::vector<osn::DkvsKey> made(KEYS);
        for(osn::DkvsKey& k : made)
            for(uint8_t& b : k.Bytes)
                b = uint8_t(rng());
        return made;
    }();
    return keys;
}

// The key with its checksum in the array's word.
void JudyInsert(Pvoid_t& judy, const osn::DkvsKey& key, uint32_t crc)
{
    PPvoid_t value = JudyHSIns(&judy, const_cast<uint8_t*>(key.Bytes), 32, PJE0);
    *static_cast<Word_t*>(static_cast<void*>(value)) = crc;
}

// One pass inserts every key; items are keys.
void UpdateLeaf_Quorvel(benchmark::State& state)
{
    const auto& keys = Keys();
    for(auto _ : state)
    {
        state.PauseTiming();
        auto tree = std::make_unique<osn::DKVSTree>();
        state.ResumeTiming();
        for(uint32_t i = 0; i < KEYS; i++)
            tree->UpdateLeaf(keys[i], i * 2654435761u);
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * KEYS);
}

void UpdateLeaf_Judy(benchmark::State& state)
{
    const auto& keys = Keys();
    for(auto _ : state)
    {
        Pvoid_t judy = nullptr;
        for(uint32_t i = 0; i < KEYS; i++)
            JudyInsert(judy, keys[i], i * 2654435761u);
        state.PauseTiming();
        JudyHSFreeArray(&judy, PJE0);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * KEYS);
}

void GetNodeData_Quorvel(benchmark::State& state)
{
    const auto& keys = Keys();
    static osn::DKVSTree* tree = [&]
    {
        auto* made = new osn::DKVSTree;
        for(uint32_t i = 0; i < KEYS; i++)
            made->UpdateLeaf(keys[i], i);
        return made;
    }();
    // The depth of each key's leaf (2 or 3 for random keys), found beforehand: a key's path is
    // its own bytes.
    static const std::vector<uint8_t> depths = [&]
    {
        std::vector<uint8_t> found(KEYS);
        osn::DKVSTree::NodeData data;
        std::vector<osn::DkvsKey> held;
        for(uint32_t i = 0; i < KEYS; i++)
            for(found[i] = 0; tree->GetNodeData(keys[i].Bytes, found[i], data, held) && held.empty();)
                found[i]++;
        return found;
    }();
    osn::DKVSTree::NodeData data;
    std::vector<osn::DkvsKey> held;
    uint32_t i = 0;
    for(auto _ : state)
    {
        const uint32_t at = i++ % KEYS;
        benchmark::DoNotOptimize(tree->GetNodeData(keys[at].Bytes, depths[at], data, held));
        benchmark::DoNotOptimize(data.crc);
    }
    state.SetItemsProcessed(state.iterations());
}

void GetNodeData_Judy(benchmark::State& state)
{
    const auto& keys = Keys();
    static Pvoid_t judy = [&]
    {
        Pvoid_t made = nullptr;
        for(uint32_t i = 0; i < KEYS; i++)
            JudyInsert(made, keys[i], i);
        return made;
    }();
    uint32_t i = 0;
    for(auto _ : state)
    {
        PPvoid_t value = JudyHSGet(judy, const_cast<uint8_t*>(keys[i++ % KEYS].Bytes), 32);
        benchmark::DoNotOptimize(value ? *static_cast<Word_t*>(static_cast<void*>(value)) : 0);
    }
    state.SetItemsProcessed(state.iterations());
}
} // namespace

BENCHMARK(UpdateLeaf_Quorvel)->Unit(benchmark::kMillisecond);
BENCHMARK(UpdateLeaf_Judy)->Unit(benchmark::kMillisecond);
BENCHMARK(GetNodeData_Quorvel);
BENCHMARK(GetNodeData_Judy);
