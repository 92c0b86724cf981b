/*
 * Prices a version by blob size and days, and checks the hash paid for it. A smaller target means
 * more work; IsProofValid recomputes the work value from the record's own fields and compares it.
 */
#include "qmx_vyra/src/replica/dkvs/dkvs_work.h"

#include "Nubo/core/ext/ipp/sha256.h"

#include <cstring>

namespace osn
{
uint64_t DkvsWork::GetTarget(uint32_t blob_size, uint32_t days)
{
    // 1025 bytes count as 2 KiB. Adding 1023 before dividing would wrap for sizes near 2^32.
    const uint32_t kib = blob_size / 1024 + (blob_size % 1024 != 0);
    const uint32_t w = kib * days; // wraps, as every node computes it
    // For 2 KiB and 30 days w is 60 and the divisor 181657. It is 64 bits wide and at least
    // 104857, so never zero.
    return ~uint64_t(0) / (uint64_t(w) * 1280 + 104857);
}

void DkvsWork::WriteMessage(uint8_t out[MESSAGE_SIZE], uint64_t nonce, int64_t timestamp, uint32_t blob_size,
                            const HashValue& blob_id, int64_t work_time)
{
    // DkvsWorkHash relies on the nonce being the first 8 bytes.
    std::memcpy(out, &nonce, 8);
    std::memcpy(out + 8, &timestamp, 8);
    std::memcpy(out + 16, &blob_size, 4);
    std::memcpy(out + 20, blob_id.Bytes, 32);
    std::memcpy(out + 52, &work_time, 8);
}

uint64_t DkvsWork::GetWorkValue(uint64_t nonce, int64_t timestamp, uint32_t blob_size,
                                const HashValue& blob_id, int64_t work_time)
{
    uint8_t message[MESSAGE_SIZE], digest[32];
    WriteMessage(message, nonce, timestamp, blob_size, blob_id, work_time);
    if(!ext::ipp::Sha256(message, sizeof(message), digest))
        return ~uint64_t(0);
    uint64_t value;
    std::memcpy(&value, digest, 8);
    return value;
}

bool DkvsWork::IsProofValid(const KVPairMetadataNet& record)
{
    return GetWorkValue(record.nonce, record.timestamp, record.blob_size, record.blob_id, record.work_time) <
           GetTarget(record.blob_size, record.ttl_in_days);
}

uint32_t DkvsWork::GetAchievedDays(uint64_t best, uint32_t blob_size, uint32_t target_days)
{
    uint32_t days = target_days;
    // From 30 the tries are 30, 15, 7, 3 and 1.
    while(days && best >= GetTarget(blob_size, days))
        days /= 2;
    return days;
}
} // namespace osn
