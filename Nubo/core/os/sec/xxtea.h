#pragma once
// XXTEA (Corrected Block TEA) over whole 32-bit words in memory order; bytes after the last whole
// word are left alone, and a block of fewer than two words is not changed.
//
// Threads: no state; any thread may call either at once on its own data.
// On failure: nothing can fail; a wrong key decodes to other bytes, which the caller must detect.
#include <cstdint>

namespace os
{
void xxtea_encode(const uint32_t key[4], uint32_t* data, uint32_t size_bytes);
void xxtea_decode(const uint32_t key[4], uint32_t* data, uint32_t size_bytes);
} // namespace os
