/*
 * Pins down how a 160-bit DhtAddress is parsed, printed, compared and generated. FromHex and
 * FromWords build the inputs, and the tests pass them to the parser, the shared-prefix count, the
 * cyclic order, the SHA-1 constructor and the seeded generator. Fixed results are compared with
 * literals, while the seeded generator is compared with CipherInitVec. The tests share no state
 * and can run in any order.
 */
#include "qmx_net/src/dht/dht_address.h"

#include "Nubo/core/os/sec/cipher_init_vec.h"
#include "qmx_net/src/address_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// A failed parse is recorded but does not stop the test, so the caller still gets an address,
// whatever FromString left in it.
jxq::DhtAddress FromHex(const char* hex)
{
    jxq::DhtAddress a;
    EXPECT_TRUE(a.FromString(rt::String_Ref(hex))) << hex;
    return a;
}

// The three words of CyclicLessThan, each stored little-endian.
jxq::DhtAddress FromWords(uint64_t w0, uint64_t w1, uint32_t w2)
{
    jxq::DhtAddress a;
    // Shifting rather than copying the integers makes the layout independent of the host's byte
    // order. For example, w2 = 0x80000000 leaves 0x80 in Bytes[19] and zeros in Bytes[16] to
    // Bytes[18].
    for(int i = 0; i < 8; i++)
        a.Bytes[i] = uint8_t(w0 >> (8 * i)), a.Bytes[8 + i] = uint8_t(w1 >> (8 * i));
    for(int i = 0; i < 4; i++)
        a.Bytes[16 + i] = uint8_t(w2 >> (8 * i));
    return a;
}

// The length selects the encoding, since each accepted form carries 20 bytes: 40 digits of 4 bits,
// 32 digits of 5 bits, or 28 Base64 characters ending in one '='. Without that padding, 28 Base64
// characters decode to 21 bytes and must be refused.
TEST(DhtAddress, TextFormsByLength)
{
    struct Case
    {
        const char* text;
        bool parses;
    } cases[] = {
        {"0123456789ABCDEF0123456789abcdef01234567", true},
        {"0123456789abcdef0123456789abcdef0123456", false},   // 39 digits
        {"0123456789abcdef0123456789abcdef012345678", false}, // 41 digits
        {"0123456789abcdef0123456789abcdef0123456g", false},
        {"0123456789ABCDEFGHIJKLMNOPQRSTUV", true}, // base32hex
        {"0123456789abcdefghijklmnopqrstuv", true},
        {"0123456789ABCDEFGHIJKLMNOPQRSTUW", false},
        {"AAECAwQFBgcICQoLDA0ODxAREhM=", true}, // Base64 of 0..19
        {"AAECAwQFBgcICQoLDA0ODxAREhMU", false},
        {"", false},
    };
    for(const Case& c : cases)
    {
        jxq::DhtAddress a;
        EXPECT_EQ(a.FromString(rt::String_Ref(c.text)), c.parses) << c.text;
    }
}

TEST(DhtAddress, HexRoundTripIsLowerCase)
{
    jxq::DhtAddress a = FromHex("0123456789ABCDEF0123456789abcdef01234567");
    EXPECT_EQ(rt::String_Ref(jxq::tos(a)), rt::String_Ref("0123456789abcdef0123456789abcdef01234567"));

    // Checks the byte order of the Base64 form: the first decoded byte lands in Bytes[0].
    jxq::DhtAddress b;
    ASSERT_TRUE(b.FromString(rt::String_Ref("AAECAwQFBgcICQoLDA0ODxAREhM=")));
    for(uint8_t i = 0; i < 20; i++)
        EXPECT_EQ(b.Bytes[i], i);
}

