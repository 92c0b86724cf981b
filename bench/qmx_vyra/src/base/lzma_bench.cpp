// LZMA blocks of 64 KiB of record-like text, encoded and decoded by our wrapper over the LZMA SDK
// and by liblzma's raw LZMA1 at the same settings (level 9, 512 KiB dictionary). liblzma writes an
// end code, which our blocks leave out; both decoders are told the output length.
#include "qmx_vyra/src/base/lzma.h"

#include "tests/qmx_vyra/support/liblzma_reference.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace
{
using vyra_testing::LiblzmaDecode;
using vyra_testing::LiblzmaEncode;

const std::string& Data()
{
    static const std::string data = []
    {
        std::mt19937 gen(7);
        std::string s;
        while(s.size() < 65536)
            s += "{\"id\":" + std::to_string(gen() % 100000) + ",\"name\":\"user" +
                 std::to_string(gen() % 977) + "\",\"seen\":" + std::to_string(1700000000 + gen() % 1000000) +
                 "}\n";
        s.resize(65536);
        return s;
    }();
    return data;
}

void LzmaEncode_Quorvel(benchmark::State& state)
{
    std::string block;
    for(auto _ : state)
        benchmark::DoNotOptimize(osn::lzma::encode_with_length(Data().data(), Data().size(), block));
    state.SetBytesProcessed(int64_t(state.iterations() * Data().size()));
}

void LzmaEncode_Liblzma(benchmark::State& state)
{
    std::string out(Data().size() + 1024, '\0');
    for(auto _ : state)
        benchmark::DoNotOptimize(LiblzmaEncode(Data(), out));
    state.SetBytesProcessed(int64_t(state.iterations() * Data().size()));
}

void LzmaDecode_Quorvel(benchmark::State& state)
{
    std::string block, out;
    osn::lzma::encode_with_length(Data().data(), Data().size(), block);
    for(auto _ : state)
        benchmark::DoNotOptimize(osn::lzma::decode_with_length(block.data(), block.size(), out));
    if(out != Data())
        state.SkipWithError("decoded data differs");
    state.SetBytesProcessed(int64_t(state.iterations() * Data().size()));
}

void LzmaDecode_Liblzma(benchmark::State& state)
{
    std::string stream(Data().size() + 1024, '\0'), out(Data().size(), '\0');
    size_t size = LiblzmaEncode(Data(), stream);
    for(auto _ : state)
        benchmark::DoNotOptimize(LiblzmaDecode(stream, size, out));
    if(out != Data())
        state.SkipWithError("decoded data differs");
    state.SetBytesProcessed(int64_t(state.iterations() * Data().size()));
}
} // namespace

BENCHMARK(LzmaEncode_Quorvel);
BENCHMARK(LzmaEncode_Liblzma);
BENCHMARK(LzmaDecode_Quorvel);
BENCHMARK(LzmaDecode_Liblzma);
