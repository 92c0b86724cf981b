/*
 * Percent-encodes and decodes in two layers: the pointer forms write into a caller's buffer and
 * return the length, and the string forms size the string for the worst case, run the pointer form
 * on it and cut it to that length.
 */
#include "Nubo/core/os/codec/url_encoding.h"

#include "Nubo/core/os/codec/hex_digit.h"

namespace os
{
namespace
{
bool IsUnreserved(uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}
} // namespace

uint32_t UrlEncode(const char* text, uint32_t len, char* out)
{
    static constexpr char kUpperHex[] = "0123456789ABCDEF";
    char* o = out;
    for(uint32_t i = 0; i < len; i++)
    {
        uint8_t c = uint8_t(text[i]);
        if(IsUnreserved(c))
            *o++ = char(c);
        else
            o[0] = '%', o[1] = kUpperHex[c >> 4], o[2] = kUpperHex[c & 15], o += 3;
    }
    return uint32_t(o - out);
}

uint32_t UrlDecode(const char* text, uint32_t len, char* out)
{
    char* o = out;
    for(uint32_t i = 0; i < len; i++)
    {
        if(text[i] != '%')
        {
            *o++ = text[i];
            continue;
        }
        // Both digits must lie inside the text, so a final "%4" stops the loop; the second is
        // looked up only after a valid first.
        int high = i + 2 < len ? _details::HexDigitValue(text[i + 1]) : -1;
        int low = high >= 0 ? _details::HexDigitValue(text[i + 2]) : -1;
        if(low < 0)
            break;
        *o++ = char(high << 4 | low);
        i += 2;
    }
    return uint32_t(o - out);
}

bool UrlEncode(const rt::String_Ref& text, rt::String& out)
{
    // The limit keeps three times the length within the 32-bit count; "a b" gets 9 bytes and is
    // cut to 5.
    if(text.GetLength() > UINT32_MAX / 3 || !out.SetLength(text.GetLength() * 3))
        return false;
    return out.SetLength(UrlEncode(text.Begin(), uint32_t(text.GetLength()), out.Begin()));
}

bool UrlDecode(const rt::String_Ref& text, rt::String& out)
{
    if(text.GetLength() > UINT32_MAX || !out.SetLength(text.GetLength()))
        return false;
    return out.SetLength(UrlDecode(text.Begin(), uint32_t(text.GetLength()), out.Begin()));
}
} // namespace os
