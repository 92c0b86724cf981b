#pragma once
// Byte blocks as text: hexadecimal and standard Base64. The encoders write into a caller buffer
// sized by the caller and add no NUL; the decoders never write past the size they are given. The
// string forms size the string themselves and answer false only when it cannot grow, or with the
// decoder's answer.
//
// Threads: the functions keep no state; any thread may call any of them at once.
// On failure: a decoder answers false, having written the bytes before the bad character (a string
// form keeps the length it was given for the result); a string that cannot grow is left as it was.
#include <cstdint>

#include "Nubo/core/rt/string.h"

namespace os
{
// 2n lower-case hexadecimal digits, the high half of each byte first.
void Base16Encode(char* out, const void* data, uint64_t n);
// Standard Base64 (RFC 4648 alphabet, '=' padding): 4 characters for every started group of 3
// bytes.
void Base64Encode(char* out, const void* data, uint64_t n);

inline constexpr uint64_t Base64EncodeLength(uint64_t n) { return (n / 3 + (n % 3 != 0)) * 4; }

[[nodiscard]] bool Base16Encode(const rt::String_Ref& bytes, rt::String& out);
// False unless len is exactly 2 * out_size and every character is a hexadecimal digit of either
// case; the bytes before a bad digit are written.
[[nodiscard]] bool Base16Decode(void* out, uint64_t out_size, const char* text, uint64_t len);
[[nodiscard]] bool Base16Decode(const rt::String_Ref& text, rt::String& out);

[[nodiscard]] bool Base64Encode(const rt::String_Ref& bytes, rt::String& out);
// The exact decoded size of a well-formed text, padded or not; 0 below 4 characters.
uint64_t Base64DecodeLength(const char* text, uint64_t len);
// *out_len is the output's capacity on entry and the number of bytes written on return, also on
// failure. False for a character outside the alphabet (no whitespace is skipped), a length of 4k +
// 1, or an output too small. In the last group any character outside the alphabet serves as '='.
[[nodiscard]] bool Base64Decode(void* out, uint64_t* out_len, const char* text, uint64_t len);
[[nodiscard]] bool Base64Decode(const rt::String_Ref& text, rt::String& out);
} // namespace os
