#include "Nubo/core/rt/json_unescape.h"

#include "Nubo/core/os/codec/hex_digit.h"

#include <cstring>

namespace rt
{
namespace
{
char EscapedCharacter(char c)
{
    switch(c)
    {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return c;
    }
}

// The four hexadecimal digits at p as one unit, or -1.
int32_t ReadUnit(const char* p)
{
    int32_t unit = 0;
    for(int i = 0; i < 4; i++)
    {
        int digit = os::_details::HexDigitValue(p[i]);
        if(digit < 0)
            return -1;
        unit = unit << 4 | digit;
    }
    return unit;
}

char* WriteUtf8(char* out, uint32_t unit)
{
    if(unit <= 0x7F)
        *out++ = char(unit);
    else if(unit < 0x800)
        *out++ = char(0xC0 | unit >> 6), *out++ = char(0x80 | (unit & 0x3F));
    else
        *out++ = char(0xE0 | unit >> 12), *out++ = char(0x80 | ((unit >> 6) & 0x3F)),
        *out++ = char(0x80 | (unit & 0x3F));
    return out;
}
} // namespace

void JsonObject::UnescapeStringValue(const String_Ref& escaped, String& out)
{
    uint64_t n = escaped.GetLength();
    // The text can only shrink, so it is written in place from the start of a block of n bytes.
    if(n == 0 || !out.SetLength(n))
    {
        out.SetLength(0);
        return;
    }
    const char* in = escaped.Begin();
    char* o = out.Begin();
    uint64_t i = 0;
    while(n - i >= 2)
    {
        // The run up to the next backslash that has a byte after it is copied at once (moved,
        // since the output may be the input itself).
        const void* backslash = std::memchr(in + i, '\\', n - 1 - i);
        uint64_t run = backslash ? uint64_t(static_cast<const char*>(backslash) - in) - i : n - i;
        std::memmove(o, in + i, run);
        o += run, i += run;
        if(!backslash)
            break;
        int32_t unit = in[i + 1] == 'u' && n - i >= 6 ? ReadUnit(in + i + 2) : -1;
        if(unit >= 0)
            o = WriteUtf8(o, uint32_t(unit)), i += 6;
        else
            *o++ = EscapedCharacter(in[i + 1]), i += 2;
    }
    if(i < n)
        *o++ = in[i];
    // Most strings hold no escape and keep their length, terminator included.
    if(uint64_t(o - out.Begin()) != n)
        out.SetLength(uint64_t(o - out.Begin()));
}
JsonUnescapeString::JsonUnescapeString(const String_Ref& escaped)
{
    JsonObject::UnescapeStringValue(escaped, *this);
}
} // namespace rt
