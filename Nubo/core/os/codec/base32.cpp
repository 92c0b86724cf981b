#include "Nubo/core/os/codec/base32.h"

#include <bit>
#include <cstring>

namespace os
{
namespace
{
constexpr uint8_t kEncodedTail[5] = {0, 2, 4, 5, 7};
constexpr uint8_t kDecodedTail[8] = {0, 0, 1, 0, 2, 3, 0, 4};
constexpr bool kValidTail[8] = {true, false, true, false, true, true, false, true};

// Five bytes from p as the low 40 bits, the first byte highest.
uint64_t LoadFive(const uint8_t* p)
{
    return uint64_t(p[0]) << 32 | uint64_t(p[1]) << 24 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 8 | p[4];
}

// The low 40 bits as five bytes, the highest first.
void StoreFive(uint8_t* out, uint64_t bits)
{
    uint64_t first_highest = bits << 24;
    if constexpr(std::endian::native == std::endian::little)
        first_highest = __builtin_bswap64(first_highest);
    std::memcpy(out, &first_highest, 5);
}

// The two characters of every 10-bit value in one alphabet, so that five bytes take four lookups.
template <const char* ALPHABET> struct Base32Pairs
{
    char pair[1024][2];
    constexpr Base32Pairs() : pair()
    {
        for(unsigned i = 0; i < 1024; i++)
            pair[i][0] = ALPHABET[i >> 5], pair[i][1] = ALPHABET[i & 31];
    }
};
template <const char* ALPHABET> constexpr Base32Pairs<ALPHABET> BASE32_PAIRS;

template <const char* ALPHABET> void Encode(char* out, const void* data, uint64_t len)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Whole groups of five bytes, eight characters each.
    for(; len >= 5; p += 5, len -= 5, out += 8)
    {
        uint64_t bits = LoadFive(p);
        char text[8];
        for(int k = 0; k < 4; k++)
            std::memcpy(text + 2 * k, BASE32_PAIRS<ALPHABET>.pair[(bits >> (30 - 10 * k)) & 1023], 2);
        std::memcpy(out, text, 8);
    }
    uint32_t bits = 0;
    int count = 0;
    for(uint64_t i = 0; i < len; i++)
    {
        bits = (bits << 8) | p[i];
        count += 8;
        while(count >= 5)
            count -= 5, *out++ = ALPHABET[(bits >> count) & 31];
    }
    if(count)
        *out = ALPHABET[(bits << (5 - count)) & 31];
}

// Every byte's value in one alphabet, BASE32_NOT_IN_ALPHABET outside it, so that a character takes
// one lookup and no range test.
struct Base32Values
{
    uint8_t value[256];
    explicit constexpr Base32Values(uint8_t (*value_of)(char)) : value()
    {
        for(unsigned c = 0; c < 256; c++)
            value[c] = value_of(char(c));
    }
};

constexpr uint8_t CrockfordValue(char c)
{
    uint8_t i = uint8_t(c - '0');
    return i < sizeof(_details::_base32_crockford_decoding.value)
               ? _details::_base32_crockford_decoding.value[i]
               : _details::BASE32_NOT_IN_ALPHABET;
}

constexpr uint8_t ExtendHexValue(char c)
{
    if(c >= '0' && c <= '9')
        return uint8_t(c - '0');
    if(c >= 'A' && c <= 'V')
        return uint8_t(c - 'A' + 10);
    if(c >= 'a' && c <= 'v')
        return uint8_t(c - 'a' + 10);
    return _details::BASE32_NOT_IN_ALPHABET;
}

constexpr Base32Values CROCKFORD_VALUES(CrockfordValue);
constexpr Base32Values EXTEND_HEX_VALUES(ExtendHexValue);

// Surplus low bits of the last character fall away, since only whole bytes are written.
bool Decode(void* out, uint64_t out_size, const char* text, uint64_t len, const Base32Values& values)
{
    if(!kValidTail[len % 8] || out_size != Base32DecodeLength(len))
        return false;
    uint8_t* o = static_cast<uint8_t*>(out);
    // Whole groups of eight characters, five bytes each; a character outside the alphabet has bits
    // above the five of a value, so one test covers the group.
    for(; len >= 8; text += 8, len -= 8, o += 5)
    {
        uint64_t bits = 0;
        unsigned any = 0;
        for(int k = 0; k < 8; k++)
        {
            uint8_t v = values.value[uint8_t(text[k])];
            any |= v;
            bits |= uint64_t(v) << (35 - 5 * k);
        }
        if(any > 31)
            return false;
        StoreFive(o, bits);
    }
    uint32_t bits = 0;
    int count = 0;
    for(uint64_t i = 0; i < len; i++)
    {
        uint8_t v = values.value[uint8_t(text[i])];
        if(v == _details::BASE32_NOT_IN_ALPHABET)
            return false;
        bits = (bits << 5) | v;
        count += 5;
        if(count >= 8)
            count -= 8, *o++ = uint8_t(bits >> count);
    }
    return true;
}
} // namespace

uint64_t Base32EncodeLength(uint64_t len) { return len / 5 * 8 + kEncodedTail[len % 5]; }

uint64_t Base32DecodeLength(uint64_t len)
{
    return kValidTail[len % 8] ? len / 8 * 5 + kDecodedTail[len % 8] : 0;
}

void Base32CrockfordEncode(char* out, const void* data, uint64_t len)
{
    Encode<_details::_base32_crockford_encoding_uppercase>(out, data, len);
}

void Base32CrockfordEncodeLowercase(char* out, const void* data, uint64_t len)
{
    Encode<_details::_base32_crockford_encoding_lowercase>(out, data, len);
}

void Base32Encode(char* out, const void* data, uint64_t len)
{
    Encode<_details::_base32_extendhex_encoding_uppercase>(out, data, len);
}

void Base32EncodeLowercase(char* out, const void* data, uint64_t len)
{
    Encode<_details::_base32_extendhex_encoding_lowercase>(out, data, len);
}

bool Base32CrockfordDecode(void* out, uint64_t out_size, const char* text, uint64_t len)
{
    return Decode(out, out_size, text, len, CROCKFORD_VALUES);
}

// Six whole groups and four characters, all unrolled; one test for a character outside the
// alphabet at the end, as bits above the five of a value gather in `any`.
bool Base32CrockfordDecode32(uint8_t out[32], const char text[52])
{
    const uint8_t* value = CROCKFORD_VALUES.value;
    unsigned any = 0;
    for(int group = 0; group < 6; group++, text += 8, out += 5)
    {
        uint64_t bits = 0;
        for(int k = 0; k < 8; k++)
        {
            const uint8_t v = value[uint8_t(text[k])];
            any |= v;
            bits |= uint64_t(v) << (35 - 5 * k); // no chain from one character to the next
        }
        StoreFive(out, bits);
    }
    uint32_t bits = 0;
    for(int k = 0; k < 4; k++)
    {
        const uint8_t v = value[uint8_t(text[k])];
        any |= v;
        bits |= uint32_t(v) << (15 - 5 * k);
    }
    // 20 bits: two bytes, the surplus 4 low bits fall away.
    out[0] = uint8_t(bits >> 12);
    out[1] = uint8_t(bits >> 4);
    return any <= 31;
}

bool Base32Decode(void* out, uint64_t out_size, const char* text, uint64_t len)
{
    return Decode(out, out_size, text, len, EXTEND_HEX_VALUES);
}
} // namespace os
