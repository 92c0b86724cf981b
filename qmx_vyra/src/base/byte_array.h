#pragma once
// osn::ByteArray: byte helpers of the chat and feed stores, which write 64-bit numbers most
// significant byte first.
//
// Threads: pure.
#include <cstddef>

namespace osn
{
struct ByteArray
{
    // Afterwards destination byte i is source byte n - 1 - i as it was before the call. The ranges
    // may be the same (reversed in place) or overlap either way; source bytes outside the
    // destination keep their values.
    static void CopyReverse(const void* source, void* destination, size_t n);
};
} // namespace osn
