#pragma once
// osn::PowDifficulty: the relay's proof-of-work difficulty (jxq::MrcPowDifficulty) as the social
// library offers it. Set, both IsFulfilled and the threshold and window are the relay's own, so a
// nonce found here is one every relay accepts. Only a search from 0 differs: it starts at 64 bits
// drawn from the calling thread's generator, so that two senders do not walk the same nonces.
//
// Threads: the difficulty is a value; hashing and the generator belong to the calling thread.
// On failure: nothing fails; a search has no bound on its trials (the work value on average).
#include "qmx_net/src/mrc/mrc_pow.h"

#include <cstdint>

namespace osn
{
struct PowDifficulty : jxq::MrcPowDifficulty
{
    // Counts up (wrapping) from start, or from a random start when start is 0, to the first nonce
    // that meets the target; the buffer is left holding it in bytes 0 to 7.
    uint64_t SearchNonce(uint8_t buffer[BUFFER_SIZE], uint64_t start) const;
};
} // namespace osn
