// Number parsing against std::from_chars.
#include "Nubo/core/rt/string.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <string>

namespace
{
// Sixteen digits, three fewer than the largest long long, so parsing never meets overflow.
const std::string kInteger = "9223372036854775";
const std::string kDouble = "12345.678901";

void ParseInteger_Quorvel(benchmark::State& state)
{
    rt::String_Ref text(kInteger);
    long long v = 0;
    // The comma keeps both guards in one loop body: the first holds on to what the call returns,
    // the second to the parsed number in v.
    for(auto _ : state)
        benchmark::DoNotOptimize(text.ToNumber(v)), benchmark::DoNotOptimize(v);
}

void ParseInteger_FromChars(benchmark::State& state)
{
    long long v = 0;
    // from_chars reads up to an explicit end and needs no terminator.
    for(auto _ : state)
        benchmark::DoNotOptimize(std::from_chars(kInteger.data(), kInteger.data() + kInteger.size(), v)),
            benchmark::DoNotOptimize(v);
}

void ParseDouble_Quorvel(benchmark::State& state)
{
    rt::String_Ref text(kDouble);
    double v = 0;
    for(auto _ : state)
        benchmark::DoNotOptimize(text.ToNumber(v)), benchmark::DoNotOptimize(v);
}

void ParseDouble_FromChars(benchmark::State& state)
{
    double v = 0;
    // The default format accepts both fixed and exponent notation, and the locale plays no part.
    for(auto _ : state)
        benchmark::DoNotOptimize(std::from_chars(kDouble.data(), kDouble.data() + kDouble.size(), v)),
            benchmark::DoNotOptimize(v);
}
} // namespace

BENCHMARK(ParseInteger_Quorvel);
BENCHMARK(ParseInteger_FromChars);
BENCHMARK(ParseDouble_Quorvel);
BENCHMARK(ParseDouble_FromChars);
