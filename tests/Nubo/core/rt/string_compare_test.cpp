/*
 * Checks comparison, search and trimming of text views, largely through tables of inputs and
 * expected results. The cases sit at the edges: empty views with and without a buffer, embedded
 * NULs, bytes above 0x7F and matches that touch the end. Views go by their length, while literals
 * and character pointers end at the first NUL, which is why Bytes exists. Trimming returns views
 * into the original text, so some tests compare pointers too, as equality cannot tell one empty
 * view from another.
 */
#include "Nubo/core/rt/string.h"
#include "Nubo/core/rt/tos_views.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using rt::String;
using rt::String_Ref;

namespace
{
const char kText[] = "abc";
// Two kinds of empty view: kNull has no buffer, while kZeroLength points at real characters. They
// must behave alike, so operations have to go by length and not by the pointer.
const String_Ref kNull;
const String_Ref kZeroLength(kText, 0);

// A view of exact bytes, embedded NULs included.
template <size_t N> String_Ref Bytes(const char (&text)[N]) { return String_Ref(text, N - 1); }

// Ends the view before a guard byte that no operation may read.
struct Bounded
{
    char bytes[16];
    // The text may have at most 15 characters, leaving one byte for the guard. The view points
    // into this object and changes with the next call.
    String_Ref View(const char* text)
    {
        size_t n = std::strlen(text);
        std::memcpy(bytes, text, n);
        bytes[n] = '#';
        return String_Ref(bytes, n);
    }
};
} // namespace

TEST(StringCompare, EmptyTextsAreEqualInEveryForm)
{
    EXPECT_TRUE(kNull == kZeroLength);
    EXPECT_TRUE(kZeroLength == kNull);
    EXPECT_TRUE(kNull == "");
    EXPECT_TRUE(kZeroLength == (const char*)nullptr);
    EXPECT_TRUE(String() == kNull);
    EXPECT_FALSE(kNull == "a");
    EXPECT_FALSE(String_Ref("a") == (const char*)nullptr);
}

TEST(StringCompare, EqualityComparesLengthAndBytes)
{
    EXPECT_TRUE(String_Ref("abc") == String("abc"));
    EXPECT_FALSE(String_Ref("abc") == String_Ref("abd"));
    EXPECT_FALSE(String_Ref("abc") == String_Ref("ab"));
    // Both sides read as "a" up to the NUL, so a comparison that stopped there would also accept
    // the unequal pair on the next line.
    EXPECT_TRUE(Bytes("a\0b") == Bytes("a\0b"));
    EXPECT_FALSE(Bytes("a\0b") == Bytes("a\0c"));
}

TEST(StringCompare, OrderingTable)
{
    // A text sorts before a longer one that it begins. Bytes compare as unsigned values, which
    // puts 0x80 after 'z'; as signed characters it would be negative and come first.
    struct Case
    {
        String_Ref a, b;
        bool less;
    } cases[] = {
        {"abc", "abd", true},
        {"abd", "abc", false},
        {"ab", "abc", true},
        {"abc", "ab", false},
        {"abc", "abc", false},
        {"", "a", true},
        {"a", "", false},
        {"", "", false},
        {"z", "\x80", true},
        {"\xff", "a", false},
        {kNull, kZeroLength, false},
    };
    for(auto& c : cases)
        EXPECT_EQ(c.a < c.b, c.less) << c.a << " < " << c.b;
}

TEST(StringCompare, OrderingTakesEveryOperandKind)
{
    String s("abd");
    EXPECT_TRUE(String_Ref("abc") < s);
    EXPECT_TRUE(String_Ref("abc") < "abd");
    EXPECT_TRUE(String_Ref("abc") < (const char*)"abd");
    EXPECT_FALSE(String_Ref("a") < (const char*)nullptr);
    // Taken as a whole array this operand would be longer than "ab" and the comparison true; cut
    // at the NUL the two are equal.
    const char early[8] = "ab\0zzzz";
    EXPECT_FALSE(String_Ref("ab") < early); // the literal ends at its first NUL

    std::vector<String> names = {"b", "a", "ab", ""};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names[0], "");
    EXPECT_EQ(names[1], "a");
    EXPECT_EQ(names[2], "ab");
    EXPECT_EQ(names[3], "b");
}

