// The counted queue against the bare lock-free queue it is built on, with the same block size: each
// round pushes 32 items and takes 32, on one thread and on four sharing one queue (so that takers
// also meet other threads' items).
#include "Nubo/core/ext/async_data_queue.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace
{
constexpr int ROUND = 32;

template <typename QUEUE, typename PUSH> void Rounds(benchmark::State& state, QUEUE& queue, PUSH push)
{
    uint64_t item = 0;
    for(auto _ : state)
    {
        for(int i = 0; i < ROUND; i++)
            push(queue, uint64_t(i));
        for(int i = 0; i < ROUND; i++)
            benchmark::DoNotOptimize(queue.try_dequeue(item));
    }
    state.SetItemsProcessed(state.iterations() * ROUND);
}

void Queue_Quorvel(benchmark::State& state)
{
    static ext::AsyncDataQueue<uint64_t> queue;
    Rounds(state, queue, [](auto& q, uint64_t v) { benchmark::DoNotOptimize(q.Push(v)); });
}

void Queue_ConcurrentQueue(benchmark::State& state)
{
    static moodycamel::ConcurrentQueue<uint64_t, ext::_details::QueueTraits<32>> queue;
    Rounds(state, queue, [](auto& q, uint64_t v) { benchmark::DoNotOptimize(q.enqueue(v)); });
}
} // namespace

BENCHMARK(Queue_Quorvel)->Threads(1)->Threads(4);
BENCHMARK(Queue_ConcurrentQueue)->Threads(1)->Threads(4);
