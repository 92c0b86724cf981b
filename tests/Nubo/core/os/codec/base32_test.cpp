/*
 * Checks the plain and the Crockford Base32 codecs: length functions, encoders in both cases, the
 * general decoders and the fixed-size Base32CrockfordDecode32. The Encode and Decode helpers take
 * the codec as a function pointer and size the output with the length functions, because the
 * codecs themselves work on raw buffers. Known texts, round trips and a comparison between the two
 * Crockford decoders cover the accepted input, and the rest is input that has to be refused.
 */
#include "Nubo/core/os/codec/base32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
using EncodeFunction = void (*)(char*, const void*, uint64_t);
using DecodeFunction = bool (*)(void*, uint64_t, const char*, uint64_t);

std::string Encode(EncodeFunction encode, const std::string& bytes)
{
    std::string out(os::Base32EncodeLength(bytes.size()), '?');
    encode(out.data(), bytes.data(), bytes.size());
    return out;
}

bool Decode(DecodeFunction decode, const std::string& text, std::string& out)
{
    // The decoders want the exact output size, so a text of impossible length gets an empty buffer
    // here and is left for the decoder to refuse.
    out.assign(os::Base32DecodeLength(text.size()), '?');
    return decode(out.data(), out.size(), text.data(), text.size());
}
} // namespace

TEST(Base32, LengthTables)
{
    // Bits divided by five and rounded up: 3 bytes are 24 bits and take 5 characters.
    const uint64_t encoded[] = {0, 2, 4, 5, 7, 8, 10};
    for(uint64_t b = 0; b < 7; b++)
        EXPECT_EQ(os::Base32EncodeLength(b), encoded[b]) << b;
    // Lengths that leave 1, 3 or 6 characters after whole groups of eight give 0, because no
    // number of bytes encodes to them.
    const uint64_t decoded[] = {0, 0, 1, 0, 2, 3, 0, 4, 5, 0, 6, 0, 7, 8, 0, 9};
    for(uint64_t n = 0; n < 16; n++)
        EXPECT_EQ(os::Base32DecodeLength(n), decoded[n]) << n;
    EXPECT_EQ(os::Base32DecodeLength(52), 32u);
}

TEST(Base32, EncodesBothAlphabetsInBothCases)
{
    // Five bytes are 40 bits, exactly eight characters. Set bits throughout give digit 31, which
    // is V in the plain alphabet and Z in Crockford's.
    EXPECT_EQ(Encode(os::Base32Encode, std::string(5, '\0')), "00000000");
    EXPECT_EQ(Encode(os::Base32Encode, "\xff\xff\xff\xff\xff"), "VVVVVVVV");
    EXPECT_EQ(Encode(os::Base32EncodeLowercase, "\xff\xff\xff\xff\xff"), "vvvvvvvv");
    EXPECT_EQ(Encode(os::Base32CrockfordEncode, "\xff\xff\xff\xff\xff"), "ZZZZZZZZ");
    EXPECT_EQ(Encode(os::Base32CrockfordEncodeLowercase, "\xff\xff\xff\xff\xff"), "zzzzzzzz");
    // Tails are filled with zero bits on the right.
    EXPECT_EQ(Encode(os::Base32Encode, "f"), "CO");
    // Six bytes are 48 bits and take ten characters; the last carries three bits of the "r", 010,
    // and two zeros, so it is digit 8.
    EXPECT_EQ(Encode(os::Base32Encode, "foobar"), "CPNMUOJ1E8");
    EXPECT_EQ(Encode(os::Base32CrockfordEncode, "foobar"), "CSQPYRK1E8");
    EXPECT_EQ(Encode(os::Base32CrockfordEncodeLowercase, "foobar"), "csqpyrk1e8");
}

