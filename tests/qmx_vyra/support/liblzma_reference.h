#pragma once
// For the benchmarks: liblzma's raw LZMA1 at the settings of our blocks and contact images (level 9, 512 KiB
// dictionary): the peer our LZMA wrapper is measured against. liblzma writes an end code, which
// ours leave out; its decoder is told the output length.
#include <lzma.h>

#include <string>

namespace vyra_testing
{
inline lzma_options_lzma LiblzmaOptions()
{
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 9);
    opt.dict_size = 0x80000;
    return opt;
}

// liblzma's raw stream of data into out (capacity out.size()); its size, 0 on failure.
inline size_t LiblzmaEncode(const std::string& data, std::string& out)
{
    lzma_options_lzma opt = LiblzmaOptions();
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

inline bool LiblzmaDecode(const std::string& stream, size_t stream_size, std::string& out)
{
    lzma_options_lzma opt = LiblzmaOptions();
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
} // namespace vyra_testing
