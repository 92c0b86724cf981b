/*
 * Pins down the conversion between UTF-16 units and UTF-8 bytes, including its own rule for
 * surrogate pairs and its handling of broken input. The two helpers first ask for the output
 * length, allocate exactly that much, then convert and expect the same count back, so a
 * disagreement between measuring and writing fails whichever test meets it. Later tests cover byte
 * offsets, output sizes per charset and an object that owns its converted text.
 */
#include "Nubo/core/os/codec/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::string ToUtf8(const std::vector<uint16_t>& units)
{
    std::string out(os::UTF8EncodeLength(units.data(), units.size()), '?');
    EXPECT_EQ(os::UTF8Encode(units.data(), units.size(), out.data()), out.size());
    return out;
}

std::vector<uint16_t> ToUtf16(const std::string& text)
{
    std::vector<uint16_t> out(os::UTF8DecodeLength(text.data(), text.size()));
    EXPECT_EQ(os::UTF8Decode(text.data(), text.size(), out.data()), out.size());
    return out;
}
} // namespace

TEST(Utf8, EncodesUnitsByRange)
{
    EXPECT_EQ(ToUtf8({0x41, 0xE9, 0x20AC}), "A\xC3\xA9\xE2\x82\xAC");
    // The units sit on both sides of each length change: 0x7F takes one byte, 0x80 and 0x7FF two,
    // 0x800 and 0xFFFF three.
    EXPECT_EQ(ToUtf8({0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}), "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF");
    EXPECT_EQ(ToUtf8({}), "");
}

TEST(Utf8, SurrogatePairsKeepThePeersMapping)
{
    // The pair's value is written without the 0x10000 offset, and read back the same way.
    EXPECT_EQ(ToUtf8({0xD83D, 0xDE00}), "\xF0\x8F\x98\x80");
    EXPECT_EQ(ToUtf16("\xF0\x8F\x98\x80"), (std::vector<uint16_t>{0xD83D, 0xDE00}));
    // These four bytes carry 0x1F600. With no offset taken off, 0x1F600 >> 10 is 0x7D, which gives
    // the high unit 0xD87D where standard UTF-16 has 0xD83D.
    EXPECT_EQ(ToUtf16("\xF0\x9F\x98\x80"), (std::vector<uint16_t>{0xD87D, 0xDE00}));
    EXPECT_EQ(ToUtf8({0xD87D, 0xDE00}), "\xF0\x9F\x98\x80");
}

TEST(Utf8, BrokenSurrogatesGiveNothing)
{
    // The unit after an unpaired high surrogate is lost with it, so the 0x41 gives no "A".
    EXPECT_EQ(ToUtf8({0xD83D, 0x41}), "");
    EXPECT_EQ(ToUtf8({0x42, 0xD83D}), "B");
    EXPECT_EQ(ToUtf8({0xD83D, 0xD83D, 0x43}), "C");
}

TEST(Utf8, DecodingSkipsWhatItCannotRead)
{
    EXPECT_EQ(ToUtf16("a\xC3\xA9\xE2\x82\xAC"), (std::vector<uint16_t>{'a', 0xE9, 0x20AC}));
    // Stray continuation bytes and leads from 0xF4 on are skipped.
    EXPECT_EQ(ToUtf16("\x80x\xBF\xF4\xFFy"), (std::vector<uint16_t>{'x', 'y'}));
    // A sequence cut short by the end gives nothing; nothing beyond the length is read.
    EXPECT_EQ(ToUtf16("a\xE2\x82"), (std::vector<uint16_t>{'a'}));
    EXPECT_EQ(ToUtf16("a\xF0\x9F\x98"), (std::vector<uint16_t>{'a'}));
    EXPECT_EQ(ToUtf16("\xC3"), (std::vector<uint16_t>{}));
}

TEST(Utf8, ByteOffsetAfterCharacters)
{
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
    const uint64_t offsets[] = {0, 1, 3, 6, 10, 11};
    for(uint64_t n = 0; n < 6; n++)
        EXPECT_EQ(os::UTF8ByteOffset(text.data(), text.size(), n), offsets[n]) << n;
    // Zero also answers a count past the end: the text holds five characters, and n = 5 still
    // gives its full length, 11.
    EXPECT_EQ(os::UTF8ByteOffset(text.data(), text.size(), 6), 0u);
    EXPECT_EQ(os::UTF8ByteOffset("a\xE2", 2, 2), 0u);
    // A stray byte takes up the rest of the count where it stands.
    EXPECT_EQ(os::UTF8ByteOffset("a\x80xyz", 5, 4), 1u);
}

TEST(Utf8, CharsetSizes)
{
    struct Case
    {
        const char* charset;
        int64_t size;
        uint32_t code_page;
    };
    const Case cases[] = {{"iso-8859-1", 20, 1}, {"iso-8859-10", 20, 10}, {"iso-8859-11", -1, 0},
                          {"shift-jis", 15, 0},  {"big5", 15, 0},         {"korean", 15, 0},
                          {"utf-16", 15, 0},     {"ks_c_5601", 15, 0},    {"gb2312", 15, 0},
                          {"gb18030", 15, 0},    {"gbk", -1, 0},          {"utf-8", 10, 0},
                          {"koi8-r", 20, 0},     {"koi8-u", 20, 0},       {"latin1", -1, 0}};
    for(const Case& c : cases)
    {
        // Preset to 99 so that a call that leaves it untouched cannot pass for one that set 0.
        uint32_t code_page = 99;
        EXPECT_EQ(os::UTF8EncodeLengthMax("0123456789", 10, c.charset, code_page), c.size) << c.charset;
        if(c.size >= 0)
        {
            EXPECT_EQ(code_page, c.code_page) << c.charset;
        }
    }
    char out[4];
    EXPECT_EQ(os::UTF8Encode("abc", 3, out, 0), 3u);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(os::UTF8Encode("abc", 3, out, 1), 0u);
}

TEST(Utf8, OwningConversionStopsAtTheFirstZeroUnit)
{
    const uint16_t units[] = {0x48, 0x69, 0, 0x21};
    os::__UTF8 text(units, 4);
    EXPECT_EQ(std::string(text.Begin(), text.GetLength()), "Hi");
    EXPECT_EQ(text.Begin()[2], '\0');
    const uint16_t euro[] = {0x20AC};
    text.Convert(euro, 1);
    EXPECT_EQ(std::string(text.Begin(), text.GetLength()), "\xE2\x82\xAC");
    // Null units empty the object even with a length of 3, so the euro text from the previous call
    // does not linger.
    text.Convert(nullptr, 3);
    EXPECT_TRUE(text.IsEmpty());
    text.Convert(units, 0);
    EXPECT_TRUE(text.IsEmpty());
    text.Convert(units, -1);
    EXPECT_TRUE(text.IsEmpty());
}
