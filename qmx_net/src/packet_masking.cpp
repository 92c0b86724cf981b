#include "qmx_net/src/packet_masking.h"

#include <bit>

namespace jxq
{
static_assert(std::endian::native == std::endian::little, "the key is applied as a little-endian word");

namespace
{
using Block = uint32_t __attribute__((vector_size(64))); // sixteen copies of the key's word

// 64-byte blocks with the key in every word, then the rest: the same bytes as word by word in far
// fewer steps. Compiled once per instruction set below.
inline __attribute__((always_inline)) void MaskIn(uint8_t* data, uint32_t len, uint32_t key)
{
    uint32_t i = 0;
    _details::MaskWhole(data, len, i, Block{} | key);
    _details::MaskRest(data, len, i, key);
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

void _details::MaskLong(uint8_t* data, uint32_t len, uint32_t key)
{
    static const Masker masker = ChooseMasker();
    masker(data, len, key);
}
} // namespace jxq
