#pragma once
// The value of one hexadecimal digit of either case, shared by the decoders of hex and URL text.
//
// Threads: a pure function, usable at compile time too.
// On failure: -1 says the byte is no digit.

namespace os
{
namespace _details
{
// 0 to 15, or -1 for any other byte.
constexpr int HexDigitValue(char c)
{
    if(c >= '0' && c <= '9')
        return c - '0';
    if(c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if(c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace _details
} // namespace os
