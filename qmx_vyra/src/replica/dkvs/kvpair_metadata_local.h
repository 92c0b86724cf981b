#pragma once
// osn::KVPairMetadataLocal: the 209-byte record a store keeps of a key, in memory and as the value
// of "dkvs.kvpair_entry" (little-endian, packed): the current version's record, then an earlier
// version whose blob is kept while the current one's has not arrived (flag, blob id, timestamp),
// then the key's expiry. Successive versions and proofs of work add their days to the expiry.
//
// Threads: values.
// On failure: nothing fails.
#include "qmx_vyra/src/replica/dkvs/kvpair_metadata_net.h"

#include <cstddef>
#include <cstdint>

namespace osn
{
struct __attribute__((packed)) KVPairMetadataLocal
{
    static constexpr uint32_t SIZE = 209;

    KVPairMetadataNet current;
    uint8_t has_previous; // 1 while previous_blob_id's blob is kept
    HashValue previous_blob_id;
    int64_t previous_timestamp;
    uint64_t expiry;

    // A row of "dkvs.kvpair_entry" as stored: a 32-byte key and a 209-byte value holding that
    // key's record; false for a row of another size, or whose record names another key.
    static bool FromStoredRow(const void* key, size_t key_len, const void* value, size_t value_len,
                              KVPairMetadataLocal& out);
    // A key's first record: no earlier version, the record's own expiry.
    static KVPairMetadataLocal FromFirst(const KVPairMetadataNet& record);
    // A newer record (or a new proof of work) replaces the current one: the expiry becomes
    // max(expiry, its work time) + its days, unsigned, so that the days add up.
    void ReplaceCurrent(const KVPairMetadataNet& record);
    void KeepPrevious(const HashValue& blob_id, int64_t timestamp);
    void ClearPrevious();
};
static_assert(sizeof(KVPairMetadataLocal) == KVPairMetadataLocal::SIZE);
} // namespace osn
