#include "qmx_net/src/packet_masking.h"

#include <bit>
#include <cstring>

namespace jxq
{
static_assert(std::endian::native == std::endian::little, "the key is applied as a little-endian word");

// Eight bytes at a time with the key in both halves: the same bytes as word by word, in half the
// steps, and a loop the compiler widens further.
void MaskBytes(uint8_t* data, uint32_t len, uint32_t key)
{
    const uint64_t wide = uint64_t(key) | (uint64_t(key) << 32);
    uint32_t i = 0;
    for(; i + 8 <= len; i += 8)
    {
        uint64_t w;
        std::memcpy(&w, data + i, 8);
        w ^= wide;
        std::memcpy(data + i, &w, 8);
    }
    for(uint32_t k = 0; i < len; i++, k = (k + 1) & 3)
        data[i] ^= uint8_t(key >> (8 * k));
}
} // namespace jxq
