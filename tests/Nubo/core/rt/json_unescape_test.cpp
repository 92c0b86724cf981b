#include "Nubo/core/rt/json_unescape.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string Unescaped(const std::string& text)
{
    rt::JsonUnescapeString s(rt::String_Ref(text.data(), text.size()));
    return std::string(s.Begin(), s.GetLength());
}
} // namespace

TEST(JsonUnescape, EscapesToUtf8)
{
    struct Case
    {
        const char* escaped;
        const char* plain;
    };
    const Case cases[] = {
        {"a\\nb", "a\nb"},
        {"\\/", "/"},
        {"\\x", "x"},
        {"\\\"\\\\\\b\\f\\r\\t", "\"\\\b\f\r\t"},
        {"\\u00e9", "\xC3\xA9"},
        {"\\u20AC", "\xE2\x82\xAC"},
        {"\\u0041", "A"},
        {"\\u07ff\\u0800", "\xDF\xBF\xE0\xA0\x80"},
        {"\\ud83d\\ude00", "\xED\xA0\xBD\xED\xB8\x80"}, // halves are not joined
        {"\\u12", "u12"},                               // too close to the end
        {"\\uzz12", "uzz12"},                           // not hexadecimal
        {"end\\", "end\\"},                             // a lone trailing backslash stays
        {"x", "x"},
        {"plain text", "plain text"},
    };
    for(const Case& c : cases)
        EXPECT_EQ(Unescaped(c.escaped), c.plain) << c.escaped;
    EXPECT_EQ(Unescaped("\\u0000"), std::string(1, '\0'));
}

TEST(JsonUnescape, ReplacesTheOutput)
{
    rt::String out("previous content");
    rt::JsonObject::UnescapeStringValue("", out);
    EXPECT_EQ(out.GetLength(), 0u);
    rt::JsonObject::UnescapeStringValue("a\\tb", out);
    EXPECT_STREQ(out.Begin(), "a\tb");
}