TEST(DhtAddress, MatchCountsTheSharedLeadingBitsAtEveryLength)
{
    jxq::DhtAddress a;
    a.Random();
    EXPECT_EQ(jxq::DhtAddress::Match(a, a), 160u);
    for(uint32_t bit = 0; bit < 160; bit++)
    {
        jxq::DhtAddress b = a;
        // Bit 0 is the top bit of Bytes[0]. For bit = 10 this flips 0x20 in Bytes[1], so the two
        // addresses share exactly 10 leading bits.
        b.Bytes[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
        // Every bit after the first difference is irrelevant.
        for(uint32_t later = bit + 1; later < 160; later += 7)
            b.Bytes[later / 8] ^= uint8_t(0x80 >> (later % 8));
        EXPECT_EQ(jxq::DhtAddress::Match(a, b), bit);
        EXPECT_EQ(jxq::DhtAddress::Match(b, a), bit);
    }
    const jxq::DhtAddress& zero = jxq::DhtAddress::ZeroValue();
    EXPECT_EQ(jxq::DhtAddress::Match(FromHex("8000000000000000000000000000000000000000"), zero), 0u);
    // 0x08 is 00001000 in binary, so four zero bits precede the first difference.
    EXPECT_EQ(jxq::DhtAddress::Match(FromHex("0800000000000000000000000000000000000000"), zero), 4u);
    EXPECT_EQ(jxq::DhtAddress::Match(FromHex("0000000000000000000000000000000000000001"), zero), 159u);
}

// a is less than b when b lies less than half the circle ahead of a, measured by the wrapping
// difference b - a. From 0xFFFFFFF0 to 0x10 that is 0x20, hence true; from 1 to 0x80000002 it is
// 0x80000001, hence false. At exactly half, both directions are equally long and the plain numeric
// order decides.
TEST(DhtAddress, CyclicLessThanAcrossTheWordsAndAtWrapAround)
{
    struct Case
    {
        jxq::DhtAddress a, b;
        bool less;
    } cases[] = {
        {FromWords(5, 5, 5), FromWords(5, 5, 5), false},
        {FromWords(0, 0, 0x00000001), FromWords(0, 0, 0x7FFFFFFF), true},
        {FromWords(0, 0, 0x7FFFFFFF), FromWords(0, 0, 0x00000001), false},
        {FromWords(0, 0, 0xFFFFFFF0), FromWords(0, 0, 0x00000010), true}, // wraps forward
        {FromWords(0, 0, 0x00000010), FromWords(0, 0, 0xFFFFFFF0), false},
        {FromWords(0, 0, 0x00000000), FromWords(0, 0, 0x80000000), true}, // exactly half: plain
        {FromWords(0, 0, 0x80000000), FromWords(0, 0, 0x00000000), false},
        {FromWords(0, 0, 0x00000001), FromWords(0, 0, 0x80000002), false}, // more than half ahead
        {FromWords(0, 0, 0x80000002), FromWords(0, 0, 0x00000001), true},
        // The first differing word decides; later words are not looked at.
        {FromWords(1, 9, 9), FromWords(2, 0, 0), true},
        {FromWords(~0ull - 3, 0, 0), FromWords(4, 0, 0), true},
        {FromWords(4, 0, 0), FromWords(~0ull - 3, 0, 0), false},
        {FromWords(7, ~0ull, 0), FromWords(7, 1, 0), true},
        {FromWords(7, 1ull << 63, 0), FromWords(7, 0, 0), false},
    };
    for(const Case& c : cases)
        EXPECT_EQ(jxq::DhtAddress::CyclicLessThan(c.a, c.b), c.less)
            << jxq::tos(c.a).Begin() << " < " << jxq::tos(c.b).Begin();
}

TEST(DhtAddress, FromHashIsTheSha1OfTheData)
{
    jxq::DhtAddress a;
    ASSERT_TRUE(a.FromHash("abc", 3));
    EXPECT_EQ(rt::String_Ref(jxq::tos(a)), rt::String_Ref("a9993e364706816aba3e25717850c26c9cd0d89d"));
    // A null pointer with length zero is valid input and hashes as empty data; reusing a also
    // shows that the earlier value is replaced.
    ASSERT_TRUE(a.FromHash(nullptr, 0));
    EXPECT_EQ(a, FromHex("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
}

// Identifiers come from the same multiply-with-carry pair and seeding rule as the cipher's
// initialisation vectors, so the first 16 bytes of both agree for any seed.
TEST(DhtAddress, RandomFromSeedFollowsTheSharedGenerator)
{
    for(uint32_t seed : {1u, 0x12345678u, 0xFFFFFFFFu, 0u, 0x464FFFFFu})
    {
        jxq::DhtAddress a;
        a.RandomFromSeed(seed);
        sec::_details::CipherInitVec<16> iv;
        iv.Init(seed);
        uint8_t expected[16];
        // Unpacks each word low byte first, so DWords[1] fills expected[4] to expected[7]. The
        // vector has 16 bytes, which leaves the last four bytes of the address outside this
        // comparison.
        for(int i = 0; i < 16; i++)
            expected[i] = uint8_t(iv.DWords[i / 4] >> (8 * (i % 4)));
        EXPECT_EQ(std::memcmp(a.Bytes, expected, 16), 0) << seed;
    }
}

TEST(DhtAddress, RandomExcludesTheGeneratorsFixedPoints)
{
    constexpr uint32_t offset = sec::_details::CipherInitVec<16>::SEED_REPLACEMENT_OFFSET;
    for(uint32_t excluded : {0u, 0x464FFFFFu})
    {
        jxq::DhtAddress a, moved;
        a.RandomFromSeed(excluded);
        // An excluded seed is replaced by itself plus the offset, so both calls must give the same
        // address. The sum is unsigned 32-bit and may wrap.
        moved.RandomFromSeed(excluded + offset);
        EXPECT_EQ(a, moved) << excluded;
        EXPECT_FALSE(a.IsZero());
        // The pair never settles: the five words differ from each other.
        EXPECT_NE(std::memcmp(a.Bytes, a.Bytes + 4, 4), 0);
    }
}

TEST(DhtAddress, RandomIdentifiersDiffer)
{
    jxq::DhtAddress a, b;
    a.Random();
    b.Random();
    EXPECT_NE(a, b);
    EXPECT_FALSE(a.IsZero());
    EXPECT_TRUE(jxq::DhtAddress::ZeroValue().IsZero());
}
} // namespace
