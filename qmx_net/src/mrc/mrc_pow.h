#pragma once
// jxq::MrcPowDifficulty: the proof-of-work target for an expected work value v, shared by relay
// messages and offloaded media blobs. A 32-byte SHA-256 digest H meets it when the little-endian
// u32 of H[end - 4 .. end - 1] is below the threshold and every byte from H[end] on is zero, so
// that H read as a little-endian 256-bit number lies below about 2^256 / v. Peers must agree on
// the threshold bit for bit: a nonce only one side accepts is dropped by the other.
//
// jxq::MrcMessageProofOfWork: the work of one relay message. The message, without its nonce
// field, is reduced once to its SHA-512 digest; a trial writes the candidate nonce over the
// digest's first 8 bytes and hashes those 64 bytes with SHA-256. Work value:
// 10 x (envelope size mod 65536) x days to live + 10240.
//
// Threads: the difficulty is a value; the message work uses buffers and hashers of the calling
// thread, so any number of threads search and check at once without locks.
// On failure: nothing fails; a search has no bound on its trials (v of them on average).
#include <cstdint>

namespace jxq
{
struct MrcMessage;

struct MrcPowDifficulty
{
    static constexpr uint32_t DIGEST_SIZE = 32, BUFFER_SIZE = 64;

    uint32_t Threshold = 0;
    int32_t WindowEnd = 0;

    // v below 2 counts as 2.
    void Set(uint64_t work_value);
    // The same steps for a mantissa m (not 0) and a bit offset e.
    void Set(uint32_t mantissa, uint32_t exponent);
    bool IsFulfilled(const uint8_t digest[DIGEST_SIZE]) const;
    // Writes the nonce into the buffer's first 8 bytes, then tests the digest of the 64 bytes.
    bool IsFulfilled(uint8_t buffer[BUFFER_SIZE], uint64_t nonce) const;
    // Counts up from start (wrapping) to the first nonce that meets the target; the buffer is left
    // holding it.
    uint64_t SearchNonce(uint8_t buffer[BUFFER_SIZE], uint64_t start) const;

private:
    void _SetFrom(uint64_t q_shifted, int32_t r);
};

namespace MrcMessageProofOfWork
{
uint64_t WorkValue(const MrcMessage& message);
// The calling thread's work buffer after reducing the message (its size must be valid).
uint8_t* CalcSha512(const MrcMessage& message);
bool IsValid(const MrcMessage& message);
uint64_t SearchNonce(const MrcMessage& message, uint64_t start);
} // namespace MrcMessageProofOfWork
} // namespace jxq
