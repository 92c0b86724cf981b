/*
 * Fills 20-byte DHT addresses from text, a seed or a hash, and compares them. Match treats the
 * bytes as one bit string read from the front, while CyclicLessThan reads them as little-endian
 * words, so the two look at the same bytes in different ways.
 */
#include "qmx_net/src/dht/dht_address.h"

#include "Nubo/core/ext/ipp/sha1.h"
#include "Nubo/core/os/codec/base32.h"
#include "Nubo/core/os/codec/encoding.h"
#include "qmx_net/src/dht/mwc_generator.h"

#include <bit>

namespace jxq
{
bool DhtAddress::FromString(const rt::String_Ref& text)
{
    const char* p = text.Begin();
    uint64_t len = text.GetLength();
    // The length alone selects the encoding: 40 characters are hexadecimal, 32 are Base32 (32 * 5
    // = 160 bits) and 28 are Base64.
    switch(len)
    {
    case 2 * LEN: return os::Base16Decode(Bytes, LEN, p, len);
    case 32: return os::Base32Decode(Bytes, LEN, p, len);
    case 28:
    {
        uint64_t written = LEN;
        return os::Base64DecodeLength(p, len) == LEN && os::Base64Decode(Bytes, &written, p, len) &&
               written == LEN;
    }
    default: return false;
    }
}

void DhtAddress::Random() { RandomFromSeed(_details::SystemRandomSeed()); }

void DhtAddress::RandomFromSeed(uint32_t seed)
{
    _details::MwcGenerator gen;
    gen.Seed(seed);
    // The same seed gives the same address, and the shifts fix the byte order whatever the host's
    // own is.
    for(uint32_t i = 0; i < LEN; i += 4)
    {
        uint32_t word = gen.Next();
        for(uint32_t b = 0; b < 4; b++)
            Bytes[i + b] = uint8_t(word >> (8 * b));
    }
}

bool DhtAddress::FromHash(const void* data, uint64_t len)
{
    static_assert(LEN == ext::ipp::SHA1_SIZE);
    return ext::ipp::Sha1(data, len, Bytes);
}

const DhtAddress& DhtAddress::ZeroValue()
{
    static const DhtAddress zero{};
    return zero;
}

// Counts the leading bits the two have in common. With FF 1F and FF 0F the second bytes differ by
// 0x10, which has 3 leading zeros, so the result is 8 + 3 = 11. Equal addresses give 160.
uint32_t DhtAddress::Match(const DhtAddress& a, const DhtAddress& b)
{
    for(uint32_t i = 0; i < LEN; i++)
        if(uint8_t x = a.Bytes[i] ^ b.Bytes[i])
            return 8 * i + uint32_t(std::countl_zero(x));
    return 8 * LEN;
}

namespace
{
template <typename WORD> WORD ReadLittleEndian(const uint8_t* p)
{
    WORD v = 0;
    for(uint32_t i = 0; i < sizeof(WORD); i++)
        v |= WORD(p[i]) << (8 * i);
    return v;
}

// False also when the words are equal; the caller moves to the next word then.
template <typename WORD> bool CyclicWordLess(WORD x, WORD y)
{
    // The words are compared as positions on a circle: for 32 bits, 0xFFFFFFFF counts as less than
    // 1, because the step across zero is the shorter way.
    constexpr WORD half = WORD(1) << (8 * sizeof(WORD) - 1);
    if(WORD(x ^ y) <= half)
        return x < y;
    return (x < y && WORD(y - x) < half) || (x > y && WORD(x - y) > half);
}
} // namespace

// The first differing word decides. The relation can run in a circle (0 before 0x60000000 before
// 0xC0000000 before 0 in one word), so it can't serve as the order of a sort or a map.
bool DhtAddress::CyclicLessThan(const DhtAddress& a, const DhtAddress& b)
{
    for(uint32_t at : {0u, 8u})
    {
        uint64_t x = ReadLittleEndian<uint64_t>(a.Bytes + at), y = ReadLittleEndian<uint64_t>(b.Bytes + at);
        if(x != y)
            return CyclicWordLess(x, y);
    }
    return CyclicWordLess(ReadLittleEndian<uint32_t>(a.Bytes + 16), ReadLittleEndian<uint32_t>(b.Bytes + 16));
}
} // namespace jxq
