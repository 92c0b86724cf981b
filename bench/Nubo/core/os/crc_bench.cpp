// The table CRCs against the libraries' own: zlib's crc32 and xz's lzma_crc64. Bytes per second is
// the figure to compare.
#include "Nubo/core/os/crc.h"

#include <benchmark/benchmark.h>
#include <lzma.h>
#include <zlib.h>

#include <vector>

namespace
{
const std::vector<uint8_t>& Data()
{
    static std::vector<uint8_t> data = []
    {
        std::vector<uint8_t> d(1 << 20);
        for(size_t i = 0; i < d.size(); i++)
            d[i] = uint8_t(i * 2654435761u >> 24);
        return d;
    }();
    return data;
}

template <typename F> void Run(benchmark::State& state, F crc)
{
    auto& d = Data();
    for(auto _ : state)
        benchmark::DoNotOptimize(crc(d.data(), d.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void Crc32c_Quorvel(benchmark::State& s)
{
    Run(s, [](auto* p, size_t n) { return os::crc32c(p, n, 0); });
}
void Crc64_Quorvel(benchmark::State& s)
{
    Run(s, [](auto* p, size_t n) { return os::crc64(p, n, 0); });
}
void Crc32_Zlib(benchmark::State& s)
{
    Run(s, [](auto* p, size_t n) { return crc32(0, p, uInt(n)); });
}
void Crc64_Lzma(benchmark::State& s)
{
    Run(s, [](auto* p, size_t n) { return lzma_crc64(p, n, 0); });
}
} // namespace

BENCHMARK(Crc32c_Quorvel);
BENCHMARK(Crc32_Zlib);
BENCHMARK(Crc64_Quorvel);
BENCHMARK(Crc64_Lzma);
