#pragma once
// Raw deflate (no zlib header, window bits -15) of whole blocks in one zlib call, as ZIP entries
// and gzip members hold it.
// Threads: no state is kept; any thread may call at once.
// On failure: -1 or 0 as said below; the output's content is then not defined.
#include <cstdint>

namespace os::_details
{
// The number of bytes produced into out (at most out_size), or -1 when zlib reports a memory,
// data or dictionary error.
int64_t InflateRaw(const void* in, uint32_t in_size, void* out, uint32_t out_size);
// The compressed size, or 0 when the output did not fit or deflating failed.
uint32_t DeflateRaw(const void* in, uint32_t in_size, void* out, uint32_t out_size);
} // namespace os::_details
