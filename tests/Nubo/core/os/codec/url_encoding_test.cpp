/*
 * Checks percent-encoding and decoding through two helpers that expect the call to succeed and
 * copy the result into a std::string. A broken escape also counts as success: decoding keeps what
 * stands before it and drops the rest.
 */
#include "Nubo/core/os/codec/url_encoding.h"

#include <gtest/gtest.h>

#include "tests/support/string_helpers.h"

using testing_support::Text;

namespace
{
std::string Encoded(const std::string& text)
{
    rt::String out;
    EXPECT_TRUE(os::UrlEncode(rt::String_Ref(text), out));
    return Text(out);
}

std::string Decoded(const std::string& text)
{
    rt::String out;
    EXPECT_TRUE(os::UrlDecode(rt::String_Ref(text), out));
    return Text(out);
}
} // namespace

TEST(UrlEncoding, KeepsOnlyUnreservedCharacters)
{
    EXPECT_EQ(Encoded(" /"), "%20%2F");
    EXPECT_EQ(Encoded("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(Encoded("a+b&c=\xff"), "a%2Bb%26c%3D%FF");
    EXPECT_EQ(Encoded(std::string("\0", 1)), "%00");
    EXPECT_EQ(Encoded(""), "");
}

TEST(UrlEncoding, DecodesPercentPairsOfEitherCase)
{
    EXPECT_EQ(Decoded("%41%2b"), "A+");
    // The plus sign stays a plus; decoding does not turn it into a space.
    EXPECT_EQ(Decoded("%2F%2f+x"), "//+x");
    EXPECT_EQ(Decoded("plain"), "plain");
    std::string all;
    for(int c = 0; c < 256; c++)
        all += char(c);
    EXPECT_EQ(Decoded(Encoded(all)), all);
}

TEST(UrlEncoding, StopsAtABrokenPercent)
{
    EXPECT_EQ(Decoded("ab%4"), "ab");
    EXPECT_EQ(Decoded("ab%"), "ab");
    EXPECT_EQ(Decoded("ab%g1cd"), "ab");
    EXPECT_EQ(Decoded("%4x"), "");
    // The pointer form never reads past the given length, even with digits beyond it.
    char out[4];
    // Length 3 leaves "a%4", a cut escape, so only the "a" is written and counted.
    EXPECT_EQ(os::UrlDecode("a%41", 3, out), 1u);
}
