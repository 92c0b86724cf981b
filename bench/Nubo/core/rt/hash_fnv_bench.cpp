// The word-wise FNV-1a of the hash functors against std::hash and XXH3, both called in the library
// and inlined (XXH_INLINE_ALL), which is how it is fastest on small keys.
#include "Nubo/core/rt/hash_fnv.h"

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <string>
#include <string_view>

namespace
{
std::string Key(int64_t size) { return std::string(size_t(size), 'k') + "\x01"; }

void Hash_Quorvel(benchmark::State& state)
{
    std::string key = Key(state.range(0));
    for(auto _ : state)
        benchmark::DoNotOptimize(rt::HashFnv1aWords(key.data(), key.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(key.size()));
}

void Hash_StdHash(benchmark::State& state)
{
    std::string key = Key(state.range(0));
    std::hash<std::string_view> hash;
    for(auto _ : state)
        benchmark::DoNotOptimize(hash(std::string_view(key)));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(key.size()));
}

template <typename HASH> void RunXxh3(benchmark::State& state, HASH hash)
{
    std::string key = Key(state.range(0));
    for(auto _ : state)
        benchmark::DoNotOptimize(hash(key.data(), key.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(key.size()));
}

void Hash_Xxh3(benchmark::State& state)
{
    RunXxh3(state, [](const void* p, size_t n) { return XXH3_64bits(p, n); });
}
} // namespace

// From here on XXH3_64bits names the header's inline copy, which the compiler can fold into the
// caller; above, it is the library's.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace
{
void Hash_Xxh3Inline(benchmark::State& state)
{
    RunXxh3(state, [](const void* p, size_t n) { return XXH3_64bits(p, n); });
}
} // namespace

BENCHMARK(Hash_Quorvel)->Arg(11)->Arg(31)->Arg(255)->Arg(4095);
BENCHMARK(Hash_StdHash)->Arg(11)->Arg(31)->Arg(255)->Arg(4095);
BENCHMARK(Hash_Xxh3)->Arg(11)->Arg(31)->Arg(255)->Arg(4095);
BENCHMARK(Hash_Xxh3Inline)->Arg(11)->Arg(31)->Arg(255)->Arg(4095);
