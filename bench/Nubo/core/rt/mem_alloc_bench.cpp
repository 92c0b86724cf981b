// Guarded blocks against the heap's own allocation and its 32-byte-aligned form.
#include "Nubo/core/rt/mem_alloc.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
// Each size is timed as a separate run. All three are multiples of 32 except 16, which is smaller
// than the alignment asked for.
constexpr int64_t SIZES[] = {16, 256, 4096};

void Alloc_Quorvel(benchmark::State& state)
{
    auto n = uint64_t(state.range(0));
    for(auto _ : state)
    {
        void* p = rt::_details::Malloc32AL(n);
        // Passing the pointer out keeps the pair alive: a compiler may drop an allocation whose
        // result nobody uses.
        benchmark::DoNotOptimize(p);
        rt::_details::Free32AL(p);
    }
}

void Alloc_Malloc(benchmark::State& state)
{
    auto n = size_t(state.range(0));
    for(auto _ : state)
    {
        void* p = std::malloc(n);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

void Alloc_PosixMemalign(benchmark::State& state)
{
    auto n = size_t(state.range(0));
    for(auto _ : state)
    {
        void* p = nullptr;
        // The alignment must be a power of two and a multiple of the pointer size; 32 is both.
        // Failure comes back as a non-zero result, not through errno.
        if(posix_memalign(&p, 32, n))
            state.SkipWithError("posix_memalign failed");
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for(int64_t n : SIZES)
        b->Arg(n);
}
} // namespace

BENCHMARK(Alloc_Quorvel)->Apply(Sizes);
BENCHMARK(Alloc_Malloc)->Apply(Sizes);
BENCHMARK(Alloc_PosixMemalign)->Apply(Sizes);
