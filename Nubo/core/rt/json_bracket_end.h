#pragma once
// Finding where an object or array ends: a depth count over the brackets of the value's own kind,
// passing over quoted strings and length-prefixed values. The block kernels read 64 bytes at a
// time and give the same ends as the byte-by-byte scan. Threads: pure functions, any thread.
#include <cstdint>

namespace rt::_details
{
enum class BracketKernel
{
    BYTES, // byte by byte: any processor
    SSE2,  // 64-byte blocks classified 16 bytes at a time
    AVX2   // 64-byte blocks classified 32 bytes at a time, string masks by carry-less multiplication,
           // only closing brackets stepped, by population counts
};

bool BracketKernelAvailable(BracketKernel kernel);

// The fastest kernel this processor has, chosen while the program loads; until then (a text read
// by another static initialiser) it reads BYTES, which gives the same ends.
extern const BracketKernel FASTEST_BRACKET_KERNEL;

// One past the '}' or ']' that closes the object or array whose first byte is at begin, or null
// when it does not close before end. Only for an available kernel.
const char* BracketEnd(BracketKernel kernel, const char* begin, const char* end);
inline const char* BracketEnd(const char* begin, const char* end)
{
    return BracketEnd(FASTEST_BRACKET_KERNEL, begin, end);
}
} // namespace rt::_details
