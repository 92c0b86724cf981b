/*
 * Converts text between UTF-8 bytes and wide strings that hold one code point in each character,
 * and decodes Base64 text into bytes. Both conversion directions check every character and build
 * the result in a local string, so the caller's output changes only after the whole text has
 * passed. The Base64 decoders instead append straight to the output as they go. An empty text
 * converts to an empty text and counts as success.
 */
#include "qmx_vyra/src/base/util/wide_text.h"

#include <cstdint>

namespace MediaInfoLib
{
namespace
{
// The length of the UTF-8 sequence a lead byte starts, 0 for a byte that starts none.
int SequenceLength(uint8_t lead)
{
    if(lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, so leaving them out here spares the
    // decoder a two-byte overlong check.
    if(lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if(lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if(lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

bool IsCodePoint(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// On false, bytes holds the characters encoded before the bad one, so callers pass a local string.
// For example, U+20AC takes the three-byte branch and becomes E2 82 AC.
bool EncodeUTF8(const std::wstring& text, std::string& bytes)
{
    bytes.clear();
    bytes.reserve(text.size());
    for(wchar_t w : text)
    {
        const uint32_t c = uint32_t(w);
        if(!IsCodePoint(c))
            return false;
        if(c < 0x80)
            bytes += char(c);
        else if(c < 0x800)
            bytes += {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
        else if(c < 0x10000)
            bytes += {char(0xE0 | c >> 12), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
        else
            bytes += {char(0xF0 | c >> 18), char(0x80 | (c >> 12 & 0x3F)), char(0x80 | (c >> 6 & 0x3F)),
                      char(0x80 | (c & 0x3F))};
    }
    return true;
}

template <typename OUT> void AppendByte(OUT& out, uint8_t b);
template <> void AppendByte(std::string& out, uint8_t b) { out += char(b); }
template <> void AppendByte(rt::String& out, uint8_t b)
{
    out += rt::String_Ref(reinterpret_cast<const char*>(&b), 1);
}

// Collects four 6-bit values into 24 bits and writes them as three bytes, highest first. "TWE="
// stops at '=' with three values, 19, 22 and 4; shifted left by 6 they make 0x4D6100, and the
// bytes 4D and 61 are written. A single leftover character has only 6 bits and is dropped.
template <typename OUT> bool DecodeBase64(const std::wstring& text, OUT& out)
{
    uint32_t group = 0;
    int count = 0;
    for(wchar_t c : text)
    {
        const size_t value = c == L'=' ? std::wstring::npos : base64_chars.find(c);
        if(value == std::wstring::npos)
            break;
        group = group << 6 | uint32_t(value);
        if(++count == 4)
        {
            for(int shift = 16; shift >= 0; shift -= 8)
                AppendByte(out, uint8_t(group >> shift));
            group = 0, count = 0;
        }
    }
    // Two leftover characters make one byte, three make two.
    if(count >= 2)
    {
        group <<= 6 * (4 - count);
        for(int i = 0, shift = 16; i < count - 1; i++, shift -= 8)
            AppendByte(out, uint8_t(group >> shift));
    }
    return true;
}
} // namespace

const std::wstring base64_chars = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool UTF8ToWideString(const rt::String_Ref& text, std::wstring& out)
{
    std::wstring wide;
    const auto* p = reinterpret_cast<const uint8_t*>(text.Begin());
    const uint64_t len = text.GetLength();
    for(uint64_t i = 0; i < len;)
    {
        const int n = SequenceLength(p[i]);
        // Checked before the continuation bytes are read, so a sequence cut off at the end of the
        // text fails without reading past it.
        if(n == 0 || i + n > len)
            return false;
        // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four.
        uint32_t c = n == 1 ? p[i] : p[i] & (0xFF >> (n + 1));
        for(int k = 1; k < n; k++)
        {
            if((p[i + k] & 0xC0) != 0x80)
                return false;
            c = c << 6 | (p[i + k] & 0x3F);
        }
        // Overlong three- and four-byte forms and surrogates are no characters.
        if((n == 3 && c < 0x800) || (n == 4 && c < 0x10000) || !IsCodePoint(c))
            return false;
        wide += wchar_t(c);
        i += uint64_t(n);
    }
    out.swap(wide);
    return true;
}

bool WideStringToUTF8(const std::wstring& text, rt::String& out)
{
    std::string bytes;
    if(!EncodeUTF8(text, bytes))
        return false;
    out = rt::String_Ref(bytes);
    return true;
}

bool WideStringToUTF8(const std::wstring& text, std::string& out)
{
    std::string bytes;
    if(!EncodeUTF8(text, bytes))
        return false;
    out.swap(bytes);
    return true;
}

// The output is not cleared first: decoded bytes follow what it already holds.
bool Base64Decode(const std::wstring& text, std::string& out) { return DecodeBase64(text, out); }
bool Base64Decode(const std::wstring& text, rt::String& out) { return DecodeBase64(text, out); }
} // namespace MediaInfoLib
