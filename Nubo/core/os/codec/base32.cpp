#include "Nubo/core/os/codec/base32.h"

namespace os
{
namespace
{
constexpr uint8_t kEncodedTail[5] = {0, 2, 4, 5, 7};
constexpr uint8_t kDecodedTail[8] = {0, 0, 1, 0, 2, 3, 0, 4};
constexpr bool kValidTail[8] = {true, false, true, false, true, true, false, true};

void Encode(char* out, const void* data, uint64_t len, const char* alphabet)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t bits = 0;
    int count = 0;
    for(uint64_t i = 0; i < len; i++)
    {
        bits = (bits << 8) | p[i];
        count += 8;
        while(count >= 5)
            count -= 5, *out++ = alphabet[(bits >> count) & 31];
    }
    if(count)
        *out = alphabet[(bits << (5 - count)) & 31];
}

uint8_t CrockfordValue(char c)
{
    uint8_t i = uint8_t(c - '0');
    return i < sizeof(_details::_base32_crockford_decoding.value)
               ? _details::_base32_crockford_decoding.value[i]
               : _details::BASE32_NOT_IN_ALPHABET;
}

uint8_t ExtendHexValue(char c)
{
    if(c >= '0' && c <= '9')
        return uint8_t(c - '0');
    if(c >= 'A' && c <= 'V')
        return uint8_t(c - 'A' + 10);
    if(c >= 'a' && c <= 'v')
        return uint8_t(c - 'a' + 10);
    return _details::BASE32_NOT_IN_ALPHABET;
}

// Surplus low bits of the last character fall away, since only whole bytes are written.
bool Decode(void* out, uint64_t out_size, const char* text, uint64_t len, uint8_t (*value_of)(char))
{
    if(!kValidTail[len % 8] || out_size != Base32DecodeLength(len))
        return false;
    uint8_t* o = static_cast<uint8_t*>(out);
    uint32_t bits = 0;
    int count = 0;
    for(uint64_t i = 0; i < len; i++)
    {
        uint8_t v = value_of(text[i]);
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
    Encode(out, data, len, _details::_base32_crockford_encoding_uppercase);
}

void Base32CrockfordEncodeLowercase(char* out, const void* data, uint64_t len)
{
    Encode(out, data, len, _details::_base32_crockford_encoding_lowercase);
}

void Base32Encode(char* out, const void* data, uint64_t len)
{
    Encode(out, data, len, _details::_base32_extendhex_encoding_uppercase);
}

void Base32EncodeLowercase(char* out, const void* data, uint64_t len)
{
    Encode(out, data, len, _details::_base32_extendhex_encoding_lowercase);
}

bool Base32CrockfordDecode(void* out, uint64_t out_size, const char* text, uint64_t len)
{
    return Decode(out, out_size, text, len, CrockfordValue);
}

bool Base32Decode(void* out, uint64_t out_size, const char* text, uint64_t len)
{
    return Decode(out, out_size, text, len, ExtendHexValue);
}
} // namespace os
