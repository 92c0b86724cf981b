// The pooled allocator against the heap and std::pmr::unsynchronized_pool_resource, on one thread
// and on eight, each thread with an allocator of its own (neither pool takes a lock). Each round
// takes 64 blocks of mixed sizes from 16 bytes to 4 kB, as texts and buffers come, and gives them
// back in the order taken.
#include "Nubo/core/rt/pooled_alloc.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory_resource>

namespace
{
constexpr int BLOCKS = 64;
constexpr uint32_t SIZES[] = {24, 64, 200, 512, 1500, 4000, 40, 100};

uint32_t SizeOf(int i) { return SIZES[i % (sizeof(SIZES) / sizeof(SIZES[0]))]; }

template <typename TAKE, typename GIVE> void Rounds(benchmark::State& state, TAKE take, GIVE give)
{
    void* blocks[BLOCKS];
    for(auto _ : state)
    {
        for(int i = 0; i < BLOCKS; i++)
            blocks[i] = take(SizeOf(i));
        benchmark::DoNotOptimize(blocks);
        for(int i = 0; i < BLOCKS; i++)
            give(blocks[i], SizeOf(i));
    }
    state.SetItemsProcessed(state.iterations() * BLOCKS);
}

void PooledAlloc_Quorvel(benchmark::State& state)
{
    // Orders 4 (16 bytes) to 12 (4 kB), banks kept until asked to compact.
    rt::PooledAllocator pool(12, 4, rt::PooledAllocator::COMPACT_ON_REQUEST, 0);
    Rounds(
        state, [&pool](uint32_t size) { return pool.Allocate(size); },
        [&pool](void* p, uint32_t) { pool._Free(p); });
}

void PooledAlloc_Malloc(benchmark::State& state)
{
    Rounds(
        state, [](uint32_t size) { return std::malloc(size); }, [](void* p, uint32_t) { std::free(p); });
}

void PooledAlloc_PmrUnsynchronizedPool(benchmark::State& state)
{
    std::pmr::unsynchronized_pool_resource pool;
    Rounds(
        state, [&pool](uint32_t size) { return pool.allocate(size); },
        [&pool](void* p, uint32_t size) { pool.deallocate(p, size); });
}
} // namespace

BENCHMARK(PooledAlloc_Quorvel)->Threads(1)->Threads(8);
BENCHMARK(PooledAlloc_Malloc)->Threads(1)->Threads(8);
BENCHMARK(PooledAlloc_PmrUnsynchronizedPool)->Threads(1)->Threads(8);