TEST(StringCompare, PrefixAndSuffixTable)
{
    // An empty affix matches every text, including an empty one, whether or not either has a
    // buffer.
    struct Case
    {
        String_Ref text, affix;
        bool starts, ends;
    } cases[] = {
        {"abcdef", "abc", true, false},   {"abcdef", "def", false, true}, {"abc", "abc", true, true},
        {"abc", "abcd", false, false},    {"abc", "", true, true},        {"", "", true, true},
        {kNull, kZeroLength, true, true}, {"", "a", false, false},        {"abc", "b", false, false},
    };
    for(auto& c : cases)
    {
        EXPECT_EQ(c.text.StartsWith(c.affix), c.starts) << c.text << " / " << c.affix;
        EXPECT_EQ(c.text.EndsWith(c.affix), c.ends) << c.text << " / " << c.affix;
    }
}

TEST(StringCompare, CaseInsensitiveEqualFoldsAsciiLettersOnly)
{
    // '@' and '`' differ by 0x20, just as 'A' and 'a' do, and so do '[' and '{'. Folding by that
    // bit alone would wrongly match them, and likewise the two accented letters in UTF-8, whose
    // last bytes are 0x89 and 0xa9.
    struct Case
    {
        String_Ref a, b;
        bool equal;
    } cases[] = {
        {"ABC", "abc", true}, {"ABC", "abd", false},           {"abc", "abcd", false},
        {"", "", true},       {kNull, kZeroLength, true},      {"A-Z", "a-z", true},
        {"@[", "`{", false},  {"\xc3\x89", "\xc3\xa9", false}, {"\xc3\x89", "\xc3\x89", true},
    };
    for(auto& c : cases)
        EXPECT_EQ(c.a.CaseInsensitiveEqual(c.b), c.equal) << c.a << " ~ " << c.b;
}

TEST(StringFind, Table)
{
    // Positions count from the beginning of the text, not from start: "abc" searched from 1 is
    // found at 3. From 4 only "cab"-like remains are left, with no whole "abc". A start at or past
    // the length finds nothing, and neither does an empty pattern.
    String_Ref text("abcabcab");
    struct Case
    {
        String_Ref pattern;
        unsigned long long start;
        long long found;
    } cases[] = {
        {"abc", 0, 0},   {"abc", 1, 3}, {"abc", 4, -1},       {"cab", 0, 2},
        {"b", 7, 7},     {"ab", 6, 6},  {"abx", 0, -1},       {"bc", 8, -1},
        {"bc", 100, -1}, {"", 0, -1},   {"abcabcabc", 0, -1}, {"abcabcab", 0, 0},
    };
    for(auto& c : cases)
        EXPECT_EQ(text.FindString(c.pattern, c.start), c.found) << c.pattern << " from " << c.start;
}

TEST(StringFind, OperandKinds)
{
    String text("key: value");
    EXPECT_EQ(text.FindString(": "), 3);
    EXPECT_EQ(text.FindString(String(": ")), 3);
    const char* pattern = "val";
    EXPECT_EQ(text.FindString(pattern), 5);
    EXPECT_EQ(text.FindString((const char*)nullptr), -1);
    EXPECT_EQ(text.FindString(rt::tos::StaticString("ue")), 8);
    EXPECT_TRUE(String_Ref("a") < rt::tos::StaticString("b"));
    EXPECT_EQ(String_Ref().FindString(""), -1);
    const char early[8] = "e\0zzzzz";
    EXPECT_EQ(text.FindString(early), 1); // only the text before the NUL is searched for
}

TEST(StringFind, ExpressionOperandIsReadWholeEvenFromANul)
{
    String_Ref text = Bytes("x\0ab\0c");
    // The joined pattern is three bytes, NUL, 'a' and 'b', and sits at index 1. Read as a C string
    // it would be empty and give -1.
    EXPECT_EQ(text.FindString(Bytes("\0a") + "b"), 1);
    EXPECT_TRUE(String_Ref("") < Bytes("\0") + "a");

    // No copy can be made of this one: it reads as the empty text.
    auto unavailable = String_Ref("a") + String_Ref("x", uint64_t(1) << 33);
    EXPECT_EQ(text.FindString(unavailable), -1);
}

TEST(StringFind, PatternRunningPastTheEndIsNotReadBeyondTheText)
{
    Bounded b;
    // The guard '#' directly follows the view, so "ab#" would be found at 2 if the search read
    // past the end.
    String_Ref text = b.View("xxab");
    EXPECT_EQ(text.FindString("ab#"), -1);
    EXPECT_EQ(text.FindString("ab"), 2);
}

