/*
 * Checks the text that Json builds through its append calls and its scope objects. The text is
 * complete after each append call: a later member goes in before the closing brace, and more
 * string content before the closing quote. Scope objects are used in their own blocks, and the
 * result is read only after the block has ended. Other tests cover standalone escaping, merging of
 * objects and arrays, Base64 values and the check for already escaped text.
 */
#include "Nubo/core/rt/json_writer.h"

#include <gtest/gtest.h>

#include "tests/support/string_helpers.h"

#include <string>

using rt::Json;
using rt::JsonEscapeString;
using rt::String_Ref;
using testing_support::Text;

TEST(JsonWriter, MembersWithEscapedValues)
{
    Json json;
    json.Object().AppendKeyWithString("a", "b");
    EXPECT_EQ(Text(json), R"({"a":"b"})");
    json.AppendKeyWithString("c", "d");
    EXPECT_EQ(Text(json), R"({"a":"b","c":"d"})");

    Json escaped;
    escaped.Object().AppendKeyWithString("v", String_Ref("\n\t\"\\\x01/\x7f\xc3\xa9", 9));
    EXPECT_EQ(Text(escaped), "{\"v\":\"\\n\\t\\\"\\\\\\u0001/\x7f\xc3\xa9\"}");
}

TEST(JsonWriter, KeyEscapingDiffersFromValueEscaping)
{
    Json json;
    // Both key and value contain 0x01, but only the value has it escaped; the key keeps the raw
    // byte. 0x0B and the quote are escaped in the key too.
    json.Object().AppendKeyWithString(String_Ref("k\x01\x0b\"", 4), String_Ref("\x01\x0b\x1f", 3));
    EXPECT_EQ(Text(json), "{\"k\x01\\u000B\\\"\":\"\\u0001\\u000B\\u001F\"}");
    Json text;
    // The explicit length is needed to get past the zero byte, which is written unescaped. The
    // expected text likewise counts its 7 bytes, and the escaped quote appended next makes it 9.
    text.String(String_Ref("a\0b\r", 4));
    EXPECT_EQ(Text(text), std::string("\"a\0b\\r\"", 7));
    text.AppendString("\"");
    EXPECT_EQ(Text(text), std::string("\"a\0b\\r\"\\\"", 9));
}

TEST(JsonWriter, EscapeStringQuotedAndNot)
{
    EXPECT_EQ(Text(JsonEscapeString("a\"b")), "a\\\"b");
    EXPECT_EQ(Text(JsonEscapeString("a\"b", true)), "\"a\\\"b\"");
    EXPECT_EQ(Text(JsonEscapeString("")), "");
    EXPECT_EQ(Text(JsonEscapeString(String_Ref(), true)), "\"\"");
    EXPECT_EQ(Text(JsonEscapeString(std::string(3, '\x02'))), "\\u0002\\u0002\\u0002");
}

TEST(JsonWriter, ElementsAndArrayMerging)
{
    Json json;
    json.Array();
    {
        Json::_AppendingElement e(json);
        json.String("x");
    }
    {
        Json::_AppendingElement e(json);
        json.String("y");
    }
    EXPECT_EQ(Text(json), R"(["x","y"])");

    struct Case
    {
        const char *base, *merged, *result;
    };
    const Case cases[] = {{"[1]", "[]", "[1]"}, {"[1]", "[2,3]", "[1,2,3]"}, {"[]", "[2]", "[2]"}};
    for(const Case& c : cases)
    {
        Json a;
        // Assigning through the String base puts the raw text in place as it is, as the starting
        // content.
        static_cast<rt::String&>(a) = c.base;
        {
            // While the scope lives, a whole array is appended and its elements join the existing
            // ones: [1] and [2,3] become [1,2,3]. If either side is empty, no comma is added.
            Json::_AppendingArray scope(a);
            a += c.merged;
        }
        EXPECT_EQ(Text(a), c.result) << c.base << " + " << c.merged;
    }
}

TEST(JsonWriter, MergeObject)
{
    struct Case
    {
        const char *base, *merged, *result;
    };
    // Blanks around or inside the merged object are accepted, and an object without members adds
    // no comma. Anything that is not an object leaves the base unchanged.
    const Case cases[] = {
        {R"({"a":1})", R"({"b":2})", R"({"a":1,"b":2})"},
        {"{}", R"( {"b":2} )", R"({"b":2})"},
        {R"({"a":1})", "{}", R"({"a":1})"},
        {R"({"a":1})", "{ \n }", R"({"a":1})"},
        {R"({"a":1})", "[1]", R"({"a":1})"},
        {R"({"a":1})", "not json", R"({"a":1})"},
    };
    for(const Case& c : cases)
    {
        Json json;
        static_cast<rt::String&>(json) = c.base;
        json.MergeObject(c.merged);
        EXPECT_EQ(Text(json), c.result) << c.base << " + " << c.merged;
    }
}

TEST(JsonWriter, BinaryAsBase64)
{
    Json json;
    json.Object().AppendKeyWithBinary("k", "abc");
    EXPECT_EQ(Text(json), R"({"k":"YWJj"})");
    json.AppendKeyWithBinary("e", String_Ref());
    EXPECT_EQ(Text(json), R"({"k":"YWJj","e":""})");
    Json bytes;
    // Two bytes fill only three Base64 characters, so one padding sign follows; the three bytes of
    // "abc" above need none.
    bytes.Binary("ab", 2);
    EXPECT_EQ(Text(bytes), R"("YWI=")");
}

TEST(JsonWriter, StringScopes)
{
    Json json;
    static_cast<rt::String&>(json) = R"({"r":1})";
    {
        // The key and the quotes come from the scope, so the block appends only the bare content.
        Json::_WritingStringAtKey scope(json, "e");
        json += "x";
    }
    EXPECT_EQ(Text(json), R"({"r":1,"e":"x"})");

    Json text;
    text.String("ab");
    {
        Json::_WritingStringEscaped scope(text);
        text += "cd";
    }
    EXPECT_EQ(Text(text), R"("abcd")");
}

TEST(JsonWriter, VerifyEscaped)
{
    struct Case
    {
        const char* text;
        bool ok;
    };
    // A quote passes only with a backslash before it. The literal with \x01 is split in two
    // because the following a would otherwise be read as another hexadecimal digit.
    const Case cases[] = {{"", true},
                          {"abc", true},
                          {"a\\\"b", true},
                          {"\"a", false},
                          {"\x01"
                           "a",
                           false},
                          {"a\"b", false},
                          {"a\x01", true}};
    for(const Case& c : cases)
        EXPECT_EQ(rt::_details::_json_verify_escaped(c.text, std::strlen(c.text)), c.ok) << c.text;
}
