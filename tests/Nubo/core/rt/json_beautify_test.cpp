/*
 * Checks the JSON formatter on exact output: an outer value that fits the given width stays on one
 * line, a longer one is broken and its members are indented. The helper Beautified copies the
 * result out before the formatter that holds it goes away.
 */
#include "Nubo/core/rt/json_beautify.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string Beautified(const std::string& text, int indent, int width)
{
    rt::JsonBeautified b;
    b.Beautify(rt::String_Ref(text), indent, width);
    return std::string(b.Begin(), b.GetLength());
}
} // namespace

TEST(JsonBeautify, FitsOnOneLine)
{
    EXPECT_EQ(Beautified(R"({"a":1,"b":[1,2]})", 2, 60), R"({"a": 1, "b": [1, 2]})");
    EXPECT_EQ(Beautified(" {\n \"s\" : \"x, y:\\\" z\" } ", 2, 60), R"({"s": "x, y:\" z"})");
    EXPECT_EQ(Beautified("{\"a\":\xC3\xA9}", 2, 60), "{\"a\": }"); // bytes from 0x80 on drop outside strings
}

TEST(JsonBeautify, BreaksWhatDoesNotFit)
{
    // On one line the object takes 21 characters, over the width of 10, so it is broken.
    EXPECT_EQ(Beautified(R"({"a":1,"b":[1,2]})", 2, 10), "{\n  \"a\": 1,\n  \"b\": [1, 2]\n}");
    const std::string long_value(70, 'x');
    EXPECT_EQ(Beautified(R"({"k":{"inner":")" + long_value + R"(","n":1}})", 2, 10),
              "{\n  \"k\": \n  {\n    \"inner\": \"" + long_value + "\",\n    \"n\": 1\n  }\n}");
    // Nested widths come from the line width of 80: 80 - 4 - 2 for an element at depth 1.
    EXPECT_EQ(Beautified("[[" + std::string(71, 'y') + "],2]", 4, 5),
              "[\n    [" + std::string(71, 'y') + "],\n    2\n]");
    // With its brackets this element is 74 characters long and gets broken, where the 73 of the
    // case above still fit.
    EXPECT_EQ(Beautified("[[" + std::string(72, 'y') + "],2]", 4, 5),
              "[\n    [\n        " + std::string(72, 'y') + "\n    ],\n    2\n]");
    EXPECT_EQ(Beautified("{'q':1, bare:2}", 2, 0), "{\n  q: 1,\n  bare: 2\n}");
}

TEST(JsonBeautify, EmptyAndPlainValues)
{
    EXPECT_EQ(Beautified("{}", 2, 0), "{\n}");
    EXPECT_EQ(Beautified("[ ]", 2, 0), "[\n]");
    EXPECT_EQ(Beautified("  42 ", 2, 60), "42");
    EXPECT_EQ(Beautified(" \"a b\" ", 2, 60), "\"a b\"");
    EXPECT_EQ(Beautified("   ", 2, 60), "");
}

TEST(JsonBeautify, HostileNestingStaysBounded)
{
    // Indented in full, 100000 levels would take about 10^10 characters, so the output is checked
    // just at its two ends.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    std::string out = Beautified(deep, 1, 0);
    EXPECT_EQ(out.front(), '[');
    EXPECT_EQ(out.back(), ']');
}
