/*
 * Runs a whole buffer through zlib in a single Z_FINISH call, with a local z_stream set up and
 * ended within each function.
 */
#include "Nubo/core/os/archive/raw_deflate.h"

#include <zlib.h>

namespace os::_details
{
int64_t InflateRaw(const void* in, uint32_t in_size, void* out, uint32_t out_size)
{
    z_stream z = {};
    if(inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return -1;
    z.next_in = static_cast<Bytef*>(const_cast<void*>(in));
    z.avail_in = in_size;
    z.next_out = static_cast<Bytef*>(out);
    z.avail_out = out_size;
    int result = inflate(&z, Z_FINISH);
    int64_t produced = int64_t(out_size - z.avail_out);
    inflateEnd(&z);
    // Z_BUF_ERROR, from a full output or input that ends early, still answers the bytes produced.
    return result == Z_MEM_ERROR || result == Z_DATA_ERROR || result == Z_NEED_DICT ? -1 : produced;
}

uint32_t DeflateRaw(const void* in, uint32_t in_size, void* out, uint32_t out_size)
{
    z_stream z = {};
    if(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return 0;
    z.next_in = static_cast<Bytef*>(const_cast<void*>(in));
    z.avail_in = in_size;
    z.next_out = static_cast<Bytef*>(out);
    z.avail_out = out_size;
    int result = deflate(&z, Z_FINISH);
    uint32_t produced = out_size - z.avail_out;
    deflateEnd(&z);
    // Z_STREAM_END alone proves the stream is complete; even empty input deflates to some bytes,
    // so 0 can't be a valid size.
    return result == Z_STREAM_END ? produced : 0;
}
} // namespace os::_details
