// Appending to the adjustable buffer against std::vector, for plain values and for strings.
#include "Nubo/core/rt/buffer.h"
#include "Nubo/core/rt/string.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
void AppendInts_Quorvel(benchmark::State& state)
{
    for(auto _ : state)
    {
        rt::BufferOpBase<rt::_details::BufStgAdjustable<int>> b;
        for(int i = 0; i < state.range(0); i++)
            b.push_back(i);
        benchmark::DoNotOptimize(b.Begin());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void AppendInts_StdVector(benchmark::State& state)
{
    for(auto _ : state)
    {
        std::vector<int> v;
        for(int i = 0; i < state.range(0); i++)
            v.push_back(i);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void AppendStrings_Quorvel(benchmark::State& state)
{
    rt::String_Ref text("peer-address");
    for(auto _ : state)
    {
        rt::BufferOpBase<rt::_details::BufStgAdjustable<rt::String>> b;
        for(int i = 0; i < state.range(0); i++)
            b.push_back(text);
        benchmark::DoNotOptimize(b.Begin());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void AppendStrings_StdVector(benchmark::State& state)
{
    rt::String_Ref text("peer-address");
    for(auto _ : state)
    {
        std::vector<rt::String> v;
        for(int i = 0; i < state.range(0); i++)
            v.emplace_back(text);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
} // namespace

BENCHMARK(AppendInts_Quorvel)->Arg(16)->Arg(4096);
BENCHMARK(AppendInts_StdVector)->Arg(16)->Arg(4096);
BENCHMARK(AppendStrings_Quorvel)->Arg(16)->Arg(4096);
BENCHMARK(AppendStrings_StdVector)->Arg(16)->Arg(4096);
