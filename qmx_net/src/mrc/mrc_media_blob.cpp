/*
 * Encrypts and decrypts media under a key taken from its content, and prices, checks and searches
 * the proof of work of offload records. Checking and searching hash the same leading bytes and
 * take the difficulty from the same work value, so a found nonce holds only while the other fields
 * of the record stay as they were.
 */
#include "qmx_net/src/mrc/mrc_media_blob.h"

#include "Nubo/core/ext/ipp/aes256_cbc.h"
#include "Nubo/core/ext/ipp/sha512.h"
#include "Nubo/core/os/sec/cipher_init_vec.h"
#include "qmx_net/src/mrc/mrc_pow.h"
#include "qmx_net/src/mrc/mrc_random.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace jxq::_details
{
namespace
{
constexpr uint32_t SIGNED_BYTES = offsetof(MrcMediaOffload, pow_nonce);
constexpr uint32_t FULL_RATE_BYTES = 16384;
constexpr uint32_t WORK_FLOOR = 10240;

MrcPowDifficulty DifficultyOf(const MrcMediaOffload& record)
{
    MrcPowDifficulty difficulty;
    difficulty.Set(MrcMediaBlobPow::WorkValue(record));
    return difficulty;
}
} // namespace

bool MrcMediaBlobCipher(const HashValue& key, const void* in, void* out, uint32_t length, bool encrypt)
{
    // Taking the vector from the key means it need not be stored with the blob: whoever has the
    // key can decrypt.
    uint32_t seed;
    std::memcpy(&seed, key.Bytes, sizeof(seed));
    sec::_details::CipherInitVec<16> iv;
    iv.Init(seed);
    const auto* vector = reinterpret_cast<const uint8_t*>(iv.DWords);
    return encrypt ? ext::ipp::Aes256CbcEncrypt(key.Bytes, vector, in, out, length)
                   : ext::ipp::Aes256CbcDecrypt(key.Bytes, vector, in, out, length);
}

uint32_t MrcMediaBlobPow::WorkValue(const MrcMediaOffload& record)
{
    const uint32_t size = record.size;
    // The product may wrap at 32 bits before the shift, and every node has to wrap alike or they
    // would disagree on the difficulty.
    const uint32_t stretch = uint32_t((size + 1024u) * uint32_t(record.DTL)) >> 8;
    // For size 20480 and DTL 7: 163840 for the first 16384 bytes, 4096 for the rest, 150528 >> 8 =
    // 588 for the stretch and 10240 on top, 178764 in all.
    return 10u * std::min(size, FULL_RATE_BYTES) + (size > FULL_RATE_BYTES ? size - FULL_RATE_BYTES : 0u) +
           stretch + WORK_FLOOR;
}

void MrcMediaBlobPow::_CalcSha512(const MrcMediaOffload& record, uint8_t buffer[BUFFER_SIZE])
{
    ext::ipp::Sha512(&record, SIGNED_BYTES, buffer);
}

bool MrcMediaBlobPow::IsValid(const MrcMediaOffload& record)
{
    uint8_t buffer[BUFFER_SIZE];
    _CalcSha512(record, buffer);
    return DifficultyOf(record).IsFulfilled(buffer, record.pow_nonce);
}

uint64_t MrcMediaBlobPow::SearchNonce(const MrcMediaOffload& record)
{
    uint8_t buffer[BUFFER_SIZE];
    _CalcSha512(record, buffer);
    uint64_t start = 0;
    MrcRandomBytes(&start, sizeof(start));
    return DifficultyOf(record).SearchNonce(buffer, start);
}
} // namespace jxq::_details
