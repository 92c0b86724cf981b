#pragma once
// osn::KVPairMetadataPendingPoW: a proof-of-work task, the 164-byte value of "dkvs.pending_pow"
// (little-endian, packed): bytes 0 to 139 of the record to finish (key, timestamp, blob size, blob
// id and signature), the work time and nonce of the record it was made from, the days it tries to
// reach and the least days worth publishing.
//
// Threads: values.
// On failure: nothing fails.
#include "qmx_vyra/src/replica/dkvs/kvpair_metadata_net.h"

#include <cstdint>

namespace osn
{
struct __attribute__((packed)) KVPairMetadataPendingPoW
{
    static constexpr uint32_t SIZE = 164;
    static constexpr uint32_t SIGNED_PART_SIZE = 140; // key to signature

    DkvsKey key;
    int64_t timestamp;
    uint32_t blob_size;
    HashValue blob_id;
    uint8_t signature[jxq::SIGNATURE_SIZE];
    int64_t work_time;
    uint32_t target_days;
    uint64_t nonce;
    uint32_t minimum_days;

    // A task over a record: its first 148 bytes and nonce, and the two day counts.
    static KVPairMetadataPendingPoW FromRecord(const KVPairMetadataNet& record, uint32_t target_days,
                                               uint32_t minimum_days);
    // The finished record: the signed part, then the given work time, days and nonce.
    KVPairMetadataNet ToRecord(int64_t work_time, uint32_t days, uint64_t nonce) const;
};
static_assert(sizeof(KVPairMetadataPendingPoW) == KVPairMetadataPendingPoW::SIZE);
} // namespace osn
