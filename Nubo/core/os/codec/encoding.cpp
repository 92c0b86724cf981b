#include "Nubo/core/os/codec/encoding.h"

#include "Nubo/core/os/codec/hex_digit.h"

#include <cstring>

namespace os
{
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

namespace
{
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t NOT_IN_ALPHABET = 0xFF;

// The two characters of every 12-bit value, so that three bytes take two lookups.
struct Base64Pairs
{
    char pair[4096][2];
    constexpr Base64Pairs() : pair()
    {
        for(unsigned i = 0; i < 4096; i++)
            pair[i][0] = ALPHABET[i >> 6], pair[i][1] = ALPHABET[i & 63];
    }
};
constexpr Base64Pairs BASE64_PAIRS;

// Each character's value already shifted to its place in a group of four (the first is shifted
// furthest), and a value with bits above the group's 24 for a character outside the alphabet, so
// that a group is four lookups ORed together and one test.
struct Base64Decoding
{
    uint8_t value[256];
    uint32_t placed[4][256];
    constexpr Base64Decoding() : value(), placed()
    {
        for(auto& v : value)
            v = NOT_IN_ALPHABET;
        for(uint8_t i = 0; i < 64; i++)
            value[uint8_t(ALPHABET[i])] = i;
        for(unsigned k = 0; k < 4; k++)
            for(unsigned c = 0; c < 256; c++)
                placed[k][c] = value[c] == NOT_IN_ALPHABET ? ~0u : uint32_t(value[c]) << (18 - 6 * k);
    }
};
constexpr Base64Decoding BASE64_DECODING;

uint8_t Base64Value(char c) { return BASE64_DECODING.value[uint8_t(c)]; }
bool InBase64(char c) { return Base64Value(c) != NOT_IN_ALPHABET; }

// The 24 bits of one group of four characters, or a value above 24 bits if one is outside the
// alphabet.
uint32_t DecodeGroup(const char* text)
{
    const auto& placed = BASE64_DECODING.placed;
    return placed[0][uint8_t(text[0])] | placed[1][uint8_t(text[1])] | placed[2][uint8_t(text[2])] |
           placed[3][uint8_t(text[3])];
}

void WriteGroupOf3(uint8_t* out, uint32_t group)
{
    uint8_t bytes[3] = {uint8_t(group >> 16), uint8_t(group >> 8), uint8_t(group)};
    std::memcpy(out, bytes, 3);
}

// Writes the first `count` bytes of a 24-bit group while there is room.
bool WriteGroup(uint8_t* out, uint64_t capacity, uint64_t& written, uint32_t group, int count)
{
    for(int i = 0; i < count; i++, written++)
    {
        if(written >= capacity)
            return false;
        out[written] = uint8_t(group >> (16 - 8 * i));
    }
    return true;
}

// Four characters of the 24 bits from the top of `bits` down.
void EncodeGroup(char* out, uint64_t bits)
{
    char text[4];
    std::memcpy(text, BASE64_PAIRS.pair[(bits >> 52) & 0xFFF], 2);
    std::memcpy(text + 2, BASE64_PAIRS.pair[(bits >> 40) & 0xFFF], 2);
    std::memcpy(out, text, 4);
}

uint64_t LoadBigEndian64(const uint8_t* p)
{
    uint64_t v = 0;
    for(int i = 0; i < 8; i++)
        v = v << 8 | p[i];
    return v;
}
} // namespace

void Base64Encode(char* out, const void* data, uint64_t n)
{
    auto* p = static_cast<const uint8_t*>(data);
    // Six bytes per step out of one eight-byte read, while eight bytes are left to read.
    for(; n >= 8; n -= 6, p += 6, out += 8)
    {
        uint64_t bits = LoadBigEndian64(p);
        char text[8];
        EncodeGroup(text, bits);
        EncodeGroup(text + 4, bits << 24);
        std::memcpy(out, text, 8);
    }
    for(; n >= 3; n -= 3, p += 3, out += 4)
        EncodeGroup(out, uint64_t(p[0]) << 56 | uint64_t(p[1]) << 48 | uint64_t(p[2]) << 40);
    if(n)
    {
        uint32_t group = uint32_t(p[0]) << 16 | (n == 2 ? uint32_t(p[1]) << 8 : 0);
        *out++ = ALPHABET[group >> 18];
        *out++ = ALPHABET[(group >> 12) & 63];
        *out++ = n == 2 ? ALPHABET[(group >> 6) & 63] : '=';
        *out++ = '=';
    }
}

bool Base16Encode(const rt::String_Ref& bytes, rt::String& out)
{
    if(!out.SetLength(2 * bytes.GetLength()))
        return false;
    Base16Encode(out.Begin(), bytes.Begin(), bytes.GetLength());
    return true;
}

bool Base16Decode(void* out, uint64_t out_size, const char* text, uint64_t len)
{
    if(len != 2 * out_size)
        return false;
    auto* o = static_cast<uint8_t*>(out);
    for(uint64_t i = 0; i < out_size; i++)
    {
        int high = _details::HexDigitValue(text[2 * i]);
        int low = _details::HexDigitValue(text[2 * i + 1]);
        if(high < 0 || low < 0)
            return false;
        o[i] = uint8_t(high << 4 | low);
    }
    return true;
}

bool Base16Decode(const rt::String_Ref& text, rt::String& out)
{
    return out.SetLength(text.GetLength() / 2) &&
           Base16Decode(out.Begin(), text.GetLength() / 2, text.Begin(), text.GetLength());
}

bool Base64Encode(const rt::String_Ref& bytes, rt::String& out)
{
    if(!out.SetLength(Base64EncodeLength(bytes.GetLength())))
        return false;
    Base64Encode(out.Begin(), bytes.Begin(), bytes.GetLength());
    return true;
}

uint64_t Base64DecodeLength(const char* text, uint64_t len)
{
    if(len < 4)
        return 0;
    uint64_t full = 3 * ((len + 3) / 4);
    uint64_t k = len / 4;
    uint64_t rest = len % 4;
    bool second_to_last = InBase64(text[len - 2]);
    bool last = InBase64(text[len - 1]);
    if(second_to_last && last)
        return rest <= 1 ? full : rest == 2 ? full - 2 : full - 1;
    if(second_to_last)
        return rest <= 1 ? 3 * k - 1 : rest == 2 ? 3 * k : 3 * k + 1;
    if(!last)
        return rest == 0 ? full - 2 : full;
    return full;
}

bool Base64Decode(void* out, uint64_t* out_len, const char* text, uint64_t len)
{
    uint64_t capacity = *out_len;
    uint64_t written = 0;
    *out_len = 0;
    if(len % 4 == 1)
        return false;
    auto* o = static_cast<uint8_t*>(out);
    uint64_t i = 0;
    // Whole groups while they fit: two at a time, the bytes of both written once both are known
    // good. A bad character, or too little room, is left to the group-by-group loop below, which
    // writes what comes before it.
    for(; len - i > 8 && capacity - written >= 6; i += 8, written += 6)
    {
        uint32_t first = DecodeGroup(text + i), second = DecodeGroup(text + i + 4);
        if((first | second) >> 24)
            break;
        WriteGroupOf3(o + written, first);
        WriteGroupOf3(o + written + 3, second);
    }
    for(; len - i > 4; i += 4)
    {
        uint32_t group = DecodeGroup(text + i);
        if(group >> 24)
            return *out_len = written, false;
        if(!WriteGroup(o, capacity, written, group, 3))
            return *out_len = written, false;
    }
    bool ok = true;
    if(i < len)
    {
        // The last group, '=' filled in up to four characters.
        char last[4] = {'=', '=', '=', '='};
        for(uint64_t k = 0; i + k < len; k++)
            last[k] = text[i + k];
        bool third = InBase64(last[2]), fourth = InBase64(last[3]);
        ok = InBase64(last[0]) && InBase64(last[1]) && (third || !fourth);
        if(ok)
        {
            uint32_t group = uint32_t(Base64Value(last[0])) << 18 | uint32_t(Base64Value(last[1])) << 12 |
                             (third ? uint32_t(Base64Value(last[2])) << 6 : 0) |
                             (fourth ? Base64Value(last[3]) : 0);
            ok = WriteGroup(o, capacity, written, group, 1 + third + fourth);
        }
    }
    *out_len = written;
    return ok;
}

bool Base64Decode(const rt::String_Ref& text, rt::String& out)
{
    // Two or three characters hold one or two bytes although the length table counts none.
    uint64_t len = text.GetLength();
    uint64_t capacity = len < 4 ? len * 3 / 4 : Base64DecodeLength(text.Begin(), len);
    if(!out.SetLength(capacity))
        return false;
    bool ok = Base64Decode(out.Begin(), &capacity, text.Begin(), len);
    out.SetLength(capacity);
    return ok;
}
} // namespace os
