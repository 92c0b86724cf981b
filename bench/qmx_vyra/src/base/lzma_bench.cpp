// LZMA blocks of 64 KiB of record-like text, encoded and decoded by our wrapper over the LZMA SDK
// and by liblzma's raw LZMA1 at the same settings (level 9, 512 KiB dictionary). liblzma writes an
// end code, which our blocks leave out; both decoders are told the output length.
#include "qmx_vyra/src/base/lzma.h"

#include <benchmark/benchmark.h>
#include <lzma.h>

#include <random>
#include <string>

namespace
{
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

lzma_options_lzma Options()
{
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 9);
    opt.dict_size = 0x80000;
    return opt;
}

// liblzma's raw stream of data into out (capacity out.size()); its size, 0 on failure.
size_t LiblzmaEncode(const std::string& data, std::string& out)
{
    lzma_options_lzma opt = Options();
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    if(lzma_raw_encoder(&strm, filters) != LZMA_OK)
        return 0;
    strm.next_in = reinterpret_cast<const uint8_t*>(data.data());
    strm.avail_in = data.size();
    strm.next_out = reinterpret_cast<uint8_t*>(out.data());
    strm.avail_out = out.size();
    lzma_ret r = lzma_code(&strm, LZMA_FINISH);
    size_t size = r == LZMA_STREAM_END ? strm.total_out : 0;
    lzma_end(&strm);
    return size;
}

bool LiblzmaDecode(const std::string& stream, size_t stream_size, std::string& out)
{
    lzma_options_lzma opt = Options();
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    if(lzma_raw_decoder(&strm, filters) != LZMA_OK)
        return false;
    strm.next_in = reinterpret_cast<const uint8_t*>(stream.data());
    strm.avail_in = stream_size;
    strm.next_out = reinterpret_cast<uint8_t*>(out.data());
    strm.avail_out = out.size();
    lzma_ret r = lzma_code(&strm, LZMA_RUN);
    bool ok = (r == LZMA_OK || r == LZMA_STREAM_END) && strm.avail_out == 0;
    lzma_end(&strm);
    return ok;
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
