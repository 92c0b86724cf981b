#include "Nubo/core/os/crc.h"

#include "Nubo/core/ext/ipp/primitives/byte_swap.h"
#include "Nubo/core/ext/ipp/primitives/crc32.h"

#include <cstring>

namespace os
{
namespace
{
// Table 0: entry i is i shifted right eight times, the polynomial XORed in after each shift that
// drops a 1 bit. Table k advances table k-1 by one more zero byte, so that eight bytes are taken
// with eight lookups in one step (still one lookup per byte, without a chain of dependent ones).
template <typename T> struct CrcTables
{
    T entry[8][256];
    constexpr explicit CrcTables(T polynomial) : entry()
    {
        for(unsigned i = 0; i < 256; i++)
        {
            T v = T(i);
            for(int bit = 0; bit < 8; bit++)
                v = (v & 1) ? (v >> 1) ^ polynomial : v >> 1;
            entry[0][i] = v;
        }
        for(unsigned k = 1; k < 8; k++)
            for(unsigned i = 0; i < 256; i++)
                entry[k][i] = (entry[k - 1][i] >> 8) ^ entry[0][entry[k - 1][i] & 0xFF];
    }
};

// Built at compile time, so there is nothing to initialise on first use and nothing to race on.
constexpr CrcTables<uint32_t> CRC32C_TABLES(0x82F63B78u);
constexpr CrcTables<uint64_t> CRC64_TABLES(0xC96C5795D7870F42ull);

template <typename T> T Update(const CrcTables<T>& t, const void* data, uint64_t len, T v)
{
    auto* p = static_cast<const uint8_t*>(data);
    for(; len >= 8; p += 8, len -= 8)
    {
        uint64_t x;
        std::memcpy(&x, p, 8); // little-endian, as the whole framework
        x ^= v;
        v = t.entry[7][x & 0xFF] ^ t.entry[6][(x >> 8) & 0xFF] ^ t.entry[5][(x >> 16) & 0xFF] ^
            t.entry[4][(x >> 24) & 0xFF] ^ t.entry[3][(x >> 32) & 0xFF] ^ t.entry[2][(x >> 40) & 0xFF] ^
            t.entry[1][(x >> 48) & 0xFF] ^ t.entry[0][x >> 56];
    }
    for(; len; p++, len--)
        v = t.entry[0][(v ^ *p) & 0xFF] ^ (v >> 8);
    return v;
}
} // namespace

uint32_t crc32c(const void* data, uint64_t len, uint32_t previous)
{
    return ~Update(CRC32C_TABLES, data, len, ~previous);
}

// The ZIP checksum, byte-swapped on the way in and out: one implementation of CRC-32 serves both.
uint32_t crc32(const void* data, uint64_t len, uint32_t previous)
{
    return ext::ipp::SwapBytes(ext::ipp::Crc32(data, len, ext::ipp::SwapBytes(previous)));
}

uint64_t crc64(const void* data, uint64_t len, uint64_t previous)
{
    return Update(CRC64_TABLES, data, len, previous);
}
} // namespace os
