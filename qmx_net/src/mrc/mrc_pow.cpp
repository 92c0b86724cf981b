/*
 * Reduces a work value to a 32-bit threshold and a byte position, so that testing a digest takes
 * one comparison and a scan for zero bytes instead of 256-bit arithmetic. For a relay message, the
 * SHA-512 step runs once; checking and searching then change only the first 8 bytes of the
 * resulting buffer.
 */
#include "qmx_net/src/mrc/mrc_pow.h"

#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/ext/ipp/sha512.h"
#include "qmx_net/src/mrc/mrc_message.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace jxq
{
namespace
{
constexpr uint64_t WORK_FLOOR = 10240, WORK_PER_BYTE_DAY = 10;
constexpr int32_t TOP_BIT = 193; // 256 - 64 + 1: where the target's top bit stands

ext::ipp::Sha256Stream& _ThreadSha256()
{
    thread_local ext::ipp::Sha256Stream hasher;
    return hasher;
}

uint32_t _ReadU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
} // namespace

void MrcPowDifficulty::_SetFrom(uint64_t q, int32_t r)
{
    // The target is q x 2^r. Rounding r up to whole bytes and shifting q right by the difference
    // keeps that value while the window falls on byte boundaries. Work 10240 gives r = 179, k =
    // 23, shift 5, threshold 107374182 and a window ending at 31.
    const int32_t k = (r + 7) / 8;
    const int32_t shift = 8 * k - r;
    Threshold = uint32_t((q >> shift) >> 32);
    WindowEnd = k + 8;
}

void MrcPowDifficulty::Set(uint64_t v)
{
    // Zero would divide by zero below, and 1 would give r = 193 and a window ending at 33, past
    // the digest.
    if(v < 2)
        v = 2;
    // Only the top 32 bits of v enter the division; the s bits cut off are taken from r instead.
    // Peers have to cut the same way to get equal thresholds.
    const int32_t s = std::max(0, int32_t(std::bit_width(v)) - 32);
    const uint64_t m = v >> s;
    uint64_t q = (uint64_t(1) << 63) / m;
    const int32_t z = std::countl_zero(q);
    _SetFrom(q << z, TOP_BIT - z - s);
}

void MrcPowDifficulty::Set(uint32_t mantissa, uint32_t exponent)
{
    uint64_t q = (uint64_t(1) << 63) / (mantissa ? mantissa : 1);
    const int32_t z = std::countl_zero(q);
    _SetFrom(q << z, TOP_BIT - z + int32_t(exponent));
}

bool MrcPowDifficulty::IsFulfilled(const uint8_t digest[DIGEST_SIZE]) const
{
    const int32_t end = WindowEnd;
    if(end < 4 || end > int32_t(DIGEST_SIZE)) // no work value gives such a window
        return false;
    for(int32_t i = end; i < int32_t(DIGEST_SIZE); i++)
        if(digest[i])
            return false;
    return _ReadU32(digest + end - 4) < Threshold;
}

bool MrcPowDifficulty::IsFulfilled(uint8_t buffer[BUFFER_SIZE], uint64_t nonce) const
{
    std::memcpy(buffer, &nonce, sizeof(nonce));
    ext::ipp::Sha256Stream& sha = _ThreadSha256();
    sha.Update(buffer, BUFFER_SIZE);
    uint8_t digest[DIGEST_SIZE];
    return sha.Finalize(digest) && IsFulfilled(digest);
}

uint64_t MrcPowDifficulty::SearchNonce(uint8_t buffer[BUFFER_SIZE], uint64_t start) const
{
    uint64_t nonce = start;
    while(!IsFulfilled(buffer, nonce))
        nonce++;
    return nonce;
}

namespace MrcMessageProofOfWork
{
uint64_t WorkValue(const MrcMessage& message)
{
    // An envelope of 1000 bytes kept for 2 days needs 10 x 1000 x 2 + 10240 = 30240.
    const uint64_t envelope = message.GetEnvelope()->GetSize() % 65536;
    return WORK_PER_BYTE_DAY * envelope * message.DaysToLive + WORK_FLOOR;
}

uint8_t* CalcSha512(const MrcMessage& message)
{
    thread_local uint8_t work[MrcPowDifficulty::BUFFER_SIZE];
    thread_local std::vector<uint8_t> scratch;
    // Version, flags and days to live, then everything after the nonce.
    const uint32_t size = message.GetSize();
    // A size below the header's would wrap around here. The returned buffer is overwritten by the
    // next call on the same thread.
    const uint32_t after_nonce = size - MrcMessage::HEADER_SIZE;
    scratch.resize(4 + after_nonce);
    std::memcpy(scratch.data(), message.Bytes(), 4);
    std::memcpy(scratch.data() + 4, message.Bytes() + MrcMessage::HEADER_SIZE, after_nonce);
    ext::ipp::Sha512(scratch.data(), scratch.size(), work);
    return work;
}

bool IsValid(const MrcMessage& message)
{
    uint8_t* work = CalcSha512(message);
    MrcPowDifficulty difficulty;
    difficulty.Set(WorkValue(message));
    return difficulty.IsFulfilled(work, message.PowNonce);
}

uint64_t SearchNonce(const MrcMessage& message, uint64_t start)
{
    uint8_t* work = CalcSha512(message);
    MrcPowDifficulty difficulty;
    difficulty.Set(WorkValue(message));
    return difficulty.SearchNonce(work, start);
}
} // namespace MrcMessageProofOfWork
} // namespace jxq