TEST(Base32, RoundTripsEveryTailLength)
{
    std::string bytes;
    // Lengths 0 to 22 go through each possible tail several times, and the byte formula soon mixes
    // high and low values.
    for(int i = 0; i < 23; i++)
    {
        std::string out;
        ASSERT_TRUE(
            Decode(os::Base32CrockfordDecode, Encode(os::Base32CrockfordEncodeLowercase, bytes), out));
        EXPECT_EQ(out, bytes);
        ASSERT_TRUE(Decode(os::Base32Decode, Encode(os::Base32Encode, bytes), out));
        EXPECT_EQ(out, bytes);
        bytes += char(i * 37 + 201);
    }
}

TEST(Base32, CrockfordReadsLookAlikesAndEitherCase)
{
    std::string plain, lookalike;
    ASSERT_TRUE(Decode(os::Base32CrockfordDecode, "01VV01VV", plain));
    // The letter o reads as 0, i and l as 1, and u as V, in either case.
    ASSERT_TRUE(Decode(os::Base32CrockfordDecode, "oIuUOluv", lookalike));
    EXPECT_EQ(lookalike, plain);
    ASSERT_TRUE(Decode(os::Base32CrockfordDecode, "oiUuOLUV", lookalike));
    EXPECT_EQ(lookalike, plain);
}

TEST(Base32, DecodingFailures)
{
    // The bad characters are mostly neighbours of the valid ranges, such as ':' after '9' and '@'
    // before 'A'. The zeros after \x80 are written \x30 because a hex escape would swallow a
    // following digit.
    std::string out;
    // In a whole group, in the tail after one, and in a later group.
    for(const char* text : {"0000000:", "@0", "0000 000", "0000\x80\x30\x30\x30", "0000000{", "00000000:0",
                            "0:00000000", "0000000000000@00", "0000000000000000z:"})
        EXPECT_FALSE(Decode(os::Base32CrockfordDecode, text, out)) << text;
    // The plain alphabet ends at V, so W is the first letter outside it.
    EXPECT_FALSE(Decode(os::Base32Decode, "0000000W", out));
    EXPECT_FALSE(Decode(os::Base32Decode, "0000000w", out));
    // Lengths no encoder writes, and an output of the wrong size.
    for(const char* text : {"0", "000", "000000"})
        EXPECT_FALSE(Decode(os::Base32Decode, text, out)) << text;
    char buffer[8];
    // Eight characters hold five bytes; a smaller and a larger output are both refused.
    EXPECT_FALSE(os::Base32Decode(buffer, 4, "00000000", 8));
    EXPECT_FALSE(os::Base32Decode(buffer, 6, "00000000", 8));
    EXPECT_TRUE(os::Base32Decode(buffer, 0, "", 0));
}

// The fixed-size decoder gives the general one's bytes for every character people may write, and
// refuses a character outside the alphabet wherever it stands.
TEST(Base32, TheAddressDecoderAgreesWithTheGeneralOne)
{
    // The 32 Crockford digits, their lowercase letters and the look-alikes.
    const std::string characters = "0123456789ABCDEFGHJKMNPQRSTVWXYZabcdefghjkmnpqrstvwxyzIiLlOoUu";
    std::string text(52, '0');
    uint8_t fixed[32], general[32];
    for(int round = 0; round < 200; round++)
    {
        for(int i = 0; i < 52; i++)
            text[i] = characters[(round * 131 + i * 17 + i * i * round) % characters.size()];
        // 52 characters carry 260 bits and 32 bytes take 256. The last character varies too, so
        // both decoders have to accept set bits among the four left over.
        ASSERT_TRUE(os::Base32CrockfordDecode32(fixed, text.data())) << text;
        ASSERT_TRUE(os::Base32CrockfordDecode(general, 32, text.data(), 52)) << text;
        EXPECT_EQ(std::memcmp(fixed, general, 32), 0) << text;
    }
    for(int at = 0; at < 52; at++)
        for(char bad : {':', '@', ' ', '\x80', '{'})
        {
            std::string wrong(52, 'z');
            wrong[at] = bad;
            EXPECT_FALSE(os::Base32CrockfordDecode32(fixed, wrong.data())) << at;
        }
}
