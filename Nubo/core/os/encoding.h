#pragma once
// Byte blocks as text. The encoders write into a caller buffer sized by the caller and add no NUL.
#include <cstdint>

namespace os
{
// 2n lower-case hexadecimal digits, the high half of each byte first.
void Base16Encode(char* out, const void* data, uint64_t n);
// Standard Base64 (RFC 4648 alphabet, '=' padding): 4 characters for every started group of 3
// bytes.
void Base64Encode(char* out, const void* data, uint64_t n);

inline constexpr uint64_t Base64EncodeLength(uint64_t n) { return (n / 3 + (n % 3 != 0)) * 4; }
} // namespace os
