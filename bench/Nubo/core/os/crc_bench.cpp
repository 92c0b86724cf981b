// The CRCs against the best code for the same checksum: CRC-32C against a loop of the processor's
// CRC-32C instruction and against RocksDB's crc32c (through its public checksum generator), CRC-64
// against xz's lzma_crc64 (same polynomial; xz inverts at both ends, which costs nothing), and the
// ZIP CRC-32 against zlib's crc32. Bytes per second over 64 bytes, 256 bytes (the size of a tunnel
// packet's checksummed part), 4 KiB and 1 MiB.
#include "Nubo/core/os/crc.h"

#include <benchmark/benchmark.h>
#include <lzma.h>
#include <rocksdb/file_checksum.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
    auto* d = Data().data();
    auto n = size_t(state.range(0));
    for(auto _ : state)
        benchmark::DoNotOptimize(crc(d, n));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void Sizes(benchmark::internal::Benchmark* b) { b->Arg(64)->Arg(256)->Arg(4096)->Arg(1 << 20); }

#if defined(__x86_64__)
// Eight bytes per instruction, one dependent chain: what a direct use of the instruction does.
__attribute__((target("sse4.2"))) uint32_t Crc32cInstruction(const uint8_t* p, size_t n)
{
    uint64_t v = 0xFFFFFFFFu;
    for(; n >= 8; p += 8, n -= 8)
    {
        uint64_t word;
        std::memcpy(&word, p, 8);
        v = _mm_crc32_u64(v, word);
    }
    uint32_t v32 = uint32_t(v);
    for(; n; p++, n--)
        v32 = _mm_crc32_u8(v32, *p);
    return ~v32;
}

void Crc32c_Instruction(benchmark::State& s)
{
    if(!__builtin_cpu_supports("sse4.2"))
        return s.SkipWithError("no CRC-32C instruction");
    Run(s, Crc32cInstruction);
}
BENCHMARK(Crc32c_Instruction)->Apply(Sizes);
#endif

void Crc32c_Quorvel(benchmark::State& s)
{
    Run(s, [](auto* p, size_t n) { return os::crc32c(p, n, 0); });
}
void Crc32c_RocksDB(benchmark::State& s)
{
    auto factory = rocksdb::GetFileChecksumGenCrc32cFactory();
    Run(s,
        [&factory](auto* p, size_t n)
        {
            auto gen = factory->CreateFileChecksumGenerator(rocksdb::FileChecksumGenContext());
            gen->Update(reinterpret_cast<const char*>(p), n);
            gen->Finalize();
            return gen->GetChecksum().size();
        });
}
void Crc64_Quorvel(benchmark::State& s)
{
    Run(s, [](auto* p, size_t n) { return os::crc64(p, n, 0); });
}
void Crc64_Lzma(benchmark::State& s)
{
    Run(s, [](auto* p, size_t n) { return lzma_crc64(p, n, 0); });
}
void Crc32_Quorvel(benchmark::State& s)
{
    Run(s, [](auto* p, size_t n) { return os::crc32(p, n, 0); });
}
void Crc32_Zlib(benchmark::State& s)
{
    Run(s, [](auto* p, size_t n) { return crc32(0, p, uInt(n)); });
}
} // namespace

BENCHMARK(Crc32c_Quorvel)->Apply(Sizes);
BENCHMARK(Crc32c_RocksDB)->Apply(Sizes);
BENCHMARK(Crc64_Quorvel)->Apply(Sizes);
BENCHMARK(Crc64_Lzma)->Apply(Sizes);
BENCHMARK(Crc32_Quorvel)->Apply(Sizes);
BENCHMARK(Crc32_Zlib)->Apply(Sizes);
