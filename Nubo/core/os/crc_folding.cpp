#include "Nubo/core/os/crc_folding.h"
#include "Nubo/core/os/crc.h"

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

// Four blocks in flight, so that the multiplications overlap; then one at a time (from the first
// block on when there are fewer than four).
QUORVEL_CLMUL void FoldClmul(const FoldKeys& keys, const uint8_t* p, uint64_t blocks, uint64_t running,
                             uint8_t remainder[16])
{
    __m128i x = _mm_xor_si128(Load128(p), _mm_cvtsi64_si128(int64_t(running)));
    const __m128i by_16 = Key128(keys.by_16);
    if(blocks >= 4)
    {
        __m128i x1 = Load128(p + 16), x2 = Load128(p + 32), x3 = Load128(p + 48);
        const __m128i by_64 = Key128(keys.by_64);
        for(p += 64, blocks -= 4; blocks >= 4; p += 64, blocks -= 4)
        {
            x = Fold128(x, by_64, Load128(p));
            x1 = Fold128(x1, by_64, Load128(p + 16));
            x2 = Fold128(x2, by_64, Load128(p + 32));
            x3 = Fold128(x3, by_64, Load128(p + 48));
        }
        x = Fold128(Fold128(Fold128(x, by_16, x1), by_16, x2), by_16, x3);
    }
    else
        p += 16, blocks--;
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

QUORVEL_CLMUL uint64_t Word(const uint8_t* p)
{
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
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

// A reflected 128-bit value as polynomial: bit k of the low half is the coefficient of x^(127-k),
// bit k of the high half that of x^(63-k). A carry-less product of two such 64-bit halves comes out
// one bit high, which the shifts by one and by 63 below make up for.
QUORVEL_CLMUL uint64_t ReduceRemainder64(const FoldKeys& keys, uint64_t quotient,
                                         uint64_t reflected_polynomial, const uint8_t remainder[16])
{
    // The remainder's CRC is its polynomial times x^64: the first half, times x^128, is folded
    // onto the second, times x^64, leaving 128 bits b congruent to it.
    __m128i r = Load128(remainder);
    __m128i b = _mm_xor_si128(_mm_clmulepi64_si128(r, Key128(keys.by_16), 0x10), _mm_srli_si128(r, 8));
    auto high = uint64_t(_mm_cvtsi128_si64(b)), low = uint64_t(_mm_extract_epi64(b, 1));
    // Barrett: the quotient of b by the polynomial is high's part of high * x^128 / polynomial...
    auto product =
        _mm_clmulepi64_si128(_mm_cvtsi64_si128(int64_t(high)), _mm_cvtsi64_si128(int64_t(quotient)), 0x00);
    uint64_t q = (uint64_t(_mm_cvtsi128_si64(product)) << 1) ^ high;
    // ...and b less the quotient times the polynomial is the low 64 bits of low + q * polynomial.
    auto multiple = _mm_clmulepi64_si128(_mm_cvtsi64_si128(int64_t(q)),
                                         _mm_cvtsi64_si128(int64_t(reflected_polynomial)), 0x00);
    return low ^ (uint64_t(_mm_cvtsi128_si64(multiple)) >> 63) ^
           (uint64_t(_mm_extract_epi64(multiple, 1)) << 1);
}

QUORVEL_CLMUL uint32_t Crc32cInstructionSteps(const uint8_t* p, uint64_t len, uint32_t running)
{
    // Four words per loop, which keeps the loop's own instructions out of the instruction's way.
    uint64_t v = running;
    for(; len >= 32; p += 32, len -= 32)
    {
        v = _mm_crc32_u64(v, Word(p));
        v = _mm_crc32_u64(v, Word(p + 8));
        v = _mm_crc32_u64(v, Word(p + 16));
        v = _mm_crc32_u64(v, Word(p + 24));
    }
    for(; len >= 8; p += 8, len -= 8)
        v = _mm_crc32_u64(v, Word(p));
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
uint64_t ReduceRemainder64(const FoldKeys&, uint64_t, uint64_t, const uint8_t[16]) { return 0; }
#endif

unsigned MinimumFoldBlocks(CrcKernel kernel) { return kernel == CrcKernel::CLMUL512 ? 16 : 1; }

namespace
{
CrcKernel Fastest()
{
#if defined(__x86_64__)
    __builtin_cpu_init(); // this may run before the processor's features are read for the program
#endif
    return CrcKernelAvailable(CrcKernel::CLMUL512) ? CrcKernel::CLMUL512
           : CrcKernelAvailable(CrcKernel::CLMUL)  ? CrcKernel::CLMUL
                                                   : CrcKernel::TABLE;
}
} // namespace

const CrcKernel FASTEST_CRC_KERNEL = Fastest();
// After the kernel in this file, so initialised after it: every folding kernel has the instruction.
const bool CRC32C_INSTRUCTION = FASTEST_CRC_KERNEL != CrcKernel::TABLE;
} // namespace os::_details
