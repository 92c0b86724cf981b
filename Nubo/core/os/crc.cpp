#include "Nubo/core/os/crc.h"

#include "Nubo/core/ext/ipp/byte_swap.h"

namespace os
{
namespace
{
// Entry i is i shifted right eight times, the polynomial XORed in after each shift that drops a 1.
template <typename T> struct CrcTable
{
    T entry[256];
    constexpr explicit CrcTable(T polynomial) : entry()
    {
        for(unsigned i = 0; i < 256; i++)
        {
            T v = T(i);
            for(int bit = 0; bit < 8; bit++)
                v = (v & 1) ? (v >> 1) ^ polynomial : v >> 1;
            entry[i] = v;
        }
    }
};

// Built at compile time, so there is nothing to initialise on first use and nothing to race on.
constexpr CrcTable<uint32_t> CRC32C_TABLE(0x82F63B78u);
constexpr CrcTable<uint32_t> CRC32_TABLE(0xEDB88320u);
constexpr CrcTable<uint64_t> CRC64_TABLE(0xC96C5795D7870F42ull);

template <typename T> T Update(const CrcTable<T>& table, const void* data, uint64_t len, T v)
{
    auto* p = static_cast<const uint8_t*>(data);
    for(uint64_t i = 0; i < len; i++)
        v = table.entry[(v ^ p[i]) & 0xFF] ^ (v >> 8);
    return v;
}
} // namespace

uint32_t crc32c(const void* data, uint64_t len, uint32_t previous)
{
    return ~Update(CRC32C_TABLE, data, len, ~previous);
}

uint32_t crc32(const void* data, uint64_t len, uint32_t previous)
{
    uint32_t v = ~ext::ipp::SwapBytes(previous);
    return ext::ipp::SwapBytes(~Update(CRC32_TABLE, data, len, v));
}

uint64_t crc64(const void* data, uint64_t len, uint64_t previous)
{
    return Update(CRC64_TABLE, data, len, previous);
}
} // namespace os
