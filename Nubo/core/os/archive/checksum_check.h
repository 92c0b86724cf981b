#pragma once
// Whether a checksum stored in an archive matches the one computed over what it covers. Fuzz
// builds accept any stored value, so that mutated headers and data reach the parsers behind their
// checksums; every other build compares.
//
// Threads: a pure function.
// On failure: false for a mismatch; the caller rejects what the checksum covers.
#include <cstdint>

namespace os::_details
{
[[nodiscard]] inline bool ChecksumMatches(uint32_t computed, uint32_t stored)
{
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    (void)computed, (void)stored;
    return true;
#else
    return computed == stored;
#endif
}
} // namespace os::_details
