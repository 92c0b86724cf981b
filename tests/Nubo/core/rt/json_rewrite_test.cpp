/*
 * Checks the JsonObject calls that rewrite object text, either overriding members or filtering
 * them by a list of names. Override results are partly read back through JsonObject into a map,
 * which ignores spacing, and partly compared as exact text. Filtered results are compared as exact
 * text only, and their layout differs from that of Override.
 */
#include <gtest/gtest.h>

#include "tests/support/string_helpers.h"

#include <map>
#include <string>

#include "Nubo/core/rt/json_reader.h"

using rt::JsonObject;
using rt::String_Ref;
using testing_support::Text;

namespace
{
// Members as key to raw value: the rewriting writes them in map order.
std::map<std::string, std::string> Members(const String_Ref& text)
{
    std::map<std::string, std::string> members;
    JsonObject o(text);
    // A repeated key overwrites the earlier entry, so the map cannot reveal a duplicate left in a
    // rewritten text; only an exact comparison can.
    for(rt::JsonKeyValuePair pair; o.GetNextKeyValuePair(pair);)
        members[Text(pair.GetKey())] = Text(pair.GetValueRaw());
    return members;
}
} // namespace

TEST(JsonRewrite, OverrideMergesTwoObjects)
{
    // Starts non-empty, so leftover text would break the comparisons below.
    rt::String out("stale");
    JsonObject::Override(R"({"a":1,"b":2})", R"({"b":3,"c":"x"})", out);
    EXPECT_EQ(Members(out), (std::map<std::string, std::string>{{"a", "1"}, {"b", "3"}, {"c", "\"x\""}}));
    EXPECT_EQ(Text(out).substr(0, 3), "{ \"");
    EXPECT_EQ(Text(out).back(), '}');
    EXPECT_NE(Text(out).find(",\n  \""), std::string::npos);
    EXPECT_NE(Text(out).find("\" : "), std::string::npos);

    JsonObject::Override("{}", "{}", out);
    EXPECT_EQ(Text(out), "{}");
    // Text that is no object contributes no members, and the raw value is carried over unchanged,
    // braces included.
    JsonObject::Override("not json", R"({"k":<2/}{>})", out);
    EXPECT_EQ(Text(out), "{ \"k\" : <2/}{>}");
    // Duplicate keys in one text: the later wins.
    JsonObject::Override(R"({"a":1,"a":2})", "{}", out);
    EXPECT_EQ(Text(out), "{ \"a\" : 2}");
}

TEST(JsonRewrite, OverrideSetsOneMember)
{
    rt::String out;
    JsonObject::Override(R"({"a":[1,2],"k":false})", "k", "true", out, true);
    EXPECT_EQ(Members(out), (std::map<std::string, std::string>{{"a", "[1,2]"}, {"k", "true"}}));
    out.SetLength(0);
    JsonObject::Override("{}", "s", "\"v\"", out, true);
    EXPECT_EQ(Text(out), "{ \"s\" : \"v\"}");
}

TEST(JsonRewrite, RemoveAndRetainKeys)
{
    const char* object = R"({"name":"n","peer":{"x":1},"age":3})";
    struct Case
    {
        const char* names;
        bool retain;
        const char* result;
    };
    // Names are split at a bar, semicolon or comma and may stand in quotes. With an empty list,
    // removing returns the input text as it was, while retaining leaves no member. In the comma
    // row the second name is " age" with its blank, so it matches nothing.
    const Case cases[] = {
        {"peer", false, "{ \n  \"name\": \"n\",  \n  \"age\": 3\n}"},
        {"", false, object},
        {"", true, "{ }"},
        {"name|age", true, "{ \n  \"name\": \"n\",  \n  \"age\": 3\n}"},
        {"'name';\"age\"", true, "{ \n  \"name\": \"n\",  \n  \"age\": 3\n}"},
        {"name, age", true, "{ \n  \"name\": \"n\"\n}"}, // names are not trimmed
        {"zzz", true, "{ }"},
        {"name,peer,age", false, "{ }"},
    };
    for(const Case& c : cases)
    {
        rt::String out;
        if(c.retain)
            JsonObject::RetainKeys(object, c.names, out);
        else
            JsonObject::RemoveKeys(object, c.names, out);
        EXPECT_EQ(Text(out), c.result) << c.names;
    }
    rt::String out;
    JsonObject::RetainKeys(R"({"a":1,"b":2,"c":3})", "a|c", out);
    EXPECT_EQ(Text(out), "{ \n  \"a\": 1,  \n  \"c\": 3\n}");
}
