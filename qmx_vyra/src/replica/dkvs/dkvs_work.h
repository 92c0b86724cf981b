#pragma once
// The proof of work of a replicated version. The work hash is SHA-256 over 60 bytes: the nonce,
// the timestamp, the blob size, the blob id and the work time, each as the record stores it; its
// first 8 bytes, read as an unsigned little-endian number, are the work value. For d days and a
// blob of k KiB (rounded up) the target is (2^64 - 1) / (w * 1280 + 104857), where w = k * d
// wraps in 32 bits; a record's proof holds when its work value is below the target of its own
// ttl_in_days. About w * 1280 + 104857 hashes are needed on average.
//
// Threads: pure functions; any number at once.
// On failure: should SHA-256 fail (OpenSSL out of memory), the work value is 2^64 - 1, which
// meets no target.
#include "qmx_vyra/src/replica/dkvs/dkvs_block.h"
#include "qmx_vyra/src/replica/dkvs/kvpair_metadata_net.h"

#include <cstdint>

namespace osn
{
struct DkvsWork
{
    static constexpr uint32_t MESSAGE_SIZE = 60;

    static uint64_t GetTarget(uint32_t blob_size, uint32_t days);
    static uint64_t GetWorkValue(uint64_t nonce, int64_t timestamp, uint32_t blob_size,
                                 const HashValue& blob_id, int64_t work_time);
    static bool IsProofValid(const KVPairMetadataNet& record);
    // The most days of target_days, halved (integer division) until best meets their target, that
    // best pays for; 0 when none does.
    static uint32_t GetAchievedDays(uint64_t best, uint32_t blob_size, uint32_t target_days);
    // The 60 hashed bytes for a nonce.
    static void WriteMessage(uint8_t out[MESSAGE_SIZE], uint64_t nonce, int64_t timestamp, uint32_t blob_size,
                             const HashValue& blob_id, int64_t work_time);
};
} // namespace osn
