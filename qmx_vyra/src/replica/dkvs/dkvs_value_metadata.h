#pragma once
// osn::DkvsValueMetadata: what the deciphered cache records of a key's cached value, the 48-byte
// value of "dkvs.kvpair_deciphered_value_metadata_cache" (little-endian, packed): the cached
// version's timestamp and blob id, the plain value's length and whether the cached bytes are a
// private slot's value sealed with its version's tag secret (1) or the plain value (0).
//
// Threads: values.
// On failure: nothing fails.
#include "qmx_vyra/src/replica/dkvs/dkvs_block.h"

#include <cstdint>

namespace osn
{
struct __attribute__((packed)) DkvsValueMetadata
{
    uint64_t timestamp;
    HashValue blob_id;
    uint32_t length;
    uint32_t sealed;
};
static_assert(sizeof(DkvsValueMetadata) == 48);
} // namespace osn
