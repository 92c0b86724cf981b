/*
 * Checks the unescaping of JSON string text in two ways: against fixed pairs, and against a slow
 * reference decoder on pseudo-random input. Both JsonUnescapeString and
 * JsonObject::UnescapeStringValue have to agree with the reference, the latter also when its
 * output is the string being read. Results are mostly compared with their length, since a decoded
 * text may contain zero bytes.
 */
#include "Nubo/core/rt/json_unescape.h"

#include <gtest/gtest.h>

#include <cstring>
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
    // Kept out of the table because a const char* result would end at the zero byte and compare as
    // empty.
    EXPECT_EQ(Unescaped("\\u0000"), std::string(1, '\0'));
}

TEST(JsonUnescape, ReplacesTheOutput)
{
    // The old content must vanish even when the input is empty and nothing is written.
    rt::String out("previous content");
    rt::JsonObject::UnescapeStringValue("", out);
    EXPECT_EQ(out.GetLength(), 0u);
    rt::JsonObject::UnescapeStringValue("a\\tb", out);
    EXPECT_STREQ(out.Begin(), "a\tb");
}

namespace
{
// Unescaping one byte or escape at a time, as defined: the runs between escapes are copied at
// once by the unescaper.
std::string ReferenceUnescaped(const std::string& in)
{
    std::string out;
    size_t i = 0;
    auto hex = [](char c)
    {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    // Each pass needs two bytes and consumes one, two or six that are known to be there, so i
    // never exceeds the size and the unsigned subtraction cannot wrap.
    for(; in.size() - i >= 2;)
    {
        if(in[i] != '\\')
        {
            out += in[i++];
            continue;
        }
        char c = in[i + 1];
        int unit = 0;
        bool hexadecimal = c == 'u' && in.size() - i >= 6;
        // A bad digit turns unit into -1, but it also clears the flag, so that value is never
        // encoded.
        for(int k = 0; hexadecimal && k < 4; k++)
            hexadecimal = hex(in[i + 2 + k]) >= 0, unit = unit << 4 | hex(in[i + 2 + k]);
        if(hexadecimal)
        {
            if(unit <= 0x7F)
                out += char(unit);
            else if(unit < 0x800)
                out += char(0xC0 | unit >> 6), out += char(0x80 | (unit & 0x3F));
            else
                out += char(0xE0 | unit >> 12), out += char(0x80 | ((unit >> 6) & 0x3F)),
                    out += char(0x80 | (unit & 0x3F));
            i += 6;
            continue;
        }
        const char* letters = "bfnrt";
        const char* controls = "\b\f\n\r\t";
        // The two strings run in parallel: n is at index 2 of letters, and the newline at index 2
        // of controls. strchr would also match the terminator, so a zero byte skips the lookup and
        // is copied as itself.
        const char* letter = c ? std::strchr(letters, c) : nullptr;
        out += letter ? controls[letter - letters] : c;
        i += 2;
    }
    // At most one byte is left here, and it is copied even if it is a backslash.
    if(i < in.size())
        out += in[i];
    return out;
}
} // namespace

TEST(JsonUnescape, RandomTextsAgreeWithTheDefinition)
{
    // Runs of every length between escapes, escapes at both ends, \u with too few or bad digits,
    // and unescaping in place (the output being the text itself).
    const char* pieces[] = {"a",     "xyz",     "0123456789abcdefghij",
                            "\\",    "\\\\",    "\\n",
                            "\\u",   "\\u00e9", "\\u4e2D",
                            "\\u12", "e",       "F",
                            "\\\"",  "\x80",    ""};
    // The fixed seed makes every run produce the same texts, so a failure can be repeated.
    uint32_t seed = 99;
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for(int round = 0; round < 20000; round++)
    {
        std::string text;
        int count = int(next() % 12);
        for(int i = 0; i < count; i++)
        {
            uint32_t k = next() % 15;
            text += k == 14 ? std::string(1, '\0') : std::string(pieces[k]);
        }
        std::string expected = ReferenceUnescaped(text);
        ASSERT_EQ(Unescaped(text), expected) << text;
        rt::String in_place(rt::String_Ref(text.data(), text.size()));
        // Source and output are the same buffer. The decoded text is never longer than its source,
        // as six bytes become at most three and two become one.
        rt::JsonObject::UnescapeStringValue(rt::String_Ref(in_place.Begin(), in_place.GetLength()), in_place);
        ASSERT_EQ(std::string(in_place.Begin(), in_place.GetLength()), expected) << text;
    }
}
