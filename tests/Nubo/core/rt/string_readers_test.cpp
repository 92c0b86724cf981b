/*
 * Checks the readers that walk a text by lines, quoted records or tokens, and the character set
 * that separates tokens. The readers keep no position of their own: the caller passes back the
 * piece it got last, and the next one is searched for after it. The helpers collect the pieces
 * until a reader returns false, so the tables can compare whole lists.
 */
#include "Nubo/core/rt/string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using rt::String_Ref;

namespace
{
std::vector<std::string> Lines(String_Ref text, bool skip)
{
    std::vector<std::string> lines;
    // A default-constructed view lies outside the text, which makes the first call start at the
    // beginning. The loop must not change it between calls, because it is also the position.
    String_Ref line;
    while(text.GetNextLine(line, skip))
        lines.emplace_back(line.Begin(), line.GetLength());
    return lines;
}

std::vector<std::string> QuotedRecords(String_Ref text, bool skip)
{
    std::vector<std::string> records;
    String_Ref record;
    while(text.GetNextLineWithQuote(record, skip, '"'))
        records.emplace_back(record.Begin(), record.GetLength());
    return records;
}

std::vector<std::string> Tokens(String_Ref text, const rt::CharacterSet& set)
{
    std::vector<std::string> tokens;
    String_Ref token;
    while(text.GetNextToken(token, set))
        tokens.emplace_back(token.Begin(), token.GetLength());
    return tokens;
}

using Strings = std::vector<std::string>;
} // namespace

TEST(StringLines, Table)
{
    // "\r\n" counts as one line end, so "a\r\n\r\nb" has a single empty line between its two
    // others.
    struct Case
    {
        String_Ref text;
        bool skip;
        Strings lines;
    } cases[] = {
        {"one\n\ntwo", false, {"one", "", "two"}},
        {"one\n\ntwo", true, {"one", "two"}},
        {"a\r\nb\rc\nd", false, {"a", "b", "c", "d"}},
        {"a\r\n\r\nb", false, {"a", "", "b"}},
        {"a\n", false, {"a"}}, // a final line end adds no empty line
        {"\na", false, {"a"}}, // the first line end is passed over like any other
        {"\n\na", false, {"", "a"}},
        {"\r\n\r\n", true, {}},
        {"", false, {}},
        {String_Ref(), true, {}},
    };
    for(auto& c : cases)
        EXPECT_EQ(Lines(c.text, c.skip), c.lines) << c.text;
}

TEST(StringLines, CursorOutsideTheTextStartsAtTheBeginning)
{
    String_Ref text("first\nsecond");
    // Views other memory, so it can't mark a position in `text` and the search begins anew.
    String_Ref elsewhere("unrelated");
    ASSERT_TRUE(text.GetNextLine(elsewhere, false));
    EXPECT_EQ(elsewhere, "first");

    String_Ref line;
    ASSERT_TRUE(text.GetNextLine(line, false));
    ASSERT_TRUE(text.GetNextLine(line, false));
    String_Ref last = line;
    EXPECT_FALSE(text.GetNextLine(line, false));
    EXPECT_EQ(line.Begin(), last.Begin()); // left unchanged at the end
}

TEST(StringLines, QuotedRecords)
{
    // Line ends between quotes do not split a record, and the quotes stay in the result. A doubled
    // quote closes and reopens the quoted part, so it leaves the state as it was.
    struct Case
    {
        String_Ref text;
        Strings records;
    } cases[] = {
        {"a,\"x\ny\nz\",b\nnext", {"a,\"x\ny\nz\",b", "next"}},
        {"a,\"q\",b\nc", {"a,\"q\",b", "c"}},
        {"\"\"\"doubled\"\"\"\nc", {"\"\"\"doubled\"\"\"", "c"}},
        {"a,\"open\nb\nc", {"a,\"open\nb\nc"}}, // an unclosed quote runs to the end
    };
    for(auto& c : cases)
        EXPECT_EQ(QuotedRecords(c.text, false), c.records) << c.text;
}

TEST(StringTokens, Table)
{
    // Runs of separators yield no empty tokens, nor do separators at either end.
    static constexpr rt::CharacterSet options("|,;/");
    struct Case
    {
        String_Ref text;
        Strings tokens;
    } cases[] = {
        {"a|b,,c", {"a", "b", "c"}},       {";;a;;", {"a"}}, {"|,;/", {}}, {"", {}}, {"solo", {"solo"}},
        {"a\x80|\x80", {"a\x80", "\x80"}}, // high bytes never separate
    };
    for(auto& c : cases)
        EXPECT_EQ(Tokens(c.text, options), c.tokens) << c.text;
}

TEST(CharacterSet, NulAndHighBytesNeverBelong)
{
    // The two bytes above 0x7f are given to the set on purpose: it must ignore them.
    rt::CharacterSet set("a\x7f\x80\xff");
    EXPECT_TRUE(set.Has('a'));
    EXPECT_TRUE(set.Has('\x7f'));
    EXPECT_FALSE(set.Has('\0'));
    EXPECT_FALSE(set.Has('\x80'));
    EXPECT_FALSE(set.Has('\xff'));
    EXPECT_FALSE(set.Has('b'));
}
