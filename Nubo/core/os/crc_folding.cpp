#include "Nubo/core/os/crc_folding.h"
#include "Nubo/core/os/crc.h"

#include <algorithm>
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

// Four consecutive blocks moved forward over those after them at once, so that the
// multiplications overlap.
QUORVEL_CLMUL __m128i JoinFour(const FoldKeys& keys, __m128i x0, __m128i x1, __m128i x2, __m128i x3)
{
    return Fold128(x0, Key128(keys.by_48),
                   Fold128(x1, Key128(keys.by_32), Fold128(x2, Key128(keys.by_16), x3)));
}

// Four blocks in flight, so that the multiplications overlap; then one at a time (from the first
// block on when there are fewer than four).
[[gnu::always_inline]] inline QUORVEL_CLMUL __m128i FoldClmul(const FoldKeys& keys, const uint8_t* p,
                                                              uint64_t blocks, uint64_t running)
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
        x = JoinFour(keys, x, x1, x2, x3);
    }
    else
        p += 16, blocks--;
    for(; blocks; p += 16, blocks--)
        x = Fold128(x, by_16, Load128(p));
    return x;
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

// The four blocks of a 512-bit register moved forward over those after them at once, in one
// multiplication: the last block is moved by nothing (a zero key) and added as it is.
QUORVEL_CLMUL512 __m128i JoinLanes(const FoldKeys& keys, __m512i z)
{
    const __m512i lane_keys = _mm512_set_epi64(
        0, 0, int64_t(keys.by_16.high_half), int64_t(keys.by_16.low_half), int64_t(keys.by_32.high_half),
        int64_t(keys.by_32.low_half), int64_t(keys.by_48.high_half), int64_t(keys.by_48.low_half));
    __m512i moved = Fold512(z, lane_keys, _mm512_maskz_mov_epi64(0xC0, z));
    __m256i half = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xF, moved, 0),
                                    _mm512_maskz_extracti64x4_epi64(0xF, moved, 1));
    return _mm_xor_si128(_mm256_maskz_extracti32x4_epi32(0xF, half, 0),
                         _mm256_maskz_extracti32x4_epi32(0xF, half, 1));
}

// Sixteen blocks in flight as four lanes of four registers, each lane moving forward by 256 bytes,
// where there are that many; then four at a time, and the last few one by one.
QUORVEL_CLMUL512 __m128i FoldClmul512(const FoldKeys& keys, const uint8_t* p, uint64_t blocks,
                                      uint64_t running)
{
    __m512i z0 = _mm512_xor_si512(Load512(p), _mm512_zextsi128_si512(_mm_cvtsi64_si128(int64_t(running))));
    const __m512i by_64 = Key512(keys.by_64);
    p += 64, blocks -= 4;
    if(blocks >= 12)
    {
        __m512i z1 = Load512(p), z2 = Load512(p + 64), z3 = Load512(p + 128);
        const __m512i by_256 = Key512(keys.by_256);
        for(p += 192, blocks -= 12; blocks >= 16; p += 256, blocks -= 16)
        {
            z0 = Fold512(z0, by_256, Load512(p));
            z1 = Fold512(z1, by_256, Load512(p + 64));
            z2 = Fold512(z2, by_256, Load512(p + 128));
            z3 = Fold512(z3, by_256, Load512(p + 192));
        }
        z0 = Fold512(Fold512(Fold512(z0, by_64, z1), by_64, z2), by_64, z3);
    }
    for(; blocks >= 4; p += 64, blocks -= 4)
        z0 = Fold512(z0, by_64, Load512(p));
    __m128i x = JoinLanes(keys, z0);
    const __m128i by_16 = Key128(keys.by_16);
    for(; blocks; p += 16, blocks--)
        x = Fold128(x, by_16, Load128(p));
    return x;
}

