/*
 * Decides whether a record from outside may be accepted and which of two records wins. Both
 * orderings start from the same comparison of timestamp and blob id; the full one adds tie-breaks,
 * so replicas holding the same two records choose alike in whatever order they arrived.
 */
#include "qmx_vyra/src/replica/dkvs/dkvs_record_acceptance.h"

#include "qmx_vyra/src/replica/dkvs/dkvs_work.h"

#include <cstring>

namespace osn
{
namespace
{
// Negative, zero or positive as a's version is before, the same as or after b's.
int CompareVersions(const KVPairMetadataNet& a, const KVPairMetadataNet& b)
{
    const uint64_t ta = uint64_t(a.timestamp), tb = uint64_t(b.timestamp);
    if(ta != tb)
        return ta < tb ? -1 : 1;
    return CompareDkvsBlocks(a.blob_id.Bytes, b.blob_id.Bytes);
}

template <typename T> int CompareNumbers(T a, T b) { return a < b ? -1 : a > b ? 1 : 0; }
} // namespace

bool DkvsRecordAcceptance::Verify(const KVPairMetadataNet& record, int64_t network_time)
{
    const uint64_t latest = uint64_t(network_time) + AHEAD_MAX_MS;
    // The days are subtracted from the maximum instead of added to the work time, so the check
    // itself cannot overflow.
    const uint64_t expiry_room = uint64_t(INT64_MAX) - uint64_t(record.ttl_in_days) * DKVS_DAY_MS;
    // The plain number checks come first, so a record with bad times costs no hashing or signature
    // check.
    return record.timestamp != 0 && uint64_t(record.timestamp) <= latest &&
           uint64_t(record.work_time) <= latest && uint64_t(record.work_time) <= expiry_room &&
           DkvsWork::IsProofValid(record) && record.VerifySignature();
}

bool DkvsRecordAcceptance::IsNewer(const KVPairMetadataNet& a, const KVPairMetadataNet& b)
{
    int order = CompareVersions(a, b);
    if(!order)
        order = CompareNumbers(a.GetExpiry(), b.GetExpiry());
    if(!order)
        order = CompareNumbers(uint32_t(a.ttl_in_days), uint32_t(b.ttl_in_days));
    if(!order)
        order = CompareNumbers(uint64_t(a.nonce), uint64_t(b.nonce));
    if(!order)
        order = CompareNumbers(uint32_t(a.blob_size), uint32_t(b.blob_size));
    // With this last step only byte-identical records tie, and then neither is newer than the
    // other.
    if(!order)
        order = std::memcmp(a.Bytes(), b.Bytes(), KVPairMetadataNet::SIZE);
    return order > 0;
}

bool DkvsRecordAcceptance::IsLaterVersion(const KVPairMetadataNet& a, const KVPairMetadataNet& b)
{
    return CompareVersions(a, b) > 0;
}
} // namespace osn
