#pragma once
// What a store accepts of a metadata record from another node or the cloud, and the one order in
// which every replica settles on the same current version of a key.
//   Verify: the timestamp is not 0, and it and the work time are at most an hour ahead of the
//   network time (unsigned); the expiry, work time + ttl_in_days days, stays within 2^63 - 1; the
//   proof of work holds; the owner's signature verifies.
//   IsNewer: the first difference decides, the greater being the newer: timestamp, blob id (word
//   order), expiry, ttl_in_days, nonce, blob size (all unsigned), then the 160 bytes in order.
//   IsLaterVersion: the same by timestamp and blob id alone: the version, not its proof.
//
// Threads: pure functions; any number at once.
// On failure: false, without a log.
#include "qmx_vyra/src/replica/dkvs/kvpair_metadata_net.h"

#include <cstdint>

namespace osn
{
struct DkvsRecordAcceptance
{
    static constexpr uint64_t AHEAD_MAX_MS = 3600000;

    static bool Verify(const KVPairMetadataNet& record, int64_t network_time);
    static bool IsNewer(const KVPairMetadataNet& a, const KVPairMetadataNet& b);
    static bool IsLaterVersion(const KVPairMetadataNet& a, const KVPairMetadataNet& b);
};
} // namespace osn
