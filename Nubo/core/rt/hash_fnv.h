#pragma once
// Word-wise FNV-1a (64 bit): the hash of every framework hash functor. It consumes the key 8 bytes
// at a time, so a key of up to 8 bytes takes a single multiplication; it is not the byte-wise
// FNV-1a.
#include <cstdint>
#include <cstring>

namespace rt
{
namespace _details
{
constexpr uint64_t FNV_PRIME = 0x100000001B3ull;

inline uint64_t LoadWord(const uint8_t* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8); // little-endian machines only, as the whole framework
    return w;
}

// The 1 to 7 bytes of a key shorter than a word, zero-extended, in two or three loads that may
// overlap (the same byte lands on the same place twice) in place of one load per byte.
inline uint64_t LoadShortKey(const uint8_t* p, uint64_t size)
{
    if(size >= 4)
    {
        uint32_t low, high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + size - 4, 4);
        return low | uint64_t(high) << (8 * (size - 4));
    }
    return p[0] | uint64_t(p[size / 2]) << (8 * (size / 2)) | uint64_t(p[size - 1]) << (8 * (size - 1));
}
} // namespace _details

inline uint64_t HashFnv1aWords(const void* key, uint64_t size)
{
    using _details::FNV_PRIME;
    using _details::LoadWord;
    auto* p = static_cast<const uint8_t*>(key);
    uint64_t h = 0xCBF29CE484222325ull; // the offset basis
    if(size < 8)
        return size ? (h ^ _details::LoadShortKey(p, size)) * FNV_PRIME : h;
    const uint8_t* end = p + size;
    // Each step waits for the one before (a multiplication and an XOR), so two per pass only
    // spares the loop's own work.
    for(; end - p >= 16; p += 16)
    {
        h = (h ^ LoadWord(p)) * FNV_PRIME;
        h = (h ^ LoadWord(p + 8)) * FNV_PRIME;
    }
    if(end - p >= 8)
        h = (h ^ LoadWord(p)) * FNV_PRIME, p += 8;
    // The last 1 to 7 bytes are the top of the word that ends the key, which lies within it.
    if(p != end)
        h = (h ^ LoadWord(end - 8) >> (8 * (8 - (end - p)))) * FNV_PRIME;
    return h;
}
} // namespace rt
