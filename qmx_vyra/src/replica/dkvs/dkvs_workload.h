#pragma once
// osn::DkvsWorkload: the store's twelve counters, in the order the node reports them as
// dkvs_total_count, dkvs_missing_count, dkvs_outdated_count, dkvs_total_bytes,
// dkvs_missing_bytes, dkvs_outdated_bytes, dkvs_keepalive_hashrate, dkvs_unseen_key_count,
// dkvs_dying_key_count, dkvs_unhealthy_key_count, dkvs_keepalive_key_count and
// dkvs_keepalive_hashes.
//
// Threads: values.
// On failure: nothing fails.
#include <cstdint>

namespace osn
{
struct DkvsWorkload
{
    uint64_t total_count = 0;
    uint64_t missing_count = 0;  // current blob absent, no earlier blob
    uint64_t outdated_count = 0; // current blob absent, an earlier blob held
    uint64_t total_bytes = 0;    // current blob sizes
    uint64_t missing_bytes = 0;
    uint64_t outdated_bytes = 0; // sizes of the earlier blobs held instead
    uint64_t keepalive_hashrate = 0;
    uint64_t unseen_key_count = 0; // kept alive, never recorded
    uint64_t dying_key_count = 0;
    uint64_t unhealthy_key_count = 0;
    uint64_t keepalive_key_count = 0;
    uint64_t keepalive_hashes = 0;
};
static_assert(sizeof(DkvsWorkload) == 12 * 8);
} // namespace osn
