/*
 * Pins how simple::json parses a text and how get_kv reads a typed value from it. A key is tried
 * as a member name first and then as a JSON Pointer; a miss, a null or a value of another kind
 * answers false instead of throwing. The Read helper turns that answer into an optional. The
 * JsonGetKv tests share the constant FIXTURE, while the JsonParse tests build their own values.
 */
#include "simple/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace
{
// The odd names are there to collide or to need escaping: "/x" beside "x", an empty name, and
// names holding "/" and "~". u64 is the largest 64-bit unsigned value and i64 the smallest signed
// one.
const simple::json FIXTURE(R"({
    "a": {"b": [1, 2]}, "n": -1, "f": 1.0, "big": 300, "s": "5", "t": true, "one": 1, "nul": null,
    "/x": 1, "x": 2, "": 7, "a/b": 3, "m~n": 4,
    "u64": 18446744073709551615, "i64": -9223372036854775808
})");

// The value get_kv reads, or nothing; when it answers false the output must be untouched.
template <typename T> std::optional<T> Read(const simple::json& j, std::string_view key, T sentinel = T())
{
    // Starts as the sentinel, so a write made before a failed read shows up in the check below.
    T out = sentinel;
    if(j.get_kv(key, out))
        return out;
    EXPECT_EQ(out, sentinel) << key;
    return std::nullopt;
}

// Arrays inside each other, the outermost counted as level one: depth 3 gives "[[[]]]".
simple::json Nested(size_t depth) { return simple::json(std::string(depth, '[') + std::string(depth, ']')); }
} // namespace

TEST(JsonGetKv, FindsByNameThenByPointer)
{
    ASSERT_TRUE(FIXTURE.is_object());
    EXPECT_EQ(Read<int>(FIXTURE, "/a/b/1"), 2);
    EXPECT_EQ(Read<simple::json>(FIXTURE, "a"), nlohmann::json::parse(R"({"b":[1,2]})"));
    EXPECT_EQ(Read<simple::json>(FIXTURE, "/a/b"), nlohmann::json::parse("[1,2]"));
    EXPECT_EQ(Read<int>(FIXTURE, "/x"), 1); // the member named "/x", not the path to x
    EXPECT_EQ(Read<int>(FIXTURE, "x"), 2);
    EXPECT_EQ(Read<int>(FIXTURE, ""), 7);
    EXPECT_EQ(Read<int>(FIXTURE, "/"), 7); // the pointer to the member ""
    // In a pointer "~1" stands for "/" and "~0" for "~"; a lookup by plain name, as in "a/b"
    // below, needs no escape.
    EXPECT_EQ(Read<int>(FIXTURE, "/a~1b"), 3);
    EXPECT_EQ(Read<int>(FIXTURE, "/m~0n"), 4);
    EXPECT_EQ(Read<int>(FIXTURE, "a/b"), 3);
    const simple::json array("[10, [20, 30]]");
    EXPECT_EQ(Read<int>(array, "/1/0"), 20);
    EXPECT_EQ(Read<int>(array, "1"), std::nullopt); // names are looked up in objects only
}

TEST(JsonGetKv, PathsThatDoNotResolve)
{
    // Index 2 is past the end of [1, 2], "-" means the place after the last element, and "01" and
    // "1a" are not valid indexes. "/n/x" and "/a/b/1/x" try to step into a number, and "missing"
    // is neither a member nor a pointer, as it has no leading "/".
    for(const char* key :
        {"/a/b/2", "/a/b/-", "/a/b/01", "/a/b/1a", "/a/c", "/n/x", "/a/b/1/x", "missing", "//"})
        EXPECT_EQ(Read<int>(FIXTURE, key), std::nullopt) << key;
}

// The library throws for these; a reader answers false.
TEST(JsonGetKv, MalformedPointersAnswerFalse)
{
    // A "~" must be followed by 0 or 1, the long index overflows, and the trailing "/" leaves an
    // empty index.
    for(const char* key : {"/~2", "/~", "/a~", "/a/b/~", "/a/b/99999999999999999999999", "/a/b/"})
    {
        EXPECT_EQ(Read<int>(FIXTURE, key), std::nullopt) << key;
        EXPECT_EQ(Read<simple::json>(FIXTURE, key), std::nullopt) << key;
    }
}

