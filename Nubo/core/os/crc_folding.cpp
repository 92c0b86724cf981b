#include "Nubo/core/os/crc_folding.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace os::_details
{
#if defined(__x86_64__)
namespace
{
#define QUORVEL_CLMUL __attribute__((target("pclmul,sse4.2")))
#define QUORVEL_CLMUL512 __attribute__((target("pclmul,sse4.2,avx512f,avx512vl,vpclmulqdq")))

QUORVEL_CLMUL __m128i Key128(const FoldKey& key)
{
    return _mm_set_epi64x(int64_t(key.high_half), int64_t(key.low_half));
}

// The block moved forward by the key's distance, plus the next block.
QUORVEL_CLMUL __m128i Fold128(__m128i block, __m128i key, __m128i next)
{
    __m128i low = _mm_clmulepi64_si128(block, key, 0x00);
    __m128i high = _mm_clmulepi64_si128(block, key, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

QUORVEL_CLMUL __m128i Load128(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Four blocks in flight, so that the multiplications overlap; then one at a time.
QUORVEL_CLMUL void FoldClmul(const FoldKeys& keys, const uint8_t* p, uint64_t blocks, uint64_t running,
                             uint8_t remainder[16])
{
    __m128i x0 = _mm_xor_si128(Load128(p), _mm_cvtsi64_si128(int64_t(running)));
    __m128i x1 = Load128(p + 16), x2 = Load128(p + 32), x3 = Load128(p + 48);
    const __m128i by_64 = Key128(keys.by_64), by_16 = Key128(keys.by_16);
    for(p += 64, blocks -= 4; blocks >= 4; p += 64, blocks -= 4)
    {
        x0 = Fold128(x0, by_64, Load128(p));
        x1 = Fold128(x1, by_64, Load128(p + 16));
        x2 = Fold128(x2, by_64, Load128(p + 32));
        x3 = Fold128(x3, by_64, Load128(p + 48));
    }
    __m128i x = Fold128(Fold128(Fold128(x0, by_16, x1), by_16, x2), by_16, x3);
    for(; blocks; p += 16, blocks--)
        x = Fold128(x, by_16, Load128(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(remainder), x);
}

QUORVEL_CLMUL512 __m512i Fold512(__m512i block, __m512i key, __m512i next)
{
    __m512i low = _mm512_clmulepi64_epi128(block, key, 0x00);
    __m512i high = _mm512_clmulepi64_epi128(block, key, 0x11);
    return _mm512_ternarylogic_epi64(low, high, next, 0x96); // low ^ high ^ next
}

QUORVEL_CLMUL512 __m512i Key512(const FoldKey& key)
{
    // The zero-masking forms, whose unmasked ones leave GCC 12 warning about its own placeholder.
    return _mm512_maskz_broadcast_i32x4(0xFFFF,
                                        _mm_set_epi64x(int64_t(key.high_half), int64_t(key.low_half)));
}

QUORVEL_CLMUL512 __m512i Load512(const uint8_t* p) { return _mm512_loadu_si512(p); }

// Sixteen blocks in flight as four lanes of four registers; each lane moves forward by 256 bytes.
QUORVEL_CLMUL512 void FoldClmul512(const FoldKeys& keys, const uint8_t* p, uint64_t blocks, uint64_t running,
                                   uint8_t remainder[16])
{
    __m512i z0 = _mm512_xor_si512(Load512(p), _mm512_zextsi128_si512(_mm_cvtsi64_si128(int64_t(running))));
    __m512i z1 = Load512(p + 64), z2 = Load512(p + 128), z3 = Load512(p + 192);
    const __m512i by_256 = Key512(keys.by_256), by_64 = Key512(keys.by_64);
    for(p += 256, blocks -= 16; blocks >= 16; p += 256, blocks -= 16)
    {
        z0 = Fold512(z0, by_256, Load512(p));
        z1 = Fold512(z1, by_256, Load512(p + 64));
        z2 = Fold512(z2, by_256, Load512(p + 128));
        z3 = Fold512(z3, by_256, Load512(p + 192));
    }
    __m512i z = Fold512(Fold512(Fold512(z0, by_64, z1), by_64, z2), by_64, z3);
    for(; blocks >= 4; p += 64, blocks -= 4)
        z = Fold512(z, by_64, Load512(p));
    const __m128i by_16 = Key128(keys.by_16);
    __m128i x = _mm512_maskz_extracti32x4_epi32(0xF, z, 0);
    x = Fold128(x, by_16, _mm512_maskz_extracti32x4_epi32(0xF, z, 1));
    x = Fold128(x, by_16, _mm512_maskz_extracti32x4_epi32(0xF, z, 2));
    x = Fold128(x, by_16, _mm512_maskz_extracti32x4_epi32(0xF, z, 3));
    for(; blocks; p += 16, blocks--)
        x = Fold128(x, by_16, Load128(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(remainder), x);
}
} // namespace

bool CrcKernelAvailable(CrcKernel kernel)
{
    switch(kernel)
    {
    case CrcKernel::TABLE: return true;
    case CrcKernel::CLMUL: return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.2");
    case CrcKernel::CLMUL512:
        return CrcKernelAvailable(CrcKernel::CLMUL) && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("vpclmulqdq");
    }
    return false;
}

QUORVEL_CLMUL uint32_t Crc32cInstructionSteps(const uint8_t* p, uint64_t len, uint32_t running)
{
    uint64_t v = running;
    for(; len >= 8; p += 8, len -= 8)
    {
        uint64_t word;
        std::memcpy(&word, p, 8);
        v = _mm_crc32_u64(v, word);
    }
    auto v32 = uint32_t(v);
    for(; len; p++, len--)
        v32 = _mm_crc32_u8(v32, *p);
    return v32;
}

void FoldBlocks(CrcKernel kernel, const FoldKeys& keys, const uint8_t* data, uint64_t blocks,
                uint64_t running, uint8_t remainder[16])
{
    if(kernel == CrcKernel::CLMUL512)
        FoldClmul512(keys, data, blocks, running, remainder);
    else
        FoldClmul(keys, data, blocks, running, remainder);
}
#else
bool CrcKernelAvailable(CrcKernel kernel) { return kernel == CrcKernel::TABLE; }

void FoldBlocks(CrcKernel, const FoldKeys&, const uint8_t*, uint64_t, uint64_t, uint8_t[16]) {}
uint32_t Crc32cInstructionSteps(const uint8_t*, uint64_t, uint32_t running) { return running; }
#endif

unsigned MinimumFoldBlocks(CrcKernel kernel) { return kernel == CrcKernel::CLMUL512 ? 16 : 4; }

CrcKernel FastestCrcKernel()
{
    static const CrcKernel fastest = CrcKernelAvailable(CrcKernel::CLMUL512) ? CrcKernel::CLMUL512
                                     : CrcKernelAvailable(CrcKernel::CLMUL)  ? CrcKernel::CLMUL
                                                                             : CrcKernel::TABLE;
    return fastest;
}
} // namespace os::_details
