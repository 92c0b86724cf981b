// Integer and fixed-point texts against std::to_chars, over a spread of magnitudes so that the
// digit count varies from call to call.
#include "Nubo/core/rt/number_format.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
// Draws a digit count first and then a value below that power of ten, so short numbers are as
// common as long ones; a plain random integer would nearly always have close to the maximum
// digits. The fixed seed gives both sides of a comparison the same values.
template <typename T> std::vector<T> Spread()
{
    std::mt19937_64 random(42);
    std::vector<T> values(1024);
    for(auto& v : values)
    {
        // For int, digits10 is 9, so digits runs from 1 to 9. With 3 drawn, limit becomes 1000 and
        // v falls in 0 to 999. The largest limit for unsigned long long is 10^19, which still fits
        // in uint64_t.
        int digits = int(random() % std::numeric_limits<T>::digits10) + 1;
        uint64_t limit = 1;
        for(int i = 0; i < digits; i++)
            limit *= 10;
        v = T(random() % limit);
        // Unsigned types take no sign draw. Negating cannot overflow, because v has at most
        // digits10 digits.
        if constexpr(std::is_signed_v<T>)
            if(random() & 1)
                v = -v;
    }
    return values;
}

std::vector<double> Reals()
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> magnitude(-6, 9);
    std::vector<double> values(1024);
    // The exponent is what is drawn evenly, so sizes spread from a millionth to a billion: 2.5
    // gives about 316.2. Values under 0.005 come out as zero at two decimals.
    for(auto& v : values)
        v = std::pow(10.0, magnitude(random)) * ((random() & 1) ? -1 : 1);
    return values;
}

// Times one formatter over the prepared values. The callers pass a temporary vector, which lives
// until this call returns, so generating it stays outside the timed loop.
template <typename T, typename F> void Run(benchmark::State& state, const std::vector<T>& values, F format)
{
    // Large enough for every text made here: 19 digits for an integer, or a sign, about ten
    // digits, a point and four decimals. The to_chars lambdas rely on this size when they pass b +
    // 64 as the end.
    char buf[64];
    size_t i = 0;
    for(auto _ : state)
    {
        // The mask wraps the index without a division, so values must hold exactly 1024 entries: i
        // = 1024 reads entry 0 again.
        benchmark::DoNotOptimize(format(buf, values[i++ & 1023]));
        // Makes the compiler treat the characters in buf as read, so it cannot skip storing them.
        benchmark::ClobberMemory();
    }
}

void Int32_Quorvel(benchmark::State& state)
{
    Run(state, Spread<int>(), [](char* b, int v) { return rt::_details::string_ops::itoa(v, b); });
}
void Int32_ToChars(benchmark::State& state)
{
    Run(state, Spread<int>(), [](char* b, int v) { return std::to_chars(b, b + 64, v).ptr; });
}
void Int64_Quorvel(benchmark::State& state)
{
    Run(state, Spread<long long>(),
        [](char* b, long long v) { return rt::_details::string_ops::itoa(v, b); });
}
void Int64_ToChars(benchmark::State& state)
{
    Run(state, Spread<long long>(), [](char* b, long long v) { return std::to_chars(b, b + 64, v).ptr; });
}
void UInt64_Quorvel(benchmark::State& state)
{
    Run(state, Spread<unsigned long long>(),
        [](char* b, unsigned long long v) { return rt::tos::S_<1, 21>::__toS(b, v); });
}
void UInt64_ToChars(benchmark::State& state)
{
    Run(state, Spread<unsigned long long>(),
        [](char* b, unsigned long long v) { return std::to_chars(b, b + 64, v).ptr; });
}
void Fixed2_Quorvel(benchmark::State& state)
{
    Run(state, Reals(), [](char* b, double v) { return rt::_details::string_ops::ftoa<double>(v, b, 2); });
}
void Fixed2_ToChars(benchmark::State& state)
{
    // Fixed format with precision 2 writes exactly two decimals, as 3.14 for 3.14159; without a
    // precision to_chars would write the shortest text that reads back to the same value.
    Run(state, Reals(),
        [](char* b, double v) { return std::to_chars(b, b + 64, v, std::chars_format::fixed, 2).ptr; });
}
void Fixed4_Quorvel(benchmark::State& state)
{
    Run(state, Reals(), [](char* b, double v) { return rt::_details::string_ops::ftoa<double>(v, b, 4); });
}
void Fixed4_ToChars(benchmark::State& state)
{
    Run(state, Reals(),
        [](char* b, double v) { return std::to_chars(b, b + 64, v, std::chars_format::fixed, 4).ptr; });
}
} // namespace

BENCHMARK(Int32_Quorvel);
BENCHMARK(Int32_ToChars);
BENCHMARK(Int64_Quorvel);
BENCHMARK(Int64_ToChars);
BENCHMARK(UInt64_Quorvel);
BENCHMARK(UInt64_ToChars);
BENCHMARK(Fixed2_Quorvel);
BENCHMARK(Fixed2_ToChars);
BENCHMARK(Fixed4_Quorvel);
BENCHMARK(Fixed4_ToChars);
