/*
 * Checks `Replace` and `FindString` with the kinds of pattern they accept. `Replace` returns the
 * number of replacements and changes the string itself; the tests also fix when its buffer changes
 * and that the text stays terminated.
 */
#include "Nubo/core/rt/string.h"

#include <gtest/gtest.h>

using rt::String;
using rt::String_Ref;

TEST(StringReplace, Table)
{
    struct Case
    {
        const char *text, *pattern, *replacement, *result;
        unsigned count;
    } cases[] = {
        {"a.b.c", ".", "::", "a::b::c", 2},
        {"aaa", "a", "aa", "aaaaaa", 3}, // inserted text is not searched again
        {"abc", "abc", "", "", 1},
        {"xabcx", "abc", "", "xx", 1},
        {"none", "zz", "y", "none", 0},
        {"%s and %s", "%s", "it", "it and it", 2},
        {"", "a", "b", "", 0},
    };
    for(auto& c : cases)
    {
        String s(c.text);
        EXPECT_EQ(s.Replace(c.pattern, String_Ref(c.replacement)), c.count) << c.text;
        EXPECT_EQ(s, c.result) << c.text;
        if(s.Begin())
        {
            EXPECT_EQ(s.Begin()[s.GetLength()], '\0');
        }
    }
}

TEST(StringReplace, PatternKinds)
{
    String s("one two one");
    EXPECT_EQ(s.Replace("one", "1"), 2u);
    EXPECT_EQ(s, "1 two 1");
    EXPECT_EQ(s.Replace(String("two"), "2"), 1u);
    EXPECT_EQ(s, "1 2 1");
    // Typed as a pointer, so the call goes through the C string form with a null value, which
    // counts as an empty pattern.
    const char* none = nullptr;
    const char* before = s.Begin();
    EXPECT_EQ(s.Replace(none, "x"), 0u);
    EXPECT_EQ(s.Replace("", "x"), 0u);
    EXPECT_EQ(s.Begin(), before); // an empty pattern leaves the string untouched
}

TEST(StringReplace, NonEmptyPatternAlwaysTakesANewBuffer)
{
    // Even without a match the text moves to another buffer, so pointers and views taken before
    // the call must not be used after it.
    String s("keep");
    const char* before = s.Begin();
    EXPECT_EQ(s.Replace("zz", "y"), 0u);
    EXPECT_NE(s.Begin(), before);
    EXPECT_EQ(s, "keep");
}

TEST(StringReplace, StopsAtAnEmbeddedNul)
{
    // The length is given because the literal contains a NUL. Only the first `-` is replaced, but
    // the bytes after the NUL are kept.
    String s(String_Ref("a-b\0a-b", 7));
    EXPECT_EQ(s.Replace("-", "+"), 1u);
    EXPECT_EQ(s, String_Ref("a+b\0a-b", 7));
}

TEST(StringFind, ExpressionPatternIsMaterialisedOnce)
{
    String text("path/to/file.txt");
    String_Ref dir("to"), sep("/");
    // The pattern reads "to/file", found at offset 5, just after "path/". A search from 6 misses
    // it, and the unchanged pointer shows that the second search reused the text already built.
    auto pattern = dir + sep + String_Ref("file");
    EXPECT_EQ(text.FindString(pattern), 5);
    const char* cached = pattern.GetSafeString();
    EXPECT_EQ(text.FindString(pattern, 6), -1);
    EXPECT_EQ(pattern.GetSafeString(), cached);
}
