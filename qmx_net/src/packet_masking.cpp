#include "qmx_net/src/packet_masking.h"

#include <bit>
#include <cstring>

namespace jxq
{
static_assert(std::endian::native == std::endian::little, "the key is applied as a little-endian word");

namespace
{
using Block = uint32_t __attribute__((vector_size(64))); // sixteen copies of the key's word

template <typename T>
inline __attribute__((always_inline)) void MaskWhole(uint8_t* data, uint32_t len, uint32_t& i, const T& keys)
{
    for(; i + sizeof(T) <= len; i += sizeof(T))
    {
        T w;
        std::memcpy(&w, data + i, sizeof(w));
        w ^= keys;
        std::memcpy(data + i, &w, sizeof(w));
    }
}

// 64-byte blocks with the key in every word, then 8-byte words, then the bytes left: the same
// bytes as word by word in far fewer steps. Compiled once per instruction set below.
inline __attribute__((always_inline)) void MaskIn(uint8_t* data, uint32_t len, uint32_t key)
{
    uint32_t i = 0;
    MaskWhole(data, len, i, Block{} | key);
    MaskWhole(data, len, i, uint64_t(key) | uint64_t(key) << 32);
    for(uint32_t k = 0; i < len; i++, k++)
        data[i] ^= uint8_t(key >> (8 * (k & 3)));
}

__attribute__((target("avx512f"))) void MaskAvx512(uint8_t* data, uint32_t len, uint32_t key)
{
    MaskIn(data, len, key);
}
__attribute__((target("avx2"))) void MaskAvx2(uint8_t* data, uint32_t len, uint32_t key)
{
    MaskIn(data, len, key);
}
void MaskPlain(uint8_t* data, uint32_t len, uint32_t key) { MaskIn(data, len, key); }

// Chosen at the first call rather than by the loader, whose choice runs before the sanitizers'
// runtime is up.
using Masker = void (*)(uint8_t*, uint32_t, uint32_t);
Masker ChooseMasker()
{
    __builtin_cpu_init();
    if(__builtin_cpu_supports("avx512f"))
        return MaskAvx512;
    return __builtin_cpu_supports("avx2") ? MaskAvx2 : MaskPlain;
}
} // namespace

void MaskBytes(uint8_t* data, uint32_t len, uint32_t key)
{
    static const Masker masker = ChooseMasker();
    masker(data, len, key);
}
} // namespace jxq
