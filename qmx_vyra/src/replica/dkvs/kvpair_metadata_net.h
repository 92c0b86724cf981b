#pragma once
// osn::KVPairMetadataNet: the 160-byte signed record of one version of a replicated value, the same
// in packets, in cloud uploads and at the start of the stored entry (little-endian, packed):
//   0 store key   32 timestamp   40 blob size   44 blob id   76 signature   140 work time
//   148 ttl_in_days   152 nonce
// The owner signs bytes 0 to 75 (Ed25519, detached) with the data key that the store key names;
// the proof of work (dkvs_work.h) over the rest decides how many days the version lives.
//
// Threads: values.
// On failure: VerifySignature answers false for a signature that does not verify.
#include "qmx_net/src/mrc/mrc_keys.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_block.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_key.h"

#include <cstdint>

namespace osn
{
constexpr uint64_t DKVS_DAY_MS = 86400000;

struct __attribute__((packed)) KVPairMetadataNet
{
    static constexpr uint32_t SIZE = 160;
    static constexpr uint32_t SIGNED_SIZE = 76; // key, timestamp, blob size and blob id

    DkvsKey key;
    int64_t timestamp; // the version's time, chosen by its writer
    uint32_t blob_size;
    HashValue blob_id;
    uint8_t signature[jxq::SIGNATURE_SIZE];
    int64_t work_time; // when the proof of work was computed
    uint32_t ttl_in_days;
    uint64_t nonce;

    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this); }
    // Work time + ttl_in_days days as unsigned numbers, wrapping as they do.
    uint64_t GetExpiry() const { return uint64_t(work_time) + uint64_t(ttl_in_days) * DKVS_DAY_MS; }
    // Signs bytes 0 to 75 with the owner's private key.
    void Sign(const jxq::ED_PrivateKey& owner);
    // Against the store key with byte 31 set to 0.
    bool VerifySignature() const;
    // What the sync tree holds for the record: the framework's CRC-32 of the 160 bytes (zlib's,
    // its four bytes reversed).
    uint32_t GetTreeChecksum() const;
};
static_assert(sizeof(KVPairMetadataNet) == KVPairMetadataNet::SIZE);
} // namespace osn