TEST(JsonGetKv, ReadsOnlyItsOwnKinds)
{
    EXPECT_EQ(Read<long long>(FIXTURE, "n"), -1);
    EXPECT_EQ(Read<int>(FIXTURE, "n"), -1);
    // A negative number is refused for an unsigned target, not wrapped, although a value that is
    // merely too large gets cut.
    EXPECT_EQ(Read<unsigned short>(FIXTURE, "n"), std::nullopt);
    EXPECT_EQ(Read<unsigned long long>(FIXTURE, "n"), std::nullopt);
    EXPECT_EQ(Read<int>(FIXTURE, "f"), std::nullopt);
    // 300 does not fit a byte and keeps its low eight bits: 300 - 256 = 44.
    EXPECT_EQ(Read<unsigned char>(FIXTURE, "big"), 44);
    EXPECT_EQ(Read<unsigned short>(FIXTURE, "big"), 300);
    EXPECT_EQ(Read<int>(FIXTURE, "s"), std::nullopt);
    EXPECT_EQ(Read<std::string>(FIXTURE, "s"), "5");
    EXPECT_EQ(Read<std::string>(FIXTURE, "one"), std::nullopt);
    EXPECT_EQ(Read<bool>(FIXTURE, "t"), true);
    EXPECT_EQ(Read<bool>(FIXTURE, "one"), std::nullopt);
    // Reading into simple::json takes objects and arrays only; strings and numbers are refused.
    EXPECT_EQ(Read<simple::json>(FIXTURE, "s"), std::nullopt);
    EXPECT_EQ(Read<simple::json>(FIXTURE, "one"), std::nullopt);
    EXPECT_EQ(Read<int>(FIXTURE, "a"), std::nullopt);
    // Unsigned values past the signed range, cut as a static cast cuts them.
    EXPECT_EQ(Read<unsigned long long>(FIXTURE, "u64"), std::numeric_limits<unsigned long long>::max());
    EXPECT_EQ(Read<long long>(FIXTURE, "u64"), -1);
    // All 64 bits are set, so the low 32 bits are all ones, which is -1 as an int.
    EXPECT_EQ(Read<int>(FIXTURE, "u64"), -1);
    EXPECT_EQ(Read<long long>(FIXTURE, "i64"), std::numeric_limits<long long>::min());
    // int64_t may be long rather than long long, a distinct type even at the same size, so both
    // are read.
    EXPECT_EQ(Read<int64_t>(FIXTURE, "i64"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(Read<uint64_t>(FIXTURE, "u64"), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(Read<uint64_t>(FIXTURE, "n"), std::nullopt);
    // The smallest 64-bit value has only its top bit set, so its low 32 bits are 0. This is a
    // successful read of 0, not a miss.
    EXPECT_EQ(Read<int>(FIXTURE, "i64"), 0);
}

TEST(JsonGetKv, NullIsNothing)
{
    EXPECT_EQ(Read<int>(FIXTURE, "nul"), std::nullopt);
    EXPECT_EQ(Read<bool>(FIXTURE, "nul"), std::nullopt);
    EXPECT_EQ(Read<std::string>(FIXTURE, "nul"), std::nullopt);
    EXPECT_EQ(Read<simple::json>(FIXTURE, "nul"), std::nullopt);
}

TEST(JsonParse, EmptyTextIsNullAndBadTextIsDiscarded)
{
    // Empty text and broken text end in different states, null and discarded, but get_kv answers
    // false for both.
    const simple::json empty("");
    EXPECT_TRUE(empty.is_null());
    EXPECT_EQ(Read<int>(empty, ""), std::nullopt);
    EXPECT_EQ(Read<simple::json>(empty, "/"), std::nullopt);
    const simple::json brace("{");
    EXPECT_TRUE(brace.is_discarded());
    EXPECT_EQ(Read<simple::json>(brace, ""), std::nullopt);
    EXPECT_EQ(Read<int>(brace, "/0"), std::nullopt);
}

TEST(JsonParse, ReplacesTheValue)
{
    simple::json j(R"({"a": 1})");
    // Trailing text, a comment, a trailing comma, single quotes and a cut-off literal are each
    // refused, and the earlier value is not kept.
    for(const char* bad : {"{} x", "/* c */ {}", "[1,]", "{'a': 1}", "nul"})
    {
        EXPECT_FALSE(j.parse(bad)) << bad;
        EXPECT_TRUE(j.is_discarded()) << bad;
    }
    EXPECT_TRUE(j.parse(" [1, 2] \n"));
    EXPECT_EQ(Read<int>(j, "/1"), 2);
    EXPECT_TRUE(j.parse("3"));
    // The empty key names a member called "", not the whole document, so a bare 3 cannot be read
    // with it.
    EXPECT_EQ(Read<int>(j, ""), std::nullopt);
    // The length 8 covers exactly {"a": 1}, so the tail is never parsed.
    const simple::json cut(R"({"a": 1}, tail)", 8);
    EXPECT_EQ(Read<int>(cut, "a"), 1);
    j = nlohmann::json{{"b", "c"}};
    EXPECT_EQ(Read<std::string>(j, "b"), "c");
    EXPECT_EQ(j.dump(), R"({"b":"c"})");
}

// Copying a value recurses once per level: a text nested deep enough would end get_kv's copy with
// a stack overflow, so such a text does not parse.
TEST(JsonParse, NestingIsBounded)
{
    const size_t limit = simple::json::MAX_DEPTH;
    const simple::json deepest = Nested(limit);
    ASSERT_FALSE(deepest.is_discarded());
    // Reading "/0" copies the remaining levels, so the deepest text allowed must also survive a
    // copy.
    EXPECT_TRUE(Read<simple::json>(deepest, "/0").has_value());
    EXPECT_TRUE(Nested(limit + 1).is_discarded());
    // The brackets are balanced, so depth alone is the reason to refuse this text.
    const simple::json hostile("{\"a\": " + std::string(200000, '[') + std::string(200000, ']') + "}");
    EXPECT_TRUE(hostile.is_discarded());
    EXPECT_EQ(Read<simple::json>(hostile, "a"), std::nullopt);
    // Brackets inside strings, escaped quotes among them, are text.
    const std::string brackets = "\\\"" + std::string(limit + 1, '[') + "{";
    // A depth count that took the escaped quote for the end of the string would count limit + 1
    // brackets and refuse this valid text.
    const simple::json text("{\"s\": \"" + brackets + "\"}");
    EXPECT_EQ(Read<std::string>(text, "s"), "\"" + std::string(limit + 1, '[') + "{");
}
