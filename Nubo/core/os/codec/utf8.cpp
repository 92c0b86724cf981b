/*
 * Converts between UTF-16 units and UTF-8 bytes, and sizes and copies text for a named charset.
 * Two walkers hold the parsing rules and pass each value with its output size to a callback; the
 * length functions add up the sizes while the writers store the values. Because both run the same
 * walker, a buffer of the counted length fits what is written. Convert relies on this when it
 * counts, allocates and then encodes.
 */
#include "Nubo/core/os/codec/utf8.h"

#include <cstring>

namespace os
{
namespace
{
bool IsSurrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDFFF; }
bool IsLowSurrogate(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Walks UTF-16 units, handing each code to emit(value, bytes): bytes is 1 to 4.
template <typename EMIT> void WalkUnits(const uint16_t* units, uint64_t count, EMIT emit)
{
    for(uint64_t i = 0; i < count; i++)
    {
        uint32_t u = units[i];
        if(u < 0x80)
            emit(u, 1);
        else if(u < 0x800)
            emit(u, 2);
        else if(!IsSurrogate(uint16_t(u)))
            emit(u, 3);
        else if(i + 1 < count)
        {
            // The unit after a surrogate is consumed with it, whether or not anything is emitted;
            // a surrogate in last place emits nothing.
            uint16_t next = units[++i];
            if(IsLowSurrogate(next))
                emit((u - 0xD800) * 1024 + (next - 0xDC00u), 4);
        }
    }
}

// Walks UTF-8 sequences, handing each decoded value to emit(value, units): units is 1 or 2.
template <typename EMIT> void WalkBytes(const char* text, uint64_t len, EMIT emit)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    for(uint64_t i = 0; i < len;)
    {
        uint8_t b = p[i];
        // The lead byte alone decides the size; 0 marks a byte that is stepped over without
        // output.
        int size = b < 0x80 ? 1 : b < 0xC0 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF4 ? 4 : 0;
        if(size == 0)
        {
            i++;
            continue;
        }
        // A sequence cut off by the end of the text ends the walk, so nothing past len is read.
        if(len - i < uint64_t(size))
            return;
        // The mask is 0x1F, 0x0F or 0x07 for sizes 2 to 4; E2 82 AC builds up 2, 0x82, 0x20AC.
        uint32_t v = size == 1 ? b : b & (0x7F >> size);
        for(int k = 1; k < size; k++)
            v = v << 6 | (p[i + k] & 0x3F);
        emit(v, size == 4 ? 2 : 1);
        i += size;
    }
}
} // namespace

uint64_t UTF8EncodeLength(const uint16_t* units, uint64_t count)
{
    uint64_t n = 0;
    WalkUnits(units, count, [&n](uint32_t, int bytes) { n += bytes; });
    return n;
}

uint32_t UTF8Encode(const uint16_t* units, uint64_t count, char* out)
{
    uint8_t* o = reinterpret_cast<uint8_t*>(out);
    WalkUnits(units, count,
              [&o](uint32_t v, int bytes)
              {
                  static constexpr uint8_t kLead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
                  if(bytes == 1)
                  {
                      *o++ = uint8_t(v);
                      return;
                  }
                  *o++ = uint8_t(kLead[bytes] | v >> (6 * (bytes - 1)));
                  for(int k = bytes - 2; k >= 0; k--)
                      *o++ = uint8_t(0x80 | ((v >> (6 * k)) & 0x3F));
              });
    return uint32_t(o - reinterpret_cast<uint8_t*>(out));
}

uint64_t UTF8DecodeLength(const char* text, uint64_t len)
{
    uint64_t n = 0;
    WalkBytes(text, len, [&n](uint32_t, int units) { n += units; });
    return n;
}

uint32_t UTF8Decode(const char* text, uint64_t len, uint16_t* out)
{
    uint16_t* o = out;
    WalkBytes(text, len,
              [&o](uint32_t v, int units)
              {
                  if(units == 1)
                      *o++ = uint16_t(v);
                  else
                      o[0] = uint16_t(0xD800 + (v >> 10)), o[1] = uint16_t(0xDC00 + (v & 0x3FF)), o += 2;
              });
    return uint32_t(o - out);
}

uint64_t UTF8ByteOffset(const char* text, uint64_t len, uint64_t n)
{
    // Any other byte steps 0, so it takes up the rest of the count where it stands.
    uint64_t offset = 0;
    for(uint64_t k = 0; k < n; k++)
    {
        // Too few sequences answer 0, as does a last one running past len: for the bytes 61 C3 A9,
        // n = 2 gives 3 and n = 3 gives 0.
        if(offset >= len)
            return 0;
        uint8_t b = uint8_t(text[offset]);
        uint64_t step = b < 0x80 ? 1 : b < 0xC0 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : 0;
        if(step == 0)
            break;
        offset += step;
    }
    return offset <= len ? offset : 0;
}

// Answers -1 for a charset it does not accept; names match case-sensitively. code_page becomes the
// iso-8859 part number and is 0 for the other charsets.
int64_t UTF8EncodeLengthMax(const char*, uint64_t len, const rt::String_Ref& charset, uint32_t& code_page)
{
    auto starts = [&charset](const char* prefix)
    {
        uint64_t n = std::strlen(prefix);
        return charset.GetLength() >= n && std::memcmp(charset.Begin(), prefix, n) == 0;
    };
    auto is = [&charset, &starts](const char* name)
    { return charset.GetLength() == std::strlen(name) && starts(name); };
    int64_t n = int64_t(len);
    code_page = 0;
    if(starts("iso-8859-"))
    {
        rt::String_Ref part = charset.SubStr(9);
        uint32_t number = 0;
        // One or two digits are taken, then numbers above 10 are refused: "iso-8859-9" passes,
        // "iso-8859-15" does not.
        bool digits = part.NotEmpty() && part.GetLength() <= 2;
        for(uint64_t i = 0; digits && i < part.GetLength(); i++)
            digits = part[i] >= '0' && part[i] <= '9', number = number * 10 + uint32_t(part[i] - '0');
        if(!digits || number > 10)
            return -1;
        code_page = number;
        return 2 * n;
    }
    // Three bytes for every started pair of input bytes, so 5 bytes give 9.
    if(is("shift-jis") || is("big5") || is("korean") || is("utf-16") || starts("ks") || starts("gb2312") ||
       starts("gb18030"))
        return 3 * ((n + 1) / 2);
    if(is("utf-8"))
        return n;
    if(starts("koi8-r") || starts("koi8-u"))
        return 2 * n;
    return -1;
}

uint64_t UTF8Encode(const char* text, uint64_t len, char* out, uint32_t code_page)
{
    if(code_page != 0)
        return 0;
    if(len)
        std::memcpy(out, text, len);
    // The NUL is not counted in the result, so out needs len + 1 bytes.
    out[len] = '\0';
    return len;
}

void __UTF8::Convert(const uint16_t* units, int count)
{
    // Cleared first, so null units, a count below 1 or a failed allocation leave _p null. On
    // success _p points into _buffer; a leading zero unit gives an empty, terminated text.
    _p = nullptr, _len = 0;
    if(!units || count <= 0)
        return;
    int n = 0;
    while(n < count && units[n])
        n++;
    uint64_t len = UTF8EncodeLength(units, uint64_t(n));
    if(!_buffer.SetSizeWith(len + 1))
        return;
    UTF8Encode(units, uint64_t(n), _buffer.Begin());
    _buffer.Begin()[len] = '\0';
    _p = _buffer.Begin(), _len = len;
}
} // namespace os
