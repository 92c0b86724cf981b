/*
 * Computes the work value of one version for many nonces. The constructor prepares whatever does
 * not depend on the nonce: the message, the words of the first block and the complete schedule of
 * the second. ValueOf then puts in the nonce and hashes, either with the processor's SHA
 * instructions or through the library, with the same result.
 */
#include "qmx_vyra/src/replica/dkvs/dkvs_work_hash.h"

#include "Nubo/core/ext/ipp/sha256.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_work.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace osn
{
namespace
{
constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};
constexpr uint32_t INITIAL[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must be 1 to 31, as a shift by 32 is undefined.
uint32_t Rotr(uint32_t x, uint32_t n) { return x >> n | x << (32 - n); }
uint32_t BigEndianWord(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

#if defined(__x86_64__)
// Lets single functions use these instructions while the rest is built for any x86-64 processor.
// They may run only after HasShaExtensions has said yes.
#define DKVS_SHA_TARGET __attribute__((target("sha,sse4.1")))

// Four rounds of the state in the extensions' layout (ABEF, CDGH) with their message words plus
// round constants.
DKVS_SHA_TARGET inline void FourRounds(__m128i& abef, __m128i& cdgh, __m128i wk)
{
    // Each instruction does two rounds with the two low words of wk and returns the new ABEF,
    // while the old ABEF becomes the new CDGH. After the second call both names are right again.
    // The shuffle by 0x0E brings the two high words down.
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
}

DKVS_SHA_TARGET uint64_t ShaExtensionsValue(const uint32_t block[16], const uint32_t second_wk[64],
                                            uint64_t nonce)
{
    // The state from H0 to H7 into ABEF and CDGH.
    __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(INITIAL));
    __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(INITIAL + 4));
    // From the lowest lane up, the shuffles give B A D C and H G F E; joining their halves gives F
    // E B A in abef and H G D C in cdgh, the order the round instruction expects.
    abcd = _mm_shuffle_epi32(abcd, 0xB1);
    efgh = _mm_shuffle_epi32(efgh, 0x1B);
    __m128i abef = _mm_alignr_epi8(abcd, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, abcd, 0xF0);

    // The first block: words 0 and 1 are the nonce's bytes read big-endian.
    __m128i w[4];
    // Nonce 1 is stored as bytes 01 00 00 00 and so on, which makes word 0 equal to 0x01000000.
    w[0] = _mm_setr_epi32(int(__builtin_bswap32(uint32_t(nonce))),
                          int(__builtin_bswap32(uint32_t(nonce >> 32))), int(block[2]), int(block[3]));
    for(uint32_t g = 1; g < 4; g++)
        w[g] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 4 * g));
    // SHA-256 adds the state before a block to the state after its 64 rounds, so it is kept here.
    const __m128i abef_in = abef, cdgh_in = cdgh;
#pragma GCC unroll 16
    for(uint32_t g = 0; g < 16; g++)
    {
        if(g >= 4) // the schedule: words 4g to 4g + 3 from the 16 before them
        {
            // w is a ring of the last 16 words. At g = 4, x holds words 0 to 3 and becomes 16 to
            // 19; last holds 12 to 15, and the alignr picks words 9 to 12, the ones seven back.
            __m128i& x = w[g % 4];
            const __m128i last = w[(g + 3) % 4];
            x = _mm_add_epi32(_mm_sha256msg1_epu32(x, w[(g + 1) % 4]),
                              _mm_alignr_epi8(last, w[(g + 2) % 4], 4));
            x = _mm_sha256msg2_epu32(x, last);
        }
        FourRounds(abef, cdgh,
                   _mm_add_epi32(w[g % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + 4 * g))));
    }
    abef = _mm_add_epi32(abef, abef_in);
    cdgh = _mm_add_epi32(cdgh, cdgh_in);

    // The second block, whose words are fixed.
    const __m128i abef_mid = abef;
#pragma GCC unroll 16
    for(uint32_t g = 0; g < 16; g++)
        FourRounds(abef, cdgh, _mm_loadu_si128(reinterpret_cast<const __m128i*>(second_wk + 4 * g)));
    // CDGH is not added up, since only A and B are read from the result.
    abef = _mm_add_epi32(abef, abef_mid);

    // A and B, the digest's first 8 bytes, from ABEF's two high lanes.
    const uint32_t a = uint32_t(_mm_extract_epi32(abef, 3)), b = uint32_t(_mm_extract_epi32(abef, 2));
    // The digest stores A and B big-endian but the work value reads it little-endian, so each is
    // swapped and A goes into the low half: A = 0x01020304 gives 0x04030201.
    return uint64_t(__builtin_bswap32(a)) | uint64_t(__builtin_bswap32(b)) << 32;
}
#undef DKVS_SHA_TARGET
#endif
} // namespace

bool DkvsWorkHash::HasShaExtensions()
{
#if defined(__x86_64__)
    // The processor is asked once; the static's initialisation is thread-safe.
    static const bool has = []
    {
        unsigned eax, ebx, ecx, edx;
        if(!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_SSE4_1) || !(ecx & bit_SSSE3))
            return false;
        // SHA support is reported in leaf 7, and the call returns 0 where the processor has no
        // such leaf.
        return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_SHA);
    }();
    return has;
#else
    return false;
#endif
}

DkvsWorkHash::DkvsWorkHash(int64_t timestamp, uint32_t blob_size, const HashValue& blob_id, int64_t work_time,
                           bool use_extensions)
    : _sha_extensions(use_extensions && HasShaExtensions())
{
    // The nonce is left 0 here; both paths of ValueOf replace it.
    DkvsWork::WriteMessage(_message, 0, timestamp, blob_size, blob_id, work_time);
    uint8_t padded[64] = {};
    std::memcpy(padded, _message, sizeof(_message));
    // The 60 bytes and this marker leave 3 bytes in the block, too few for the 8-byte length, so a
    // second block is needed.
    padded[60] = 0x80;
    for(uint32_t i = 0; i < 16; i++)
        _block[i] = BigEndianWord(padded + 4 * i);

    // The second block: zeros, then the message length in bits (480) in its last word.
    uint32_t w[64] = {};
    w[15] = 8 * sizeof(_message);
    for(uint32_t t = 16; t < 64; t++)
    {
        const uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    // Adding the constants here spares every nonce the second block's schedule.
    for(uint32_t t = 0; t < 64; t++)
        _second_block_wk[t] = w[t] + K[t];
}

uint64_t DkvsWorkHash::ValueOf(uint64_t nonce) const
{
#if defined(__x86_64__)
    if(_sha_extensions)
        return ShaExtensionsValue(_block, _second_block_wk, nonce);
#endif
    uint8_t message[sizeof(_message)], digest[32];
    std::memcpy(message, _message, sizeof(message));
    std::memcpy(message, &nonce, 8);
    // A failed hash gives the largest value, so it can never pass for a found proof.
    if(!ext::ipp::Sha256(message, sizeof(message), digest))
        return ~uint64_t(0);
    uint64_t value;
    std::memcpy(&value, digest, 8);
    return value;
}
} // namespace osn
