/*
 * Pins how String_Ref cuts text into views: Split at the characters of a set, in three template
 * forms, and SplitURL into protocol, host, path and query. SplitAll runs one form over fresh
 * slots, copies the fields out as strings and checks that the slots after them are still null, so
 * the tables can compare plain values. Tests that depend on addresses, such as slots left alone or
 * fields pointing into the text, call Split directly.
 */
#include "Nubo/core/rt/string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using rt::String_Ref;

namespace
{
constexpr rt::CharacterSet kComma(",");
constexpr rt::CharacterSet kSpaceComma(" ,");
constexpr char DQ = '"', SQ = '\'';
using Strings = std::vector<std::string>;

// The first template argument merges runs of separators; the other two are the quote characters,
// and 0, 0 turns quoting off.
enum Variant
{
    Plain,   // Split<false, 0, 0>
    Quoted,  // Split<false, '"', '\''>
    Merging, // Split<true, '"', '\''>
};

// n is both the number of slots and the limit on fields, so a text of more than 16 fields needs a
// larger n.
Strings SplitAll(String_Ref text, Variant variant, const rt::CharacterSet& set, unsigned n = 16)
{
    std::vector<String_Ref> slots(n);
    unsigned count = variant == Plain    ? text.Split<false, 0, 0>(slots.data(), n, set)
                     : variant == Quoted ? text.Split<false, DQ, SQ>(slots.data(), n, set)
                                         : text.Split<true, DQ, SQ>(slots.data(), n, set);
    // Copied by pointer and length, because a field runs straight on into the separator and the
    // rest of the text.
    Strings fields;
    for(unsigned i = 0; i < count; i++)
        fields.emplace_back(slots[i].Begin(), slots[i].GetLength());
    for(unsigned i = count; i < n; i++)
        EXPECT_EQ(slots[i].Begin(), nullptr) << "slot " << i << " after the last field";
    return fields;
}
} // namespace

TEST(StringSplit, SeparatorRunsTable)
{
    // Merging shortens a run to one separator but does not trim the ends: "a,," gives "a", "", ""
    // plain and "a", "" merged, and "," gives two empty fields either way.
    struct Case
    {
        String_Ref text;
        Strings plain, merging;
    } cases[] = {
        {"a,,b", {"a", "", "b"}, {"a", "b"}}, {",a", {"", "a"}, {"", "a"}}, {"a,", {"a", ""}, {"a", ""}},
        {"a,,", {"a", "", ""}, {"a", ""}},    {"a", {"a"}, {"a"}},          {",", {"", ""}, {"", ""}},
    };
    for(auto& c : cases)
    {
        EXPECT_EQ(SplitAll(c.text, Plain, kComma), c.plain) << c.text;
        EXPECT_EQ(SplitAll(c.text, Quoted, kComma), c.plain) << c.text;
        EXPECT_EQ(SplitAll(c.text, Merging, kComma), c.merging) << c.text;
    }
}

TEST(StringSplit, QuotesTable)
{
    // A quote opens only at the start of a field, and only the same character closes it; the pair
    // is then stripped. In the unclosed row the apostrophe cannot close the double quote, so the
    // comma is content and the opening quote stays.
    struct Case
    {
        String_Ref text;
        Strings quoted, plain;
    } cases[] = {
        {"\"a,b\",c", {"a,b", "c"}, {"\"a", "b\"", "c"}},
        {"'a,b',c", {"a,b", "c"}, {"'a", "b'", "c"}},
        {"\"a\\\",b\",c", {"a\\\",b", "c"}, {"\"a\\\"", "b\"", "c"}}, // an escaped quote does not close
        {"x\"a,b\"y,c", {"x\"a,b\"y", "c"}, {"x\"a", "b\"y", "c"}},   // quotes inside a field stay
        {"\"a',b", {"\"a',b"}, {"\"a'", "b"}},                        // unclosed: the rest is one field
        {"\"\",x", {"", "x"}, {"\"\"", "x"}},
    };
    for(auto& c : cases)
    {
        EXPECT_EQ(SplitAll(c.text, Quoted, kComma), c.quoted) << c.text;
        EXPECT_EQ(SplitAll(c.text, Plain, kComma), c.plain) << c.text;
    }
}

TEST(StringSplit, SlotCountBoundsTheFields)
{
    // Fields past the limit are dropped, not joined to the last one.
    EXPECT_EQ(SplitAll("a,b,c,d", Quoted, kComma, 2), (Strings{"a", "b"}));
    EXPECT_EQ(SplitAll("a b", Merging, kSpaceComma, 5), (Strings{"a", "b"}));
}

TEST(StringSplit, EmptyTextAndZeroSlotsTouchNoSlot)
{
    // A non-null marker shows a slot that was reset to null, which a default slot would hide.
    String_Ref sentinel("untouched");
    String_Ref slots[2] = {sentinel, sentinel};
    EXPECT_EQ((String_Ref("").Split<false, DQ, SQ>(slots, 2, kComma)), 0u);
    EXPECT_EQ((String_Ref().Split<true, DQ, SQ>(slots, 2, kComma)), 0u);
    EXPECT_EQ((String_Ref("a,b").Split<false, 0, 0>(slots, 0, kComma)), 0u);
    EXPECT_EQ(slots[0].Begin(), sentinel.Begin());
    EXPECT_EQ(slots[1].Begin(), sentinel.Begin());
}

TEST(StringSplit, FieldsViewTheText)
{
    String_Ref text("k=v");
    String_Ref slots[2];
    ASSERT_EQ((text.Split<false, 0, 0>(slots, 2, rt::CharacterSet("="))), 2u);
    EXPECT_EQ(slots[0].Begin(), text.Begin());
    // '=' is at index 1, so the second field starts at 2. Both point into the text, whose
    // characters must outlive them.
    EXPECT_EQ(slots[1].Begin(), text.Begin() + 2);
}

TEST(StringSplitUrl, Table)
{
    const String_Ref null;
    struct Case
    {
        String_Ref url, protocol, host, path, query;
    } cases[] = {
        {"https://svc.fullnode/user/info?x=1", "https", "svc.fullnode", "/user/info", "x=1"},
        {"http://host", "http", "host", "/", null},
        {"http://host/", "http", "host", "/", null},
        {"no colon here", null, null, "no colon here", null},
        {"mailto:/x", "mailto", null, "/x", null},
        {"data:abc", "data", null, "abc", null},
        {"http://", "http", null, "//", null},
        {"http:///p", "http", "", "/p", null},
        {"h://a/p?", "h", "a", "/p", null},
        {"h://a?q", "h", "a?q", "/", null}, // no slash: the host runs to the end
        {"", null, null, "", null},
    };
    for(auto& c : cases)
    {
        String_Ref protocol, host, path, query;
        c.url.SplitURL(protocol, host, path, query);
        EXPECT_EQ(protocol, c.protocol) << c.url;
        // The pointer is checked apart from the text, so a missing part cannot pass for an empty
        // one.
        EXPECT_EQ(protocol.Begin() == nullptr, c.protocol.Begin() == nullptr) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(host.Begin() == nullptr, c.host.Begin() == nullptr) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
        EXPECT_EQ(query, c.query) << c.url;
        EXPECT_EQ(query.Begin() == nullptr, c.query.Begin() == nullptr) << c.url;
    }
}

TEST(StringSplitUrl, ThreeOutputsKeepTheQueryInThePath)
{
    String_Ref protocol, host, path;
    String_Ref("h://a/p?q").SplitURL(protocol, host, path);
    EXPECT_EQ(path, "/p?q");
}
