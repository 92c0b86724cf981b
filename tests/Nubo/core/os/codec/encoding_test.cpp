/*
 * Checks the Base16 and Base64 codecs in their raw-buffer and rt::String forms. Fixed tables pin
 * known texts and the treatment of malformed ones; afterwards the Base64 encoder is compared with
 * a slow bit-by-bit reference at many lengths, and the decoder is run with a bad character or a
 * too small buffer at many positions. Output buffers are filled with '#' or zeros beyond the
 * expected end, so that a write past it becomes visible. The random data comes from fixed seeds
 * and is the same in each run.
 */
#include "Nubo/core/os/codec/encoding.h"

#include <gtest/gtest.h>

#include "tests/support/string_helpers.h"

#include <cstring>
#include <random>
#include <string>

using testing_support::Text;

namespace
{
using Encoder = void (*)(char*, const void*, uint64_t);

std::string Encoded(Encoder encode, const std::string& bytes, uint64_t length)
{
    // One extra byte stands behind the text: the encoders write neither a terminator nor anything
    // else there.
    std::string out(length + 1, '#');
    encode(out.data(), bytes.data(), bytes.size());
    EXPECT_EQ(out[length], '#') << "wrote past its text";
    return out.substr(0, length);
}
} // namespace

TEST(Encoding, Base16)
{
    // The length is passed explicitly because the bytes begin with a NUL.
    EXPECT_EQ(Encoded(os::Base16Encode, std::string("\x00\xab\xff\x10", 4), 8), "00abff10");
    EXPECT_EQ(Encoded(os::Base16Encode, "", 0), "");
}

TEST(Encoding, Base64Rfc4648Vectors)
{
    struct Case
    {
        const char *bytes, *text;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {"\xff\xfe", "//4="}};
    for(auto& c : cases)
    {
        uint64_t length = os::Base64EncodeLength(std::strlen(c.bytes));
        EXPECT_EQ(length, std::strlen(c.text));
        EXPECT_EQ(Encoded(os::Base64Encode, c.bytes, length), c.text);
    }
}

TEST(Encoding, StringForms)
{
    // One string serves all the calls, so each call also has to replace what the previous one
    // left.
    rt::String out;
    ASSERT_TRUE(os::Base16Encode(rt::String_Ref("\x01\xfe"), out));
    EXPECT_EQ(Text(out), "01fe");
    ASSERT_TRUE(os::Base64Encode(rt::String_Ref("abc"), out));
    EXPECT_EQ(Text(out), "YWJj");
    ASSERT_TRUE(os::Base64Encode(rt::String_Ref("a"), out));
    EXPECT_EQ(Text(out), "YQ==");
    ASSERT_TRUE(os::Base64Encode(rt::String_Ref(), out));
    EXPECT_EQ(Text(out), "");
}

TEST(Encoding, Base16Decoding)
{
    rt::String out;
    EXPECT_TRUE(os::Base16Decode(rt::String_Ref("00aBfF10"), out));
    EXPECT_EQ(Text(out), std::string("\x00\xab\xff\x10", 4));
    // An odd number of digits leaves half a byte and is refused.
    EXPECT_FALSE(os::Base16Decode(rt::String_Ref("abc"), out));
    uint8_t bytes[2] = {0, 0};
    EXPECT_FALSE(os::Base16Decode(bytes, 2, "12g4", 4));
    EXPECT_EQ(bytes[0], 0x12); // the bytes before the bad digit are written
    // Three bytes don't fit a capacity of two.
    EXPECT_FALSE(os::Base16Decode(bytes, 2, "1234ab", 6));
    EXPECT_FALSE(os::Base16Decode(bytes, 2, "123", 3));
    EXPECT_TRUE(os::Base16Decode(bytes, 0, "", 0));
}

TEST(Encoding, Base64DecodeLengthTable)
{
    struct Case
    {
        const char* text;
        uint64_t length;
    };
    // Padding is taken off: "YWJjZA==" has two groups of three bytes less two, so 4. Texts shorter
    // than one group give 0, although the decoder accepts some of them. The result is no verdict
    // on the text: "YWJjZ" gives 6, yet a text of five characters does not decode.
    const Case cases[] = {
        {"YWJj", 3},    {"YWI=", 2},  {"YQ==", 1},   {"YWJjZA", 4},  {"YWJjZGU", 5}, {"YWJjZA==", 4},
        {"", 0},        {"YQ", 0},    {"YWI", 0},    {"YWJjZ", 6},   {"YWJj=", 2},   {"YWJj==", 6},
        {"YWJjZ==", 6}, {"YWJ=Z", 6}, {"YWJ==Z", 6}, {"YWJ===Z", 6},
    };
    for(const Case& c : cases)
        EXPECT_EQ(os::Base64DecodeLength(c.text, std::strlen(c.text)), c.length) << c.text;
}

TEST(Encoding, Base64Decoding)
{
    struct Case
    {
        const char* text;
        bool ok;
        // What the string holds after the call, checked for refused texts too.
        const char* bytes;
    };
    // One character left over has only six bits and can't make a byte, so "YWJjY" fails with
    // nothing kept. "YWJjY-Jj" has a possible length and fails at its second group, which leaves
    // the first one decoded.
    const Case cases[] = {
        {"YWJj", true, "abc"},    {"YWI=", true, "ab"},
        {"YQ==", true, "a"},      {"YWJjZA", true, "abcd"},
        {"", true, ""},           {"Zm9vYmFy", true, "foobar"},
        {"YWI*", true, "ab"}, // any non-alphabet byte pads
        {"YW=j", false, ""},      {"YW-j", false, ""},
        {"YW_j", false, ""},      {"YWJjY", false, ""},
        {"Y===", false, ""},      {"YW Jj", false, ""},
        {"YWJ\nYWJj", false, ""}, {"YWJjY-Jj", false, "abc"},
    };
    for(const Case& c : cases)
    {
        rt::String out;
        EXPECT_EQ(os::Base64Decode(rt::String_Ref(c.text), out), c.ok) << c.text;
        EXPECT_EQ(Text(out), c.bytes) << c.text;
    }
    rt::String out;
    EXPECT_TRUE(os::Base64Decode(rt::String_Ref("YQ"), out)); // short texts decode too
    EXPECT_EQ(Text(out), "a");
}

