#pragma once
// jxq::MrcMediaOffload: the 52-byte record an envelope carries for each media blob stored outside
// it (little-endian, packed); jxq::MrcMediaOffloadItem adds the 32-byte key that decrypts the
// blob (all zero when this node only relays it). The record expires at minute_stamp x 60000 +
// DTL x 86400000 ms; the plain media is size - padding bytes.
//
// Threads: values.
// On failure: nothing fails.
#include "qmx_net/src/mrc/hash_value.h"

#include <cstdint>

namespace jxq
{
struct __attribute__((packed)) MrcMediaOffload
{
    HashValue gdp_hash;    // SHA-256 of the encrypted blob
    uint32_t size;         // of the encrypted blob, a multiple of 16
    uint32_t minute_stamp; // network time of the offload in minutes
    uint16_t DTL;          // days to live from minute_stamp
    uint8_t padding;       // zero bytes added to the plain media before encryption, 0 to 15
    uint8_t content_type;  // chosen by the sender
    uint64_t pow_nonce;    // proof of work over bytes 0 to 43

    int64_t GetExpiryMs() const { return int64_t(minute_stamp) * 60000 + int64_t(DTL) * 86400000; }
};
static_assert(sizeof(MrcMediaOffload) == 52);

struct __attribute__((packed)) MrcMediaOffloadItem
{
    MrcMediaOffload offload;
    HashValue data_hash; // SHA-256 of the plain media: the blob's key
};
static_assert(sizeof(MrcMediaOffloadItem) == 84);
} // namespace jxq