TEST(StringTrim, TrimSpaceTable)
{
    // NUL bytes are stripped along with blanks, tabs and line ends, but only at the ends. The
    // two-byte UTF-8 no-break space and 0x7F stay.
    struct Case
    {
        String_Ref text, trimmed;
    } cases[] = {
        {" \t\r\nabc \r\n", "abc"},
        {Bytes("\0a b\0"), "a b"},
        {"abc", "abc"},
        {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},
        {"\x7f", "\x7f"},
    };
    for(auto& c : cases)
        EXPECT_EQ(c.text.TrimSpace(), c.trimmed) << c.text;

    String_Ref blanks(" \t ");
    String_Ref trimmed = blanks.TrimSpace();
    EXPECT_EQ(trimmed.GetLength(), 0u);
    // A text of blanks alone trims to an empty view at its end, not to a null one.
    EXPECT_EQ(trimmed.Begin(), blanks.End());
    EXPECT_EQ(kZeroLength.TrimSpace().Begin(), kZeroLength.Begin());
}

TEST(StringTrim, LeadingIncompleteUtf8)
{
    // Continuation bytes at the front are dropped up to the first byte that can begin a character.
    // The literal is split because "\xbf" followed directly by "abc" would be read as one long hex
    // escape.
    EXPECT_EQ(String_Ref("\x80\xbf"
                         "abc")
                  .TrimLeadingIncompleteUTF8Character(),
              "abc");
    EXPECT_EQ(String_Ref("\xc3\xa9").TrimLeadingIncompleteUTF8Character(), "\xc3\xa9");
    String_Ref tail("\x80\x81");
    String_Ref trimmed = tail.TrimLeadingIncompleteUTF8Character();
    EXPECT_EQ(trimmed.GetLength(), 0u);
    EXPECT_EQ(trimmed.Begin(), tail.End());
}

TEST(StringTrim, TrailingIncompleteUtf8Table)
{
    // The lead byte tells how long a character must be: 0xe2 announces three bytes, so with only
    // two present the whole fragment goes and "ab" is left. 0xf8 begins no valid character and is
    // dropped too.
    struct Case
    {
        String_Ref text, kept;
    } cases[] = {
        {"a", "a"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\xe2\x82\xac", "\xe2\x82\xac"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"ab\xe2\x82", "ab"},
        {"a\xc3\xa9\x80\x80", "a\xc3\xa9"}, // stray continuation bytes after a complete character
        {"a\xf8", "a"},
    };
    for(auto& c : cases)
        EXPECT_EQ(c.text.TrimTrailingIncompleteUTF8Character(), c.kept) << c.text;

    // When no complete character remains the result is a null view, whereas trimming the front
    // gives an empty view at the end of the text.
    for(String_Ref nothing : {String_Ref("\xe2"), String_Ref("\x80\x80"), String_Ref()})
        EXPECT_EQ(nothing.TrimTrailingIncompleteUTF8Character().Begin(), nullptr);
}

TEST(StringTrim, ExtensionTable)
{
    // The extension starts at the last dot and includes it, but a dot before the last slash or
    // backslash belongs to a directory. For ".profile" the whole name is the extension and the
    // stem is empty.
    struct Case
    {
        String_Ref path, ext, stem;
    } cases[] = {
        {"photo.jpg", ".jpg", "photo"},
        {"archive.tar.gz", ".gz", "archive.tar"},
        {"name.", ".", "name"},
        {".profile", ".profile", ""},
        {"dir.d/file", String_Ref(), "dir.d/file"},
        {"dir.d\\file", String_Ref(), "dir.d\\file"},
        {"noext", String_Ref(), "noext"},
        {"", String_Ref(), ""},
    };
    for(auto& c : cases)
    {
        EXPECT_EQ(c.path.GetExtName(), c.ext) << c.path;
        EXPECT_EQ(c.path.TrimExtName(), c.stem) << c.path;
    }
    // The table cannot show this, since null and zero-length views compare equal: a missing
    // extension has no buffer, while an empty stem still points at the start of the path.
    EXPECT_EQ(String_Ref("dir/x").GetExtName().Begin(), nullptr);
    String_Ref hidden(".profile");
    EXPECT_EQ(hidden.TrimExtName().Begin(), hidden.Begin());
}
