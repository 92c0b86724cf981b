/*
 * Turns bytes into lowercase hex or padded Base64 in the caller's buffer, adding no terminating
 * zero.
 */
#include "Nubo/core/os/encoding.h"

namespace os
{
// Fills exactly 2 * n chars of out.
void Base16Encode(char* out, const void* data, uint64_t n)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    auto* p = static_cast<const uint8_t*>(data);
    for(uint64_t i = 0; i < n; i++)
    {
        *out++ = DIGITS[p[i] >> 4];
        *out++ = DIGITS[p[i] & 0xF];
    }
}

// Fills (n + 2) / 3 * 4 chars of out, none when n is 0.
void Base64Encode(char* out, const void* data, uint64_t n)
{
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto* p = static_cast<const uint8_t*>(data);
    for(; n >= 3; n -= 3, p += 3)
    {
        uint32_t group = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        *out++ = ALPHABET[group >> 18];
        *out++ = ALPHABET[(group >> 12) & 63];
        *out++ = ALPHABET[(group >> 6) & 63];
        *out++ = ALPHABET[group & 63];
    }
    if(n)
    {
        // One or two bytes remain, zero bits filling the last digit: 0x4D alone splits into 19 and
        // 16, giving "TQ==".
        uint32_t group = uint32_t(p[0]) << 16 | (n == 2 ? uint32_t(p[1]) << 8 : 0);
        *out++ = ALPHABET[group >> 18];
        *out++ = ALPHABET[(group >> 12) & 63];
        *out++ = n == 2 ? ALPHABET[(group >> 6) & 63] : '=';
        *out++ = '=';
    }
}
} // namespace os
