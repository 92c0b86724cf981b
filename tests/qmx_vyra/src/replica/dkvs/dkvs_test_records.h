#pragma once
// Records for the replicated store's tests: signed by an owner and, when asked, worked until their
// proof holds for their days (small day counts keep that to about 10^5 hashes).
#include "qmx_vyra/src/replica/dkvs/dkvs_work.h"
#include "qmx_vyra/src/replica/dkvs/kvpair_metadata_net.h"
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_test_keys.h"

#include <cstring>

namespace dkvs_test
{
struct RecordFields
{
    int slot = 1;
    int64_t timestamp = 1700000000000;
    uint8_t blob_byte = 0x11; // the blob id is 32 of these
    uint32_t blob_size = 64;
    int64_t work_time = 1700000000000;
    uint32_t ttl_in_days = 0;
};

inline osn::KVPairMetadataNet SignedRecord(const jxq::ED_PrivateKey& owner, const RecordFields& fields)
{
    osn::KVPairMetadataNet r;
    std::memset(&r, 0, sizeof(r));
    r.key = osn::DkvsKey::FromPrivateKey(owner, fields.slot);
    r.timestamp = fields.timestamp;
    r.blob_size = fields.blob_size;
    std::memset(r.blob_id.Bytes, fields.blob_byte, 32);
    r.Sign(owner);
    r.work_time = fields.work_time;
    r.ttl_in_days = fields.ttl_in_days;
    return r;
}

// The first nonce from 0 whose work value meets the record's days.
inline osn::KVPairMetadataNet WorkedRecord(const jxq::ED_PrivateKey& owner, const RecordFields& fields)
{
    osn::KVPairMetadataNet r = SignedRecord(owner, fields);
    for(r.nonce = 0; !osn::DkvsWork::IsProofValid(r); r.nonce++)
    {
    }
    return r;
}
} // namespace dkvs_test
