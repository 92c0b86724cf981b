#pragma once
// Word-wise FNV-1a (64 bit): the hash of every framework hash functor. It consumes the key 8 bytes
// at a time, so a key of up to 8 bytes takes a single multiplication; it is not the byte-wise
// FNV-1a.
#include <cstdint>
#include <cstring>

namespace rt
{
inline uint64_t HashFnv1aWords(const void* key, uint64_t size)
{
    constexpr uint64_t OFFSET_BASIS = 0xCBF29CE484222325ull;
    constexpr uint64_t PRIME = 0x100000001B3ull;
    auto* p = static_cast<const uint8_t*>(key);
    uint64_t h = OFFSET_BASIS;
    for(; size >= 8; p += 8, size -= 8)
    {
        uint64_t w;
        std::memcpy(&w, p, 8); // little-endian machines only, as the whole framework
        h = (h ^ w) * PRIME;
    }
    if(size)
    {
        uint64_t tail = 0;
        for(uint64_t i = 0; i < size; i++)
            tail |= uint64_t(p[i]) << (8 * i);
        h = (h ^ tail) * PRIME;
    }
    return h;
}
} // namespace rt
