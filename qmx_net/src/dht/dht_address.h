#pragma once
// jxq::DhtAddress: the 20-byte identifier of a DHT node, a swarm or an info hash, a plain value
// compared and ordered byte-wise, written as 40 lower-case hexadecimal digits. Its common-prefix
// measure (Match) is the DHT distance; CyclicLessThan orders addresses around the ring.
// Threads: a plain value; ZeroValue is safe from any thread.
#include "Nubo/core/rt/string.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

namespace jxq
{
struct DhtAddress
{
    static constexpr uint32_t LEN = 20;
    uint8_t Bytes[LEN];

    // 40 hexadecimal digits, 32 base32hex characters (either case) or 28 standard Base64
    // characters; any other length, or a text that does not decode to exactly 20 bytes, is false
    // and leaves the value undefined.
    bool FromString(const rt::String_Ref& text);
    // A new node identifier: the multiply-with-carry pair seeded from the system's random source.
    void Random();
    // The same from a given seed (seeds at the generators' fixed points are moved first).
    void RandomFromSeed(uint32_t seed);
    // The SHA-1 digest of the data. On failure (no SHA-1 in OpenSSL): false, and the zero address.
    bool FromHash(const void* data, uint64_t len);

    static const DhtAddress& ZeroValue();
    bool IsZero() const { return *this == ZeroValue(); }

    // The number of leading bits a and b share, 0 to 160; 160 - Match is the DHT distance.
    static uint32_t Match(const DhtAddress& a, const DhtAddress& b);
    // Orders by the little-endian words of bytes 0..7, 8..15 and 16..19 in turn; within a word,
    // a precedes b when b lies less than half the word's range ahead of it.
    static bool CyclicLessThan(const DhtAddress& a, const DhtAddress& b);

    bool operator==(const DhtAddress& x) const { return std::memcmp(Bytes, x.Bytes, LEN) == 0; }
    bool operator!=(const DhtAddress& x) const { return !(*this == x); }
    bool operator<(const DhtAddress& x) const { return std::memcmp(Bytes, x.Bytes, LEN) < 0; }
};
} // namespace jxq

template <> struct std::hash<jxq::DhtAddress>
{
    size_t operator()(const jxq::DhtAddress& a) const
    {
        return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(a.Bytes), a.LEN));
    }
};
