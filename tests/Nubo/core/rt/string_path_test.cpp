/*
 * Checks that `ResolveRelativePath` removes `.`, `..`, empty segments and quotes by rewriting the
 * text where it lies. The result starts at the same address, and the object it is called on takes
 * the shorter length.
 */
#include "Nubo/core/rt/string.h"

#include <gtest/gtest.h>

#include <string>

using rt::String;
using rt::String_Ref;

TEST(ResolveRelativePath, Table)
{
    struct Case
    {
        const char *path, *resolved;
    } cases[] = {
        {"a/b/../c", "a/c"},
        {"a/./b", "a/b"},
        {"a//b", "a/b"},
        {"a/b/", "a/b/"},
        {"/a/b/../../c", "/c"},
        {"/../a", "/a"}, // the root stays
        {"/..", "/"},
        {"/a/..", "/"},
        {"/", "/"},
        {"../a", "a"},
        {".", ""},
        {"a/..", ""},
        {"..", ""},
        {"a/.b/..c", "a/.b/..c"},
        {"\"x/y\"/z", "x/y/z"}, // a quoted slash does not separate; the quotes go
        {"a\\..\\b", "a\\..\\b"},
        {"", ""},
    };
    for(auto& c : cases)
    {
        String s(c.path);
        String_Ref resolved = s.ResolveRelativePath();
        EXPECT_EQ(resolved, c.resolved) << c.path;
        EXPECT_EQ(resolved.Begin(), s.Begin());
        EXPECT_EQ(s.GetLength(), resolved.GetLength());
        // An empty string may have no buffer, so the terminator is checked only where there is
        // one.
        if(s.Begin())
        {
            EXPECT_EQ(s.Begin()[s.GetLength()], '\0');
        }
    }
}

TEST(ResolveRelativePath, AViewIsResolvedInPlaceWithoutANul)
{
    // The view covers the first 6 bytes. The `#` behind them must survive, since a view does not
    // own the byte after its end.
    char bytes[] = "x/../y#";
    String_Ref view(bytes, 6);
    EXPECT_EQ(view.ResolveRelativePath(), "y");
    EXPECT_EQ(view.GetLength(), 1u);
    EXPECT_EQ(bytes[6], '#');
}

TEST(ResolveRelativePath, LongPathsAreResolvedWhole)
{
    // Each round adds a segment plus "x/../", which cancels itself out.
    std::string path, expected;
    for(int i = 0; i < 600; i++)
    {
        std::string segment = "s" + std::to_string(i);
        path += segment + "/x/../";
        expected += segment + "/";
    }
    path += "end";
    expected += "end";
    String s(path.c_str());
    EXPECT_EQ(s.ResolveRelativePath(), String_Ref(expected));

    // 400 segments down and 399 up leave one.
    std::string deep = "/";
    for(int i = 0; i < 400; i++)
        deep += "d/";
    for(int i = 0; i < 399; i++)
        deep += "../";
    String d(deep.c_str());
    EXPECT_EQ(d.ResolveRelativePath(), "/d/");
}
