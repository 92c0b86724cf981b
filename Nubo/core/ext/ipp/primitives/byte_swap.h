#pragma once
// Byte-order reversal of single values and of arrays of them in place.
#include <cstdint>

namespace ext::ipp
{
inline uint16_t SwapBytes(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t SwapBytes(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t SwapBytes(uint64_t v) { return __builtin_bswap64(v); }

template <typename T> void SwapBytesInPlace(T* values, uint64_t count)
{
    for(uint64_t i = 0; i < count; i++)
        values[i] = SwapBytes(values[i]);
}
} // namespace ext::ipp
