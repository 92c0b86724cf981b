// Substring search against memmem, over text where the pattern's first byte is frequent.
#include "Nubo/core/rt/string.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace
{
// Builds a text whose only match starts exactly at offset size, so a search must pass over all the
// filler. Each 46-byte filler line holds "Content-" twice, giving near matches that fail only at
// the ninth character.
std::string Haystack(size_t size)
{
    std::string text;
    while(text.size() < size)
        text += "Content-Type: text/plain; Content-Length: 42\r\n";
    // Cuts the overshoot: for 64, two lines make 92 bytes, trimmed to 64 before the match is
    // added.
    text.resize(size);
    return text + "Content-Range: bytes";
}

const char kPattern[] = "Content-Range";

void FindString_Quorvel(benchmark::State& state)
{
    std::string text = Haystack(size_t(state.range(0)));
    rt::String_Ref view(text);
    for(auto _ : state)
        benchmark::DoNotOptimize(view.FindString(kPattern));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void FindString_Memmem(benchmark::State& state)
{
    std::string text = Haystack(size_t(state.range(0)));
    // kPattern is an array, so sizeof counts its terminator; taking off one leaves the 13
    // characters to find.
    for(auto _ : state)
        benchmark::DoNotOptimize(memmem(text.data(), text.size(), kPattern, sizeof(kPattern) - 1));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
} // namespace

BENCHMARK(FindString_Quorvel)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(FindString_Memmem)->Arg(64)->Arg(4096)->Arg(65536);
