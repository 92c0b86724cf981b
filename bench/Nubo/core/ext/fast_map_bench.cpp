// ext::fast_map against std::unordered_map and absl::flat_hash_map: lookups of stored keys in
// random order, and inserts of fresh keys into an empty map, for integer and 32-byte keys. The
// bare dense table that fast_map is built on, with the same hash, is a third insert peer: it shows
// what the table's own layout costs (it grows at half full and fills every new bucket with the
// empty key), apart from what fast_map adds.
#include "Nubo/core/ext/fast_map.h"

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <unordered_map>
#include <vector>

namespace
{
using Key32 = std::array<unsigned char, 32>;
using Fix32 = rt::_details::hash_compare_fix<Key32>;

template <typename K> std::vector<K> RandomKeys(size_t n);
template <> std::vector<uint64_t> RandomKeys(size_t n)
{
    std::mt19937_64 rng(1);
    std::vector<uint64_t> keys(n);
    for(auto& k : keys)
        k = rng() >> 2; // clear of the reserved keys
    return keys;
}
template <> std::vector<Key32> RandomKeys(size_t n)
{
    std::mt19937_64 rng(2);
    std::vector<Key32> keys(n);
    for(auto& k : keys)
        for(auto& b : k)
            b = uint8_t(rng() & 0x3F);
    return keys;
}

template <typename MAP, typename K> void Lookup(benchmark::State& state)
{
    auto keys = RandomKeys<K>(size_t(state.range(0)));
    MAP map;
    for(size_t i = 0; i < keys.size(); i++)
        map[keys[i]] = int(i);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(3));
    size_t i = 0;
    for(auto _ : state)
    {
        benchmark::DoNotOptimize(map.find(keys[i])->second);
        if(++i == keys.size())
            i = 0;
    }
}

template <typename MAP, typename K> void Insert(benchmark::State& state)
{
    auto keys = RandomKeys<K>(size_t(state.range(0)));
    for(auto _ : state)
    {
        MAP map;
        for(size_t i = 0; i < keys.size(); i++)
            map.insert({keys[i], int(i)});
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// The dense table as it comes, given the same reserved keys as fast_map.
template <typename K, typename H> struct BareDense : google::dense_hash_map<K, int, H>
{
    BareDense()
    {
        this->set_empty_key(ext::key_traits<K>::empty_key());
        this->set_deleted_key(ext::key_traits<K>::deleted_key());
    }
};

using FastU64 = ext::fast_map<uint64_t, int>;
using StdU64 = std::unordered_map<uint64_t, int>;
using AbslU64 = absl::flat_hash_map<uint64_t, int>;
using FastK32 = ext::fast_map<Key32, int, Fix32>;
using StdK32 = std::unordered_map<Key32, int, Fix32>;
using AbslK32 = absl::flat_hash_map<Key32, int>;
using DenseU64 = BareDense<uint64_t, std::hash<uint64_t>>;
using DenseK32 = BareDense<Key32, Fix32>;
} // namespace

BENCHMARK(Lookup<FastU64, uint64_t>)->Name("LookupU64_Quorvel")->Arg(1000)->Arg(100000);
BENCHMARK(Lookup<StdU64, uint64_t>)->Name("LookupU64_StdUnorderedMap")->Arg(1000)->Arg(100000);
BENCHMARK(Lookup<AbslU64, uint64_t>)->Name("LookupU64_AbslFlatHashMap")->Arg(1000)->Arg(100000);
BENCHMARK(Lookup<FastK32, Key32>)->Name("LookupK32_Quorvel")->Arg(1000)->Arg(100000);
BENCHMARK(Lookup<StdK32, Key32>)->Name("LookupK32_StdUnorderedMap")->Arg(1000)->Arg(100000);
BENCHMARK(Lookup<AbslK32, Key32>)->Name("LookupK32_AbslFlatHashMap")->Arg(1000)->Arg(100000);
BENCHMARK(Insert<FastU64, uint64_t>)->Name("InsertU64_Quorvel")->Arg(1000)->Arg(100000);
BENCHMARK(Insert<StdU64, uint64_t>)->Name("InsertU64_StdUnorderedMap")->Arg(1000)->Arg(100000);
BENCHMARK(Insert<AbslU64, uint64_t>)->Name("InsertU64_AbslFlatHashMap")->Arg(1000)->Arg(100000);
BENCHMARK(Insert<DenseU64, uint64_t>)->Name("InsertU64_BareDenseHashMap")->Arg(1000)->Arg(100000);
BENCHMARK(Insert<FastK32, Key32>)->Name("InsertK32_Quorvel")->Arg(1000)->Arg(100000);
BENCHMARK(Insert<StdK32, Key32>)->Name("InsertK32_StdUnorderedMap")->Arg(1000)->Arg(100000);
BENCHMARK(Insert<AbslK32, Key32>)->Name("InsertK32_AbslFlatHashMap")->Arg(1000)->Arg(100000);
BENCHMARK(Insert<DenseK32, Key32>)->Name("InsertK32_BareDenseHashMap")->Arg(1000)->Arg(100000);
