#pragma once
// The media blob's cipher and proof of work.
//
// Cipher (convergent): the key is the SHA-256 of the plain media; the plain bytes, padded with
// zeros to a multiple of 16, are encrypted with AES-256-CBC under it, with the initialisation
// vector derived from the key's first 4 bytes (a little-endian u32); nothing else is added, so
// equal media gives an equal blob, and blob hash, on every node.
//
// Proof of work over an offload record: its first 44 bytes (all but the nonce) reduced once to
// their SHA-512, then trials as for messages (mrc_pow.h) against the work value
// 10 x min(size, 16384) + max(size - 16384, 0) + ((((size + 1024) x DTL) mod 2^32) >> 8) + 10240,
// in unsigned 32-bit arithmetic.
//
// Threads: any number at once; buffers are the caller's or the calling thread's.
// On failure: the cipher answers false for a length that is not a multiple of 16.
#include "qmx_net/src/mrc/hash_value.h"
#include "qmx_net/src/mrc/mrc_media_offload.h"

#include <cstdint>

namespace jxq
{
namespace _details
{
bool MrcMediaBlobCipher(const HashValue& key, const void* in, void* out, uint32_t length, bool encrypt);

struct MrcMediaBlobPow
{
    static constexpr uint32_t BUFFER_SIZE = 64;

    static uint32_t WorkValue(const MrcMediaOffload& record);
    static void _CalcSha512(const MrcMediaOffload& record, uint8_t buffer[BUFFER_SIZE]);
    static bool IsValid(const MrcMediaOffload& record);
    // From a random start.
    static uint64_t SearchNonce(const MrcMediaOffload& record);
};
} // namespace _details
} // namespace jxq
