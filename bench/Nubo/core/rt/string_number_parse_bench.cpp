// Number parsing against std::from_chars.
#include "Nubo/core/rt/string.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <string>

namespace
{
const std::string kInteger = "9223372036854775";
const std::string kDouble = "12345.678901";

void BM_ToNumberInteger(benchmark::State& state)
{
    rt::String_Ref text(kInteger);
    long long v = 0;
    for(auto _ : state)
        benchmark::DoNotOptimize(text.ToNumber(v)), benchmark::DoNotOptimize(v);
}

void BM_FromCharsInteger(benchmark::State& state)
{
    long long v = 0;
    for(auto _ : state)
        benchmark::DoNotOptimize(std::from_chars(kInteger.data(), kInteger.data() + kInteger.size(), v)),
            benchmark::DoNotOptimize(v);
}

void BM_ToNumberDouble(benchmark::State& state)
{
    rt::String_Ref text(kDouble);
    double v = 0;
    for(auto _ : state)
        benchmark::DoNotOptimize(text.ToNumber(v)), benchmark::DoNotOptimize(v);
}

void BM_FromCharsDouble(benchmark::State& state)
{
    double v = 0;
    for(auto _ : state)
        benchmark::DoNotOptimize(std::from_chars(kDouble.data(), kDouble.data() + kDouble.size(), v)),
            benchmark::DoNotOptimize(v);
}
} // namespace

BENCHMARK(BM_ToNumberInteger);
BENCHMARK(BM_FromCharsInteger);
BENCHMARK(BM_ToNumberDouble);
BENCHMARK(BM_FromCharsDouble);
