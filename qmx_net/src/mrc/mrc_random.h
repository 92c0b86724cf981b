#pragma once
// Random bytes for envelope nonces, seeds and masks: the system's secure source, and Botan's
// automatically seeded generator only when that fails.
//
// Threads: any number at once.
// On failure (both sources fail): false, and the bytes are unspecified.
#include <cstdint>

namespace jxq
{
bool MrcRandomBytes(void* out, uint32_t len);
} // namespace jxq
