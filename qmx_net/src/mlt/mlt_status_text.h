#pragma once
// The small renderings that the tunnels' status lines share: a link's receipt bits, a tunnel
// uid's stand-in, and a whole-number percentage.
//
// Threads: plain functions.
// On failure: nothing here fails.
#include "Nubo/core/os/sec/data_block.h"
#include "Nubo/core/rt/string.h"

#include <cstdint>

namespace jxq
{
// Bits 0 to 9 of the mask, bit 0 first: '*' for a set bit, '?' for a clear one. The width has
// no effect; callers pass the number of bits they keep.
rt::String BitmaskToString(uint64_t mask, uint8_t width);

// The uid authenticates every packet and is never sent, so status lines show the first 8 hex
// digits of its SHA-256 instead.
rt::String TunnelUidFingerprint(const sec::DataBlock<32, false>& uid);

// part × 100 ÷ whole in double precision, truncated; 0 when whole is 0 (nothing to count yet).
int64_t PercentOf(double part, double whole);
} // namespace jxq