QUORVEL_CLMUL __m128i Fold(CrcKernel kernel, const FoldKeys& keys, const uint8_t* data, uint64_t blocks,
                           uint64_t running)
{
    return kernel == CrcKernel::CLMUL512 ? FoldClmul512(keys, data, blocks, running)
                                         : FoldClmul(keys, data, blocks, running);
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

namespace
{
// A reflected 128-bit value as polynomial: bit k of the low half is the coefficient of x^(127-k),
// bit k of the high half that of x^(63-k). A carry-less product of two such 64-bit halves comes out
// one bit high, which the shifts by one and by 63 below make up for.
QUORVEL_CLMUL uint64_t ReduceRemainder64(const FoldKeys& keys, uint64_t quotient,
                                         uint64_t reflected_polynomial, __m128i r)
{
    // The remainder's CRC is its polynomial times x^64: the first half, times x^128, is folded
    // onto the second, times x^64, leaving 128 bits b congruent to it.
    __m128i b = _mm_xor_si128(_mm_clmulepi64_si128(r, Key128(keys.by_16), 0x10), _mm_srli_si128(r, 8));
    // Barrett, with b's low half h and high half l: the quotient of b by the polynomial is
    // q = (h * quotient) << 1 ^ h, in the low half...
    __m128i product = _mm_clmulepi64_si128(b, _mm_cvtsi64_si128(int64_t(quotient)), 0x00);
    __m128i q = _mm_xor_si128(_mm_slli_epi64(product, 1), b);
    // ...and b less q times the polynomial is l + (q * polynomial) << 1, in the high half: the
    // product shifted left by one across its two halves.
    __m128i multiple = _mm_clmulepi64_si128(q, _mm_cvtsi64_si128(int64_t(reflected_polynomial)), 0x00);
    __m128i doubled =
        _mm_or_si128(_mm_slli_epi64(multiple, 1), _mm_srli_epi64(_mm_slli_si128(multiple, 8), 63));
    return uint64_t(_mm_extract_epi64(_mm_xor_si128(b, doubled), 1));
}

// Below four words per chain, joining the chains costs more than it saves.
constexpr uint64_t THREE_WAY_MINIMUM_WORDS = 4;

// Moving a CRC-32C forward over 8k zero bytes is multiplying it by x^(64k) modulo the polynomial:
// a carry-less product with entry k, x^(64k - 33) bit-reflected into 32 bits, then the instruction
// over the 64-bit product from zero, which multiplies by x^32 and reduces (the product of reflected
// operands comes out one bit high, the last power).
struct Crc32cShifts
{
    static constexpr unsigned MAX_WORDS = 64;
    uint64_t by_words[2 * MAX_WORDS + 1];

    constexpr explicit Crc32cShifts(uint32_t reflected_polynomial) : by_words()
    {
        uint32_t plain = 0;
        for(unsigned i = 0; i < 32; i++)
            plain |= ((reflected_polynomial >> i) & 1) << (31 - i);
        uint32_t r = 1; // x^power modulo the polynomial, plain bit order
        for(unsigned power = 0, k = 1; k <= 2 * MAX_WORDS; power++)
        {
            if(power == 64 * k - 33)
            {
                uint32_t reflected = 0;
                for(unsigned j = 0; j < 32; j++)
                    reflected |= ((r >> j) & 1) << (31 - j);
                by_words[k++] = reflected;
            }
            r = (r << 1) ^ (r >> 31 ? plain : 0);
        }
    }
};
constexpr Crc32cShifts CRC32C_SHIFTS(0x82F63B78u);

// Three chains of k words over the three thirds of 24k bytes, joined by moving the first two
// forward over what follows them: the instruction takes three cycles, but one can start every cycle.
QUORVEL_CLMUL uint64_t Crc32cThreeWay(const uint8_t* p, uint64_t k, uint64_t v)
{
    const uint8_t *second = p + 8 * k, *third = p + 16 * k;
    uint64_t v2 = 0, v3 = 0;
    for(uint64_t i = 0; i < 8 * k; i += 8)
    {
        v = _mm_crc32_u64(v, Word(p + i));
        v2 = _mm_crc32_u64(v2, Word(second + i));
        v3 = _mm_crc32_u64(v3, Word(third + i));
    }
    __m128i chains = _mm_set_epi64x(int64_t(v2), int64_t(v));
    __m128i keys = _mm_set_epi64x(int64_t(CRC32C_SHIFTS.by_words[k]), int64_t(CRC32C_SHIFTS.by_words[2 * k]));
    __m128i moved =
        _mm_xor_si128(_mm_clmulepi64_si128(chains, keys, 0x00), _mm_clmulepi64_si128(chains, keys, 0x11));
    return v3 ^ _mm_crc32_u64(0, uint64_t(_mm_cvtsi128_si64(moved)));
}
} // namespace

QUORVEL_CLMUL uint32_t Crc32cInstructionSteps(const uint8_t* p, uint64_t len, uint32_t running)
{
    uint64_t v = running;
    for(; len >= 24 * THREE_WAY_MINIMUM_WORDS;)
    {
        uint64_t k = std::min<uint64_t>(len / 24, Crc32cShifts::MAX_WORDS);
        v = Crc32cThreeWay(p, k, v);
        p += 24 * k, len -= 24 * k;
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
    _mm_storeu_si128(reinterpret_cast<__m128i*>(remainder), Fold(kernel, keys, data, blocks, running));
}

QUORVEL_CLMUL uint64_t FoldBlocks64(CrcKernel kernel, const FoldKeys& keys, uint64_t quotient,
                                    uint64_t reflected_polynomial, const uint8_t* data, uint64_t blocks,
                                    uint64_t running)
{
    return ReduceRemainder64(keys, quotient, reflected_polynomial, Fold(kernel, keys, data, blocks, running));
}
#else
bool CrcKernelAvailable(CrcKernel kernel) { return kernel == CrcKernel::TABLE; }

void FoldBlocks(CrcKernel, const FoldKeys&, const uint8_t*, uint64_t, uint64_t, uint8_t[16]) {}
uint32_t Crc32cInstructionSteps(const uint8_t*, uint64_t, uint32_t running) { return running; }
uint64_t FoldBlocks64(CrcKernel, const FoldKeys&, uint64_t, uint64_t, const uint8_t*, uint64_t, uint64_t)
{
    return 0;
}
#endif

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
