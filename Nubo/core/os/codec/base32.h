#pragma once
// Base32 in two alphabets, 5-bit groups from the most significant bit on, no padding: Crockford's
// (addresses, keys and hashes in links, JSON and file names) and the extended-hex one (the DHT).
//
// Threads: the functions keep no state; any thread may call any of them at once.
// On failure: a decoder answers false; what it wrote before the bad character is not defined.
#include <cstdint>
#include <initializer_list>

namespace os
{
namespace _details
{
inline constexpr char _base32_crockford_encoding_uppercase[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr char _base32_crockford_encoding_lowercase[] = "0123456789abcdefghjkmnpqrstvwxyz";
inline constexpr char _base32_extendhex_encoding_uppercase[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
inline constexpr char _base32_extendhex_encoding_lowercase[] = "0123456789abcdefghijklmnopqrstuv";

inline constexpr uint8_t BASE32_NOT_IN_ALPHABET = 0xFF;

// Crockford decoding, indexed by byte - '0' over '0' to 'z'. Besides the alphabet in either case,
// I and L read as 1, O as 0 and U as V, the letters people mistake for those.
struct Base32CrockfordDecoding
{
    uint8_t value['z' - '0' + 1];
    constexpr Base32CrockfordDecoding() : value()
    {
        for(auto& v : value)
            v = BASE32_NOT_IN_ALPHABET;
        for(uint8_t i = 0; i < 32; i++)
        {
            char upper = _base32_crockford_encoding_uppercase[i];
            value[upper - '0'] = i;
            value[_base32_crockford_encoding_lowercase[i] - '0'] = i;
        }
        for(char c : {'I', 'i', 'L', 'l'})
            value[c - '0'] = 1;
        for(char c : {'O', 'o'})
            value[c - '0'] = 0;
        for(char c : {'U', 'u'})
            value[c - '0'] = 27;
    }
};
inline constexpr Base32CrockfordDecoding _base32_crockford_decoding;
} // namespace _details

// Characters for len bytes: 8 per 5 bytes, plus 0, 2, 4, 5 or 7 for the rest.
uint64_t Base32EncodeLength(uint64_t len);
// Bytes that a text of len characters decodes to; 0 when no text can have that length.
uint64_t Base32DecodeLength(uint64_t len);

void Base32CrockfordEncode(char* out, const void* data, uint64_t len);
void Base32CrockfordEncodeLowercase(char* out, const void* data, uint64_t len);
void Base32Encode(char* out, const void* data, uint64_t len);
void Base32EncodeLowercase(char* out, const void* data, uint64_t len);

// False unless out_size is Base32DecodeLength(len) and every character is in the alphabet.
[[nodiscard]] bool Base32CrockfordDecode(void* out, uint64_t out_size, const char* text, uint64_t len);
[[nodiscard]] bool Base32Decode(void* out, uint64_t out_size, const char* text, uint64_t len);
// Exactly 52 Crockford characters into 32 bytes (an address or key), with the general decoder's
// results; faster, for scans that decode many.
[[nodiscard]] bool Base32CrockfordDecode32(uint8_t out[32], const char text[52]);
} // namespace os
