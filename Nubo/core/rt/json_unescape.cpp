#include "Nubo/core/rt/json_unescape.h"

#include "Nubo/core/os/codec/hex_digit.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Writes the escape whose backslash is at in[i] (a byte follows it) and steps i past it.
char* WriteEscape(const char* in, uint64_t n, uint64_t& i, char* o)
{
    int32_t unit = in[i + 1] == 'u' && n - i >= 6 ? ReadUnit(in + i + 2) : -1;
    if(unit >= 0)
    {
        i += 6;
        return WriteUtf8(o, uint32_t(unit));
    }
    *o++ = EscapedCharacter(in[i + 1]);
    i += 2;
    return o;
}

#if defined(__SSE2__)
// While 17 bytes or more are left, 16 at a time are copied as they are and the output stepped up to
// the first backslash among them, whose escape is then written. The output is never ahead of the
// input, so a 16-byte store stays within the n bytes written to; it must not overlap the input.
char* UnescapeBlocks(const char* in, uint64_t n, uint64_t& i, char* o)
{
    while(n - i >= 17)
    {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
        uint32_t backslashes = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
        if(!backslashes)
        {
            i += 16, o += 16;
            continue;
        }
        int run = __builtin_ctz(backslashes);
        i += uint64_t(run), o += run;
        o = WriteEscape(in, n, i, o);
    }
    return o;
}
#endif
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
#if defined(__SSE2__)
    if(uintptr_t(in) + n <= uintptr_t(o) || uintptr_t(o) + n <= uintptr_t(in))
        o = UnescapeBlocks(in, n, i, o);
#endif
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
        o = WriteEscape(in, n, i, o);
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