TEST(Encoding, Base64DecodingRespectsTheCapacity)
{
    char buffer[8] = {};
    // On the way in len is the capacity, on the way out the number of bytes written. A text that
    // needs more fails, but len then still counts the bytes that fitted.
    uint64_t len = 2;
    EXPECT_FALSE(os::Base64Decode(buffer, &len, "YWJj", 4));
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(buffer[2], 0);
    len = 4;
    EXPECT_FALSE(os::Base64Decode(buffer, &len, "YWJjYWJj", 8));
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(buffer[4], 0);
    // Even a single byte is too much for a capacity of zero.
    len = 0;
    EXPECT_FALSE(os::Base64Decode(buffer, &len, "YQ", 2));
    EXPECT_EQ(len, 0u);
    len = 8;
    EXPECT_TRUE(os::Base64Decode(buffer, &len, "YWJjYWJj", 8));
    EXPECT_EQ(std::string(buffer, len), "abcabc");
}

namespace
{
// Base64 one bit at a time, as RFC 4648 describes it.
std::string ReferenceBase64(const std::string& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // value collects bits from the highest down and is turned into a character at six. For "f",
    // 01100110, the first six bits are 25, a Z, and the bits 10 remain.
    unsigned value = 0, bits = 0;
    for(unsigned char byte : bytes)
        for(int bit = 7; bit >= 0; bit--)
        {
            value = value << 1 | ((byte >> bit) & 1);
            if(++bits == 6)
                text += alphabet[value], value = 0, bits = 0;
        }
    // The remaining two or four bits move to the top of the last character with zeros below. The
    // 10 left from "f" becomes 100000, which is 32, a g.
    if(bits)
        text += alphabet[value << (6 - bits)];
    // Padding fills the text up to whole groups of four, so "f" ends as "Zg==".
    while(text.size() % 4)
        text += '=';
    return text;
}

std::string RandomBytes(std::mt19937& random, size_t n)
{
    std::string bytes(n, '\0');
    for(char& c : bytes)
        c = char(random());
    return bytes;
}
} // namespace

// Every length up to a few steps of the wide loops and their tails, encoded and decoded back.
TEST(Encoding, Base64AgreesWithABitByBitReferenceAtEveryLength)
{
    // The standard fixes the sequence of mt19937 for a given seed, so a failing length can be
    // reproduced.
    std::mt19937 random(64);
    for(size_t n = 0; n <= 80; n++)
    {
        std::string bytes = RandomBytes(random, n), text = ReferenceBase64(bytes);
        ASSERT_EQ(Encoded(os::Base64Encode, bytes, os::Base64EncodeLength(n)), text) << n;
        rt::String decoded;
        ASSERT_TRUE(os::Base64Decode(rt::String_Ref(text.data(), text.size()), decoded)) << n;
        ASSERT_EQ(Text(decoded), bytes) << n;
    }
}

// A bad character at every position of a 60-character text, and every capacity below its 45 bytes:
// the decoder writes the whole groups before the bad one, or the bytes that fit, and no further.
TEST(Encoding, Base64DecodingStopsAtTheFirstBadCharacterOrTheCapacity)
{
    std::mt19937 random(45);
    // 45 bytes are 15 whole groups, so the text has 60 characters and no padding of its own. bytes
    // has to be declared before text, which is computed from it.
    const std::string bytes = RandomBytes(random, 45), text = ReferenceBase64(bytes);
    ASSERT_EQ(text.size(), 60u);
    for(size_t bad = 0; bad < 56; bad++) // the last group pads instead
    {
        std::string damaged = text;
        damaged[bad] = '*';
        // Five bytes more than the full result, so that there is something to check behind the end
        // in each case.
        std::string out(50, '#');
        uint64_t len = out.size();
        EXPECT_FALSE(os::Base64Decode(out.data(), &len, damaged.data(), damaged.size())) << bad;
        // With the bad character at 10, groups 0 and 1 are whole and give 6 bytes; nothing of
        // group 2 is written.
        ASSERT_EQ(len, 3 * (bad / 4)) << bad;
        EXPECT_EQ(out.substr(0, len), bytes.substr(0, len)) << bad;
        EXPECT_EQ(out.substr(len), std::string(50 - len, '#')) << "wrote past the bad group at " << bad;
    }
    // The capacity need not be a multiple of three: with 4, one whole group and the first byte of
    // the next are written.
    for(uint64_t capacity = 0; capacity < 45; capacity++)
    {
        std::string out(50, '#');
        uint64_t len = capacity;
        EXPECT_FALSE(os::Base64Decode(out.data(), &len, text.data(), text.size())) << capacity;
        ASSERT_EQ(len, capacity);
        EXPECT_EQ(out.substr(0, len), bytes.substr(0, len)) << capacity;
        EXPECT_EQ(out.substr(len), std::string(50 - len, '#')) << "wrote past the capacity " << capacity;
    }
}
