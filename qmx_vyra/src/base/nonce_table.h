#pragma once
// osn::NonceTable: the fixed 256 x 256 table through which envelope nonces are mixed with the
// user's root seed: a row per random byte, a column per seed byte. Every column is a permutation
// of 0 to 255, so that a uniformly random byte stays uniformly random whatever the seed byte.
// The table is drawn once per process by a fixed rule, the same in every installation.
// Threads: read by any number at once after its first use.
#include <cstdint>

namespace osn
{
using NonceTable = uint8_t[256][256];
// T[row][column].
const NonceTable& GetNonceTable();
} // namespace osn
