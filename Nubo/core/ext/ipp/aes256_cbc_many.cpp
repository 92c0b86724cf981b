#include "Nubo/core/ext/ipp/aes256_cbc_many.h"

#include "Nubo/core/ext/ipp/secure_wipe.h"

#include <immintrin.h>

namespace ext::ipp
{
namespace
{
#define QUORVEL_AESNI __attribute__((target("aes,sse4.1")))

constexpr uint32_t LANES = 8; // what keeps the AES units busy through each round's latency
constexpr uint32_t ROUNDS = 14;

// One step of the AES-256 key expansion: the next even round key from the one two before and the
// assist of the odd key before it.
QUORVEL_AESNI __m128i NextEven(__m128i before, __m128i assist)
{
    assist = _mm_shuffle_epi32(assist, 0xff);
    before = _mm_xor_si128(before, _mm_slli_si128(before, 4));
    before = _mm_xor_si128(before, _mm_slli_si128(before, 8));
    return _mm_xor_si128(before, assist);
}
// The next odd round key from the odd one two before and the even one just made.
QUORVEL_AESNI __m128i NextOdd(__m128i before, __m128i even)
{
    __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(even, 0), 0xaa);
    before = _mm_xor_si128(before, _mm_slli_si128(before, 4));
    before = _mm_xor_si128(before, _mm_slli_si128(before, 8));
    return _mm_xor_si128(before, assist);
}

QUORVEL_AESNI void ExpandKey(const uint8_t* key, __m128i (&rk)[ROUNDS + 1])
{
    rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    rk[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
    // The round constants must be immediates: one line per step.
    rk[2] = NextEven(rk[0], _mm_aeskeygenassist_si128(rk[1], 0x01));
    rk[3] = NextOdd(rk[1], rk[2]);
    rk[4] = NextEven(rk[2], _mm_aeskeygenassist_si128(rk[3], 0x02));
    rk[5] = NextOdd(rk[3], rk[4]);
    rk[6] = NextEven(rk[4], _mm_aeskeygenassist_si128(rk[5], 0x04));
    rk[7] = NextOdd(rk[5], rk[6]);
    rk[8] = NextEven(rk[6], _mm_aeskeygenassist_si128(rk[7], 0x08));
    rk[9] = NextOdd(rk[7], rk[8]);
    rk[10] = NextEven(rk[8], _mm_aeskeygenassist_si128(rk[9], 0x10));
    rk[11] = NextOdd(rk[9], rk[10]);
    rk[12] = NextEven(rk[10], _mm_aeskeygenassist_si128(rk[11], 0x20));
    rk[13] = NextOdd(rk[11], rk[12]);
    rk[14] = NextEven(rk[12], _mm_aeskeygenassist_si128(rk[13], 0x40));
}

// Up to LANES buffers side by side. A lane without a buffer, or past its buffer's end, enciphers
// zeros into scratch, so every round runs on every lane without a branch.
QUORVEL_AESNI void EncryptLanes(const __m128i (&rk)[ROUNDS + 1], const CbcBuffer* buffers, uint32_t count)
{
    alignas(16) uint8_t zeros[16] = {}, scratch[16];
    __m128i state[LANES];
    uint32_t blocks[LANES], most = 0;
    for(uint32_t i = 0; i < LANES; i++)
    {
        blocks[i] = i < count ? buffers[i].len / AES_BLOCK_SIZE : 0;
        state[i] = i < count ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffers[i].iv)) : __m128i{};
        most = blocks[i] > most ? blocks[i] : most;
    }
    for(uint32_t b = 0; b < most; b++)
    {
        __m128i x[LANES];
        uint8_t* to[LANES];
#pragma GCC unroll 8
        for(uint32_t i = 0; i < LANES; i++)
        {
            bool live = b < blocks[i];
            const uint8_t* from = live ? static_cast<const uint8_t*>(buffers[i].in) + 16 * b : zeros;
            to[i] = live ? static_cast<uint8_t*>(buffers[i].out) + 16 * b : scratch;
            x[i] = _mm_xor_si128(
                _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), state[i]), rk[0]);
        }
        for(uint32_t r = 1; r < ROUNDS; r++)
        {
#pragma GCC unroll 8
            for(uint32_t i = 0; i < LANES; i++)
                x[i] = _mm_aesenc_si128(x[i], rk[r]);
        }
#pragma GCC unroll 8
        for(uint32_t i = 0; i < LANES; i++)
        {
            state[i] = _mm_aesenclast_si128(x[i], rk[ROUNDS]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to[i]), state[i]);
        }
    }
}

QUORVEL_AESNI void EncryptWithAesNi(const uint8_t* key, const CbcBuffer* buffers, uint32_t count)
{
    __m128i rk[ROUNDS + 1];
    ExpandKey(key, rk);
    for(uint32_t first = 0; first < count; first += LANES)
        EncryptLanes(rk, buffers + first, count - first < LANES ? count - first : LANES);
    SecureWipe(rk, sizeof(rk));
}

// Chosen at the first call rather than by the loader, whose choice runs before the sanitizers'
// runtime is up.
bool HasAesNi()
{
    static const bool has = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
    }();
    return has;
}
} // namespace

bool Aes256CbcEncryptMany(const uint8_t key[AES256_KEY_SIZE], const CbcBuffer* buffers, uint32_t count)
{
    for(uint32_t i = 0; i < count; i++)
        if(buffers[i].len % AES_BLOCK_SIZE != 0)
            return false;
    if(HasAesNi())
    {
        EncryptWithAesNi(key, buffers, count);
        return true;
    }
    for(uint32_t i = 0; i < count; i++)
        if(!Aes256CbcEncrypt(key, buffers[i].iv, buffers[i].in, buffers[i].out, buffers[i].len))
            return false;
    return true;
}
} // namespace ext::ipp
