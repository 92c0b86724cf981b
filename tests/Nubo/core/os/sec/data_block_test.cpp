/*
 * Checks fixed-size binary values and the helpers around them: conversion to and from text,
 * ordering, hashing, word operations and seeded initial vectors. Text is read back by its length,
 * which works because the three encodings of 32 bytes differ in length. A failed conversion must
 * leave zeros rather than a partly decoded value. Comparisons work on 32-bit words, not bytes, and
 * several tests depend on that.
 */
#include "Nubo/core/os/sec/cipher_init_vec.h"
#include "Nubo/core/os/sec/data_block.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
using Block32 = sec::DataBlock<32>;
using Block20 = sec::DataBlock<20>;

std::string Str(const rt::String& s) { return std::string(s.Begin(), s.GetLength()); }

Block32 Sample()
{
    Block32 v;
    // The sum wraps at 256, giving 250, 31, 68 and so on. Since 37 is odd, all 32 bytes differ, so
    // a swapped or lost byte shows up.
    for(uint32_t i = 0; i < 32; i++)
        v.Bytes[i] = uint8_t(i * 37 + 250);
    return v;
}
} // namespace

TEST(DataBlock, EachTextFormIsChosenByItsLength)
{
    Block32 v = Sample();
    rt::String hex, b64;
    v.ToBase16(hex);
    v.ToBase64(b64);
    // 256 bits at 5 bits a character need 52 characters; the zeroed 53rd ends the string for
    // strlen.
    char b32[53] = {};
    os::Base32CrockfordEncodeLowercase(b32, v.Bytes, 32);
    ASSERT_EQ(hex.GetLength(), 64u);
    ASSERT_EQ(std::strlen(b32), 52u);
    ASSERT_EQ(b64.GetLength(), 44u);
    for(const rt::String_Ref& text : {rt::String_Ref(hex), rt::String_Ref(b32), rt::String_Ref(b64)})
    {
        Block32 got;
        ASSERT_TRUE(got.FromString(text)) << text;
        EXPECT_TRUE(got == v) << text;
    }
    EXPECT_EQ(hex.Begin()[64], '\0');
}

TEST(DataBlock, WrongTextsLeaveAZeroValue)
{
    std::string hex64(64, 'a');
    // The lengths 63 and 65 fit no encoding. The text ending in "g" has the right length and fails
    // only on its last digit, after 63 good ones.
    const std::string cases[] = {std::string(63, 'a'), std::string(65, 'a'), hex64.substr(0, 63) + "g",
                                 std::string(44, '*'), std::string(52, '!'), ""};
    for(const std::string& text : cases)
    {
        // Starting from a nonzero value shows that the failing call itself cleared it.
        Block32 v = Sample();
        EXPECT_FALSE(v.FromString(rt::String_Ref(text))) << text;
        EXPECT_TRUE(v.IsZero()) << text;
    }
}

TEST(DataBlock, ZeroValueTexts)
{
    Block32 zero = {};
    EXPECT_TRUE(zero.IsZero());
    rt::String s;
    zero.ToBase64(s);
    // 32 bytes are ten groups of three, making 40 characters, plus two bytes that make three more
    // and one padding sign.
    EXPECT_EQ(Str(s), std::string(43, 'A') + "=");
    zero.ToBase16(s);
    EXPECT_EQ(Str(s), std::string(64, '0'));
}

TEST(DataBlock, UrlSafeBase64)
{
    Block20 v;
    // The bytes FB FC FD split into the six-bit values 62, 63, 51 and 61, and the first two are
    // "+" and "/".
    for(uint32_t i = 0; i < 20; i++)
        v.Bytes[i] = uint8_t(0xFB + i % 5); // bytes that give '+' and '/' in the standard alphabet
    rt::String standard, safe;
    v.ToBase64(standard);
    v.ToUrlSafeBase64(safe);
    ASSERT_EQ(safe.GetLength(), 28u);
    EXPECT_NE(Str(standard).find_first_of("+/"), std::string::npos);
    EXPECT_EQ(Str(safe).find_first_of("+/"), std::string::npos);
    // The URL-safe form swaps the two characters but keeps the padding.
    EXPECT_EQ(safe.Last(), '=');

    Block32 w = Sample(), back;
    rt::String text;
    w.ToUrlSafeBase64(text);
    ASSERT_TRUE(back.FromUrlSafeBase64(text));
    EXPECT_TRUE(back == w);
    EXPECT_FALSE(back.FromUrlSafeBase64(""));
    // 40 characters decode to 30 bytes, which is too short for this block.
    EXPECT_FALSE(back.FromBase64(rt::String_Ref(std::string(40, 'A'))));
}

