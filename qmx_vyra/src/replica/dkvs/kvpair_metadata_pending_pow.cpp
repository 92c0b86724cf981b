/*
 * Turns a signed record into a work task and back by copying the bytes both structs lay out alike,
 * so the signature carries over and finishing a task needs no private key.
 */
#include "qmx_vyra/src/replica/dkvs/kvpair_metadata_pending_pow.h"

#include <cstring>

namespace osn
{
KVPairMetadataPendingPoW KVPairMetadataPendingPoW::FromRecord(const KVPairMetadataNet& record,
                                                              uint32_t target_days, uint32_t minimum_days)
{
    KVPairMetadataPendingPoW task;
    // Key to signature must keep the same packed order in both structs; the fields after them are
    // set by name.
    std::memcpy(&task, &record, SIGNED_PART_SIZE);
    task.work_time = record.work_time;
    task.target_days = target_days;
    task.nonce = record.nonce;
    task.minimum_days = minimum_days;
    return task;
}

KVPairMetadataNet KVPairMetadataPendingPoW::ToRecord(int64_t work_time, uint32_t days, uint64_t nonce) const
{
    KVPairMetadataNet record;
    std::memcpy(&record, this, SIGNED_PART_SIZE);
    record.work_time = work_time;
    record.ttl_in_days = days;
    record.nonce = nonce;
    return record;
}
} // namespace osn
