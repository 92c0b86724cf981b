#include "qmx_net/src/packet_masking.h"

#include <bit>
#include <cstring>

namespace jxq
{
static_assert(std::endian::native == std::endian::little, "the key is applied as a little-endian word");

namespace
{
using Block = uint32_t __attribute__((vector_size(64))); // sixteen copies of the key's word

template <typename T> void MaskWhole(uint8_t* data, uint32_t len, uint32_t& i, const T& keys)
{
    for(; i + sizeof(T) <= len; i += sizeof(T))
    {
        T w;
        std::memcpy(&w, data + i, sizeof(w));
        w ^= keys;
        std::memcpy(data + i, &w, sizeof(w));
    }
}
} // namespace

// 64-byte blocks with the key in every word, then 8-byte words, then the bytes left: the same
// bytes as word by word in far fewer steps. Built for AVX-512 and AVX2 where the processor has them.
__attribute__((target_clones("avx512f", "avx2", "default"))) void MaskBytes(uint8_t* data, uint32_t len,
                                                                            uint32_t key)
{
    uint32_t i = 0;
    MaskWhole(data, len, i, Block{} | key);
    MaskWhole(data, len, i, uint64_t(key) | uint64_t(key) << 32);
    for(uint32_t k = 0; i < len; i++, k++)
        data[i] ^= uint8_t(key >> (8 * (k & 3)));
}
} // namespace jxq
