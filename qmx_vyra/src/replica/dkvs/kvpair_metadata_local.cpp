/*
 * Builds and updates a key's entry in place; storing the changed entry is left to the caller.
 */
#include "qmx_vyra/src/replica/dkvs/kvpair_metadata_local.h"

#include <algorithm>
#include <cstring>

namespace osn
{
bool KVPairMetadataLocal::FromStoredRow(const void* key, size_t key_len, const void* value, size_t value_len,
                                        KVPairMetadataLocal& out)
{
    // The value starts with the record and the record with its key, so the value's first 32 bytes
    // must equal the row's key.
    if(key_len != sizeof(DkvsKey) || value_len != SIZE || std::memcmp(key, value, sizeof(DkvsKey)) != 0)
        return false;
    std::memcpy(&out, value, SIZE);
    return true;
}

KVPairMetadataLocal KVPairMetadataLocal::FromFirst(const KVPairMetadataNet& record)
{
    KVPairMetadataLocal local;
    std::memset(&local, 0, sizeof(local));
    local.current = record;
    local.expiry = record.GetExpiry();
    return local;
}

void KVPairMetadataLocal::ReplaceCurrent(const KVPairMetadataNet& record)
{
    current = record;
    // With 2 days of ttl, an expiry 3 days after the work time moves to 5 days after it; one
    // already past gives 2 days after it.
    expiry =
        std::max(uint64_t(expiry), uint64_t(record.work_time)) + uint64_t(record.ttl_in_days) * DKVS_DAY_MS;
}

void KVPairMetadataLocal::KeepPrevious(const HashValue& blob_id, int64_t timestamp)
{
    has_previous = 1;
    previous_blob_id = blob_id;
    previous_timestamp = timestamp;
}

void KVPairMetadataLocal::ClearPrevious()
{
    has_previous = 0;
    std::memset(&previous_blob_id, 0, sizeof(previous_blob_id));
    previous_timestamp = 0;
}
} // namespace osn