TEST(DataBlock, OrderIsByLittleEndianWords)
{
    Block32 a = {}, b = {};
    a.Bytes[0] = 1;
    b.Bytes[1] = 1;
    // As little-endian words a starts with 1 and b with 256, so a is smaller. A byte-by-byte
    // comparison would give the opposite order.
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(a != b);
    std::set<Block32> ordered = {b, a};
    EXPECT_TRUE(*ordered.begin() == a);

    Block32::hash_compare hc;
    Block32 a2 = a;
    EXPECT_EQ(hc(a), hc(a2));
    // The same object serves as hash with one argument and as equality test with two.
    EXPECT_TRUE(hc(a, a2));
    EXPECT_EQ(hc(a), rt::HashFnv1aWords(a.Bytes, 32));
}

TEST(DwordOp, Operations)
{
    uint32_t x[4] = {1, 2, 3, 4}, y[4] = {1, 2, 3, 4}, z[4] = {5, 6, 7, 8};
    using op = sec::dword_op<4>;
    EXPECT_EQ(op::cmp(x, y), 0);
    EXPECT_EQ(op::diff_count(x, y), 0u);
    // Counts differing words, not bits; the bits here would add up to 5.
    EXPECT_EQ(op::diff_count(x, z), 4u);
    EXPECT_EQ(op::cmp(x, z), -1);
    EXPECT_EQ(op::cmp(z, x), 1);
    uint32_t big[4] = {0x80000000u, 0, 0, 0}, small[4] = {1, 0xFFFFFFFFu, 0, 0};
    // The first word decides, although the second is larger in small. As signed numbers the first
    // words would compare the other way round.
    EXPECT_EQ(op::cmp(big, small), 1); // unsigned words
    op::xor_to(x, z);
    EXPECT_EQ(x[0], 1u ^ 5u);
    EXPECT_EQ(x[3], 4u ^ 8u);
    EXPECT_TRUE(op::not_equ(x, y));
    uint32_t same[4] = {7, 7, 7, 7};
    EXPECT_TRUE(op::equ(same, 7u));
    // Every word must equal the given value; z has 5 only in its first.
    EXPECT_FALSE(op::equ(z, 5u));
}

TEST(CipherInitVec, WordsFromTheSeed)
{
    sec::_details::CipherInitVec<16> iv;
    iv.Init(1);
    // With seed 1 the first word is built from the two bare multipliers and the next from their
    // squares, wrapping at 32 bits.
    EXPECT_EQ(iv.DWords[0], (36969u << 16) + 18000u);
    EXPECT_EQ(iv.DWords[1], ((36969u * 36969u) << 16) + 18000u * 18000u);

    auto vector_of = [](uint32_t seed)
    {
        sec::_details::CipherInitVec<16> v;
        v.Init(seed);
        return std::vector<uint32_t>(v.DWords, v.DWords + 4);
    };
    EXPECT_EQ(vector_of(12345), vector_of(12345));
    EXPECT_NE(vector_of(12345), vector_of(12346));
    const uint32_t offset = sec::_details::CipherInitVec<16>::SEED_REPLACEMENT_OFFSET;
    // Two seeds are replaced by themselves plus the offset, so each shares its vector with another
    // seed.
    EXPECT_EQ(vector_of(0), vector_of(offset));
    EXPECT_EQ(vector_of(0x464FFFFFu), vector_of(0x464FFFFFu + offset));
}
