#include "Nubo/core/rt/json_bracket_end.h"
#include "Nubo/core/rt/json_reader.h"

#include <gtest/gtest.h>

#include "tests/support/string_helpers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using rt::JsonArray;
using rt::JsonKeyValuePair;
using rt::JsonObject;
using rt::String_Ref;
using testing_support::Text;

namespace
{
const char* kNested = R"({"a":{"b":[10,20,{"c":"x"}]}})";

// Bytes the reader may see are exactly the given ones: anything beyond them is unmapped for
// AddressSanitizer, so a read past the end fails the test.
struct ExactText
{
    std::vector<char> bytes;
    explicit ExactText(const std::string& text) : bytes(text.begin(), text.end()) {}
    String_Ref View() const { return String_Ref(bytes.data(), bytes.size()); }
};
} // namespace

TEST(JsonReader, PathsWithKeysAndIndices)
{
    JsonObject o(kNested);
    struct Case
    {
        const char* path;
        const char* value; // null: not found
    };
    const Case cases[] = {
        {"a.b[2].c", "x"},   {"a.b[1]", "20"},
        {"a.b[0]", "10"},    {"a.b", "[10,20,{\"c\":\"x\"}]"},
        {"a.b[3]", nullptr}, {"a.d", nullptr},
        {"a[0]", nullptr},   {"[0]", nullptr},
        {"a..b[1]", "20"},   {"a.b[]", "[10,20,{\"c\":\"x\"}]"},
        {"a.b[x]", "10"},    {"a.b[1].c", nullptr},
        {"b", nullptr},      {"a.b[2][0]", nullptr},
    };
    for(const Case& c : cases)
    {
        bool found = false;
        String_Ref v = o.GetValue(c.path, found);
        EXPECT_EQ(found, c.value != nullptr) << c.path;
        if(c.value)
        {
            EXPECT_EQ(Text(v), c.value) << c.path;
        }
        EXPECT_EQ(Text(o.GetValue(c.path, "dflt")), c.value ? c.value : "dflt") << c.path;
    }
    EXPECT_EQ(Text(o.GetValue("")), kNested);
    EXPECT_EQ(Text(JsonObject("text before {\"k\":1}").GetValue("k")), "1");
    EXPECT_EQ(Text(JsonObject("").GetValue("k", "d")), "d");
    EXPECT_EQ(Text(JsonObject("[1,2]").GetValue("k", "d")), "d");
}

TEST(JsonReader, QuotedSegmentsAndTheDotFlag)
{
    JsonObject o(R"({"a":{"b.c":1,"b":{"c":2},"0":3},"x.y":4,"x":{"y":5}})");
    EXPECT_EQ(Text(o.GetValue("a['b.c']")), "1");
    EXPECT_EQ(Text(o.GetValue("a[\"b.c\"]")), "1");
    EXPECT_EQ(Text(o.GetValue("a.b.c")), "2");
    EXPECT_EQ(Text(o.GetValue("a['0']")), "3"); // a quoted segment in brackets is a key
    EXPECT_EQ(Text(o.GetValue("x.y", String_Ref(), true)), "4");
    EXPECT_EQ(Text(o.GetValue("x.y")), "5");
}

TEST(JsonReader, KeysAreComparedAsWritten)
{
    JsonObject o(R"({"a\u0062":1, 'sq':2, bare : 3, "k":4, "k":5})");
    EXPECT_FALSE(o.GetValue("ab", "").NotEmpty());
    EXPECT_EQ(Text(o.GetValue("a\\u0062")), "1");
    EXPECT_EQ(Text(o.GetValue("sq")), "2");
    EXPECT_EQ(Text(o.GetValue("bare")), "3");
    EXPECT_EQ(Text(o.GetValue("k")), "4"); // the first of two equal keys
}

TEST(JsonReader, ValueFormsRawAndCooked)
{
    JsonObject o(R"({"s":"a}b\"c", "q":'it s', "bin":<3/a,}>, "n":null, "e":"", "after":7, "t":true})");
    EXPECT_EQ(Text(o.GetValue("s")), "a}b\\\"c");
    EXPECT_EQ(Text(o.GetValueRaw("s")), "\"a}b\\\"c\"");
    EXPECT_EQ(Text(o.GetValue("bin")), "a,}");
    EXPECT_EQ(Text(o.GetValueRaw("bin")), "<3/a,}>");
    EXPECT_EQ(Text(o.GetValue("after")), "7");
    EXPECT_EQ(Text(o.GetValue("n")), "null");
    bool found = false;
    EXPECT_TRUE(o.GetValue("e", found).IsEmpty());
    EXPECT_TRUE(found);
    EXPECT_EQ(JsonKeyValuePair::GetValueType(o.GetValue("s")), rt::JSON_STRING);
    EXPECT_EQ(JsonKeyValuePair::GetValueType(o.GetValue("bin")), rt::JSON_BINARY);
    EXPECT_EQ(JsonKeyValuePair::GetValueType(o.GetValue("n")), rt::JSON_NULL);
    EXPECT_EQ(JsonKeyValuePair::GetValueType(o.GetValue("after")), rt::JSON_NUMBER);
    EXPECT_EQ(JsonKeyValuePair::GetValueType(o.GetValue("t")), rt::JSON_BOOLEAN);
    EXPECT_EQ(JsonKeyValuePair::GetValueType(o.GetValue("missing")), rt::JSON_NULL);
    JsonObject nested(kNested);
    EXPECT_EQ(JsonKeyValuePair::GetValueType(nested.GetValue("a")), rt::JSON_OBJECT);
    EXPECT_EQ(JsonKeyValuePair::GetValueType(nested.GetValue("a.b")), rt::JSON_ARRAY);
}

TEST(JsonReader, TypedNumbers)
{
    JsonObject o(R"({"i":-12,"s":"12","big":"1,234","neg":-7,"t":true,"e":"","d":2.5,"nd":-0.25,)"
                 R"("over":99999999999999999999,"min":-2147483648,"u8":300})");
    EXPECT_EQ(o.GetValueAs<int>("i", 5), -12);
    EXPECT_EQ(o.GetValueAs<int>("s", 5), 12);
    EXPECT_EQ(o.GetValueAs<int>("big", 5), 1234);
    EXPECT_EQ(o.GetValueAs<int>("missing", 5), 5);
    EXPECT_EQ(o.GetValueAs<int>("e", 5), 5);
    EXPECT_EQ(o.GetValueAs<int>("t", 5), 0); // present without digits: 0, not the default
    EXPECT_EQ(o.GetValueAs<unsigned int>("neg", 5u), 0u);
    EXPECT_EQ(o.GetValueAs<long long>("neg", 5), -7);
    EXPECT_DOUBLE_EQ(o.GetValueAs<double>("d", 0), 2.5);
    EXPECT_DOUBLE_EQ(o.GetValueAs<double>("nd", 0), -0.25);
    EXPECT_EQ(o.GetValueAs<int>("min", 0), -2147483647 - 1);
    // Overflow keeps the digits read before it.
    EXPECT_EQ(o.GetValueAs<unsigned long long>("over", 0), 9999999999999999999ull);
    EXPECT_EQ(o.GetValueAs<unsigned char>("u8", 0), 30);
    EXPECT_EQ(o.GetValueAs<unsigned short>("u8", 0), 300);
    EXPECT_EQ(o.GetValueAs<double>("t", 5), 0);
}

// Only number types can be asked for: a bool would come back unset from text that is no boolean.
template <typename T>
concept ReadableAs = requires(const JsonObject& o) { o.GetValueAs<T>("k", T()); };
static_assert(ReadableAs<int> && ReadableAs<unsigned char> && ReadableAs<long long> && ReadableAs<double>);
static_assert(!ReadableAs<bool> && !ReadableAs<std::string> && !ReadableAs<String_Ref>);

TEST(JsonReader, SteppingMembers)
{
    JsonObject o(R"({ "a" : 1 , "b":"x", 'c':'y', "d":<2/{}>, "e":{"f":[1]}, "a":2, "g":"" })");
    std::vector<std::string> seen;
    JsonKeyValuePair pair;
    while(o.GetNextKeyValuePair(pair))
        seen.push_back(Text(pair.GetKey()) + "=" + Text(pair.GetValue()) + "|" + Text(pair.GetValueRaw()));
    EXPECT_EQ(seen, (std::vector<std::string>{"a=1|1", "b=x|\"x\"", "c=y|'y'", "d={}|<2/{}>",
                                              "e={\"f\":[1]}|{\"f\":[1]}", "a=2|2", "g=|\"\""}));
    // An empty plain value fills the pair but ends the iteration.
    JsonObject empty_value(R"({"a":1,"b":,"c":3})");
    pair = JsonKeyValuePair();
    EXPECT_TRUE(empty_value.GetNextKeyValuePair(pair));
    EXPECT_FALSE(empty_value.GetNextKeyValuePair(pair));
    EXPECT_EQ(Text(pair.GetKey()), "b");
}

TEST(JsonReader, EmptyObjects)
{
    EXPECT_TRUE(JsonObject("{}").IsEmptyObject());
    EXPECT_TRUE(JsonObject("{ }").IsEmptyObject());
    EXPECT_TRUE(JsonObject("").IsEmptyObject());
    EXPECT_FALSE(JsonObject(R"({"a":1})").IsEmptyObject());
}

TEST(JsonReader, SteppingElements)
{
    struct Case
    {
        const char* text;
        uint64_t size;
    };
    const Case cases[] = {
        {"[1,2,]", 2},   {"[]", 0},   {"[ ]", 0},    {"[1, \"a,b\", [2,3], {\"k\":[]}, null]", 5},
        {"no array", 0}, {"[1,2", 2}, {"[\"open", 0}};
    for(const Case& c : cases)
        EXPECT_EQ(JsonArray(c.text).GetSize(), c.size) << c.text;

    JsonArray a(R"(["x", "", 3, [4], {"k":"v"}])");
    std::vector<std::string> cooked, raw;
    for(String_Ref item; a.GetNextObject(item);)
        cooked.push_back(Text(item));
    for(String_Ref item; a.GetNextObjectRaw(item);)
        raw.push_back(Text(item));
    EXPECT_EQ(cooked, (std::vector<std::string>{"x", "", "3", "[4]", "{\"k\":\"v\"}"}));
    EXPECT_EQ(raw, (std::vector<std::string>{"\"x\"", "\"\"", "3", "[4]", "{\"k\":\"v\"}"}));
}

TEST(JsonReader, ValidateAndFirstObject)
{
    for(const char* text : {R"( {"a":[1,"]"]} )", "[1]", "\"s\"", "'s'", "{}"})
        EXPECT_TRUE(JsonObject::ValidateObject(text)) << text;
    for(const char* text : {"{", "{\"a\":1", "{\"a\":1}}", "1", "\"s", "[}", "{]", "x", ""})
        EXPECT_FALSE(JsonObject::ValidateObject(text)) << text;
    EXPECT_EQ(Text(JsonObject::GetFirstObject("  {\"a\":{}} tail").GetString()), "{\"a\":{}}");
    EXPECT_EQ(Text(JsonObject::GetFirstObject("  [1,2] x").GetString()), "[1,2]");
    EXPECT_TRUE(JsonObject::GetFirstObject(" {").GetString().IsEmpty());
    EXPECT_TRUE(JsonObject::GetFirstObject("{\"a\":1").GetString().IsEmpty());
}

TEST(JsonReader, NeverReadsPastTheText)
{
    const char* texts[] = {
        "{\"a",
        "{\"a\":\"unterminated",
        "{\"a\":\"x\\\"",
        "{\"a\":<999999999999999999999/x>}",
        "{\"a\":<5/ab>}",
        "{\"a\":<2/ab",
        "{\"a\":<",
        "{\"a\":[[[[[[[[[[[[[[[[",
        "{\"a\":{\"b\":",
        "{\"z\":1,\"a\"",
        "{\"z\":1,\"a\":",
        "{'a':'b",
        "{a",
        "{\"a\":[1,2,",
        "{\"z\":[\"",
    };
    for(const char* t : texts)
    {
        ExactText text(t);
        JsonObject o(text.View());
        for(const char* path : {"a", "a[1]", "a.b", "z", "a[0][0][0]"})
        {
            bool found;
            o.GetValue(path, found);
            o.GetValueRaw(path, found);
            o.GetValueAs<double>(path, 0);
        }
        JsonKeyValuePair pair;
        while(o.GetNextKeyValuePair(pair))
            pair.GetValueRaw();
        JsonObject::ValidateObject(text.View());
        JsonArray(text.View()).GetSize();
    }
    ExactText deep(std::string(100000, '[') + std::string(100000, ']'));
    EXPECT_TRUE(JsonObject::ValidateObject(deep.View()));
    ExactText unclosed("{\"a\":" + std::string(100000, '{'));
    EXPECT_FALSE(JsonObject(unclosed.View()).GetValue("a", "").NotEmpty());
    std::string long_path;
    for(int i = 0; i < 300; i++)
        long_path += "a.";
    EXPECT_TRUE(JsonObject(unclosed.View()).GetValue(long_path, "").IsEmpty());
}

namespace
{
// The end of a value exactly as the reader defines it, byte by byte, to check the block scanner.
const char* ReferenceSeekEscape(const char* p, const char* end, char quote)
{
    for(; p < end; p++)
    {
        if(*p == '\\')
            p++;
        else if(*p == quote)
            return p;
    }
    return end;
}

const char* ReferenceEnd(const char* begin, const char* end)
{
    if(begin >= end)
        return nullptr;
    char c = *begin;
    if(c == '"' || c == '\'')
    {
        const char* q = ReferenceSeekEscape(begin + 1, end, c);
        return q < end ? q + 1 : nullptr;
    }
    if(c == '<')
    {
        const char* p = begin + 1;
        uint64_t count = 0;
        while(p < end && *p >= '0' && *p <= '9' && count < 1000000)
            count = count * 10 + uint64_t(*p++ - '0');
        if(p == begin + 1 || uint64_t(end - p) < count + 2)
            return nullptr;
        const char* close = p + 1 + count;
        return *close == '>' ? close + 1 : nullptr;
    }
    if(c != '{' && c != '[')
        return JsonObject::_scan_text(begin, end);
    char close = c == '{' ? '}' : ']';
    int depth = 1;
    for(const char* p = begin + 1; p < end; p++)
    {
        if(*p == c)
            depth++;
        else if(*p == close)
        {
            if(--depth == 0)
                return p + 1;
        }
        else if(*p == '"' || *p == '\'')
        {
            p = ReferenceSeekEscape(p + 1, end, *p);
            if(p >= end)
                return nullptr;
        }
        else if(*p == '<')
        {
            p = ReferenceEnd(p, end);
            if(!p)
                return nullptr;
            p--;
        }
    }
    return nullptr;
}

// Every way this processor can find the end of the value at begin, in a view that ends at end,
// gives the reference's end.
void ExpectEndsAgreeIn(const char* begin, const char* end, const std::string& text)
{
    const char* expected = ReferenceEnd(begin, end);
    ASSERT_EQ(JsonObject::_seek_json_object_closure(begin, end), expected) << text;
    using rt::_details::BracketKernel;
    if(begin >= end || (*begin != '{' && *begin != '['))
        return;
    for(BracketKernel kernel : {BracketKernel::BYTES, BracketKernel::SSE2, BracketKernel::AVX2})
    {
        if(!rt::_details::BracketKernelAvailable(kernel))
            continue;
        ASSERT_EQ(rt::_details::BracketEnd(kernel, begin, end), expected) << int(kernel) << " " << text;
    }
}

void ExpectEndsAgree(const std::string& text)
{
    ExactText exact(text);
    ExpectEndsAgreeIn(exact.View().Begin(), exact.View().End(), text);
}
} // namespace

TEST(JsonReader, ValueEndsAgreeWithTheByteByByteDefinition)
{
    // Texts long enough to cross several 64-byte blocks, dense in what the scan must get right:
    // quotes and backslashes at block edges, both bracket kinds, single quotes and raw blocks.
    const char alphabet[] = "{}[]\"\"\"\\\\'<3/>a ,:";
    uint32_t seed = 12345;
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for(int round = 0; round < 20000; round++)
    {
        std::string text(1, round % 2 ? '{' : '[');
        int length = int(next() % 400);
        bool plain = round % 3 == 0; // mostly JSON-like: no single quotes or raw blocks
        for(int i = 0; i < length; i++)
        {
            char c = alphabet[next() % (sizeof(alphabet) - 1)];
            text += plain && (c == '\'' || c == '<') ? 'x' : c;
        }
        ASSERT_NO_FATAL_FAILURE(ExpectEndsAgree(text));
    }
}

namespace
{
// Random nested JSON with escapes in its strings, long enough to span many blocks.
std::string RandomJson(uint32_t& seed, int depth)
{
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    bool object = next() % 2;
    std::string s(1, object ? '{' : '[');
    int count = int(next() % 6);
    for(int i = 0; i < count; i++)
    {
        if(i)
            s += ',';
        if(object)
            s += "\"k" + std::to_string(i) + "\":";
        uint32_t kind = next() % 4;
        if(kind == 0 && depth < 6)
            s += RandomJson(seed, depth + 1);
        else if(kind == 1)
            s += std::to_string(next());
        else
        {
            s += '"';
            int length = int(next() % 90);
            for(int k = 0; k < length; k++)
            {
                const char* pieces[] = {"a", "\\\"", "\\\\", "]", "}", "{", "[", "'", "<", " "};
                s += pieces[next() % 10];
            }
            s += '"';
        }
    }
    s += object ? '}' : ']';
    return s;
}
} // namespace

TEST(JsonReader, NestedValueEndsAcrossBlocks)
{
    uint32_t seed = 777;
    for(int round = 0; round < 3000; round++)
    {
        std::string text = RandomJson(seed, 0);
        for(size_t cut : {text.size(), text.size() - 1, text.size() / 2})
            ASSERT_NO_FATAL_FAILURE(ExpectEndsAgree(text.substr(0, cut)));
        ASSERT_TRUE(JsonObject::ValidateObject(text)) << text;
    }
}

TEST(JsonReader, DeepValueEndsAcrossBlocks)
{
    // Blocks with fewer closing brackets than the depth they start at, and the end in the last one.
    for(int depth : {2, 15, 16, 63, 64, 65, 130})
    {
        std::string text = std::string(size_t(depth), '[') + "\"x]\",1" + std::string(size_t(depth), ']');
        size_t first_cut = text.size() > 70 ? text.size() - 70 : 1;
        for(size_t cut = first_cut; cut <= text.size(); cut++)
            ASSERT_NO_FATAL_FAILURE(ExpectEndsAgree(text.substr(0, cut)));
    }
}

TEST(JsonReader, ShortValueEndsNearTheirBlockEdge)
{
    // The first 16 bytes after the bracket are looked at at once: ends at, before and after that
    // edge, with quotes, a backslash, a single quote or '<' inside it, and texts that stop short.
    const char* texts[] = {
        "[]",
        "[0,1]",
        "{\"n\":2}",
        "[1,\"10.0.0.5\"]",
        "[3,4,[5,12]]",
        "[\"]\",\"[\"]",
        "[\"a\\\"]\"]",
        "['']']",
        "[<1/]>]",
        "[1234567890123,]",
        "[12345678901234]",
        "[123456789012345]",
        "[1234567890123456]",
        "[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]",
        "[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]",
        "[\"0123456789abcd\"]",
        "[\"0123456789abcde\"]",
        "[\"0123456789abcdef\",[]]",
        "{\"a\":{\"b\":[]},\"c\":[{}]}",
    };
    for(const char* t : texts)
    {
        std::string text(t);
        for(const std::string& padded : {text, text + " ,\"x\":1}", text + std::string(64, ']')})
            for(size_t cut = 1; cut <= padded.size(); cut++)
                ASSERT_NO_FATAL_FAILURE(ExpectEndsAgree(padded.substr(0, cut)));
    }
}

namespace
{
// The separator set and the escape rule as the reader defines them, byte by byte.
const char* ReferenceScanText(const char* p, const char* end)
{
    while(p < end && !std::memchr("\x07\t\n\x0B\x0C\r '\",:{}[]", *p, 15))
        p++;
    return p;
}
} // namespace

TEST(JsonReader, TokenScansAgreeWithTheByteByByteDefinition)
{
    // Plain values and strings of every length up to past two 16-byte steps, from an alphabet of
    // every separator, the bytes next to the separator ranges, NUL, high bytes and backslashes.
    const char alphabet[] = "\x07\x08\t\n\x0B\x0C\r\x0E \x1F!'\",:{}[]\\\\\\\x00\x80\xFB\xFD\xDB\xDD"
                            "azZ;+-9\x01#";
    uint32_t seed = 2024;
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for(int round = 0; round < 20000; round++)
    {
        std::string text;
        int length = int(next() % 48);
        bool sparse = round % 2; // few separators: long tokens
        for(int i = 0; i < length; i++)
            text += sparse && next() % 8 ? 'a' : alphabet[next() % (sizeof(alphabet) - 1)];
        ExactText exact(text);
        const char* begin = exact.View().Begin();
        const char* end = exact.View().End();
        ASSERT_EQ(JsonObject::_scan_text(begin, end), ReferenceScanText(begin, end)) << text;
        for(char quote : {'"', '\''})
            ASSERT_EQ(JsonObject::_seek_char_escape(begin, end, quote),
                      ReferenceSeekEscape(begin, end, quote))
                << text;
    }
}

namespace
{
// Two pages, the second unreadable, so that a text placed against the boundary crashes any read
// past its end even without AddressSanitizer.
class PageEnd
{
    size_t _page = size_t(sysconf(_SC_PAGESIZE));
    char* _pages = static_cast<char*>(
        mmap(nullptr, 2 * _page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));

public:
    PageEnd() { EXPECT_EQ(mprotect(_pages + _page, _page, PROT_NONE), 0); }
    ~PageEnd() { munmap(_pages, 2 * _page); }
    PageEnd(const PageEnd&) = delete;
    PageEnd& operator=(const PageEnd&) = delete;

    // The text copied so that its last byte is the readable page's last.
    String_Ref Place(const std::string& text)
    {
        char* at = _pages + _page - text.size();
        std::memcpy(at, text.data(), text.size());
        return String_Ref(at, text.size());
    }
};

// Every scan from every byte of the view gives the byte-by-byte definition's answer.
void ExpectScansAgreeFromEveryByte(const String_Ref& view)
{
    std::string text(view.Begin(), view.GetLength());
    for(const char* p = view.Begin(); p < view.End(); p++)
    {
        ASSERT_NO_FATAL_FAILURE(ExpectEndsAgreeIn(p, view.End(), text));
        ASSERT_EQ(JsonObject::_scan_text(p, view.End()), ReferenceScanText(p, view.End())) << text;
        for(char quote : {'"', '\''})
            ASSERT_EQ(JsonObject::_seek_char_escape(p, view.End(), quote),
                      ReferenceSeekEscape(p, view.End(), quote))
                << text;
    }
}

// Nested values and strings whose quotes, escapes and brackets fall on both sides of the 16- and
// 64-byte steps the scans take, with every form the reader accepts.
std::vector<std::string> ScanEdgeTexts()
{
    std::vector<std::string> texts = {
        R"({"ev":"swarm","at":7,"peers":[[1,"10.0.0.7"],[2,[3,4,[5,7]]],[]],"hops":[[0,1],[1,2]]})",
        R"({"uid":"c7m4x7p1q8r3","seq":7,"ok":true,"rtt":12.7,"via":null})",
        R"(["0123456789abcd\"]","0123456789abcdef\\",[{"k":"}"}],'it''s]',<5/]}"'\>,x])",
        R"({'a':'x\'y]','b':<3/]}">,c:[1,{d:'}'}],"e":"\\\\\"[{"})",
        R"([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["a\\"]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]])",
        R"({"s":")" + std::string(61, 'a') + R"(\"","t":[")" + std::string(14, 'b') + R"(\\"],"u":1})",
    };
    uint32_t seed = 4242;
    while(texts.size() < 14)
        if(std::string random = RandomJson(seed, 0); random.size() > 40)
            texts.push_back(random.substr(0, 150));
    return texts;
}
} // namespace

TEST(JsonReader, ScansStopAtTheViewsEndWhateverFollowsIt)
{
    // The scans may load bytes after a view with its last ones, which must change no answer: each
    // prefix of each text is a view followed by bytes that would each change one.
    const std::string after = "]}\"'\\<]}\\\"" + std::string(64, ']');
    for(const std::string& text : ScanEdgeTexts())
        for(size_t cut = 0; cut <= text.size(); cut++)
        {
            ExactText whole(text.substr(0, cut) + after);
            ASSERT_NO_FATAL_FAILURE(ExpectScansAgreeFromEveryByte(String_Ref(whole.View().Begin(), cut)));
        }
}

TEST(JsonReader, ScansOfAViewAtAPagesEndReadNothingPastIt)
{
    PageEnd page;
    for(const std::string& text : ScanEdgeTexts())
        for(size_t cut = 1; cut <= text.size(); cut++)
            ASSERT_NO_FATAL_FAILURE(ExpectScansAgreeFromEveryByte(page.Place(text.substr(0, cut))));
}

namespace
{
const char* ReferenceSkipWhitespace(const char* p, const char* end)
{
    while(p < end && uint8_t(*p) <= 0x20)
        p++;
    return p;
}

// One member step exactly as defined, byte by byte: false leaving the pair unchanged at the end or
// on a fault; otherwise the pair filled, and false when the cooked value is empty unless it was
// written as a double-quoted string.
bool ReferenceNextMember(const String_Ref& doc, JsonKeyValuePair& pair)
{
    const char* end = doc.End();
    const char* p = doc.Begin() + 1;
    if(pair._key.Begin() >= doc.Begin() && pair._key.Begin() < end)
    {
        p = pair._value.End();
        if(p < end && (*p == '"' || *p == '\'' || *p == '>'))
            p++;
    }
    p = ReferenceSkipWhitespace(p, end);
    if(p >= end || *p == '}')
        return false;
    if(*p == ',' && (p = ReferenceSkipWhitespace(p + 1, end)) >= end)
        return false;
    const char* key_begin = p;
    const char* after_key = ReferenceScanText(p, end);
    if(*p == '"' || *p == '\'')
    {
        key_begin = p + 1;
        const char* quote = ReferenceSeekEscape(p + 1, end, *p);
        if(quote >= end)
            return false;
        after_key = quote + 1;
    }
    const char* key_end = after_key - (key_begin > p ? 1 : 0);
    if(key_end == key_begin || after_key >= end)
        return false;
    const char* colon = ReferenceSkipWhitespace(after_key, end);
    while(colon < end && *colon != ':')
        colon++;
    if(colon >= end)
        return false;
    const char* value = ReferenceSkipWhitespace(colon + 1, end);
    const char* value_end = ReferenceEnd(value, end);
    if(!value_end)
        return false;
    const char* cooked_begin = value;
    const char* cooked_end = value_end;
    if(*value == '"' || *value == '\'')
        cooked_begin++, cooked_end--;
    else if(*value == '<')
    {
        cooked_begin =
            static_cast<const char*>(std::memchr(value + 2, '/', size_t(value_end - 1 - (value + 2))));
        cooked_end--;
        cooked_begin = cooked_begin ? cooked_begin + 1 : cooked_end;
    }
    pair._key = String_Ref(key_begin, key_end);
    pair._value = String_Ref(cooked_begin, cooked_end);
    return cooked_end > cooked_begin || *value == '"';
}

// Objects of members in every form the reader accepts, their keys and values of lengths that put
// the ends on both sides of the 16- and 32-byte windows the reader reads.
std::string RandomObject(uint32_t& seed)
{
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    const char* keys[] = {"\"k\"", "\"\"", "'k'", "k", "\"k\\\"q\"", "\"0123456789abcdefghijklmnopq\""};
    const char* gaps[] = {"", "", "", " ", "\n\t"};
    std::string s = "{";
    int count = int(next() % 5);
    for(int i = 0; i < count; i++)
    {
        if(i)
            s += std::string(gaps[next() % 5]) + "," + gaps[next() % 5];
        s += keys[next() % 6];
        s += std::string(gaps[next() % 5]) + ":" + gaps[next() % 5];
        uint32_t kind = next() % 6;
        if(kind == 0)
            s += RandomJson(seed, 3);
        else if(kind == 1)
            s += std::to_string(next()) + (next() % 2 ? ".25" : "");
        else if(kind == 2)
            s += next() % 2 ? "<3/,}\">" : "'s\\'q'";
        else
        {
            s += '"';
            for(uint32_t k = next() % 40; k > 0; k--)
                s += next() % 8 ? "a" : next() % 2 ? "\\\"" : "\\\\";
            s += '"';
        }
    }
    return s + "}";
}

// The reader's member steps and the definition's, side by side until both end.
void ExpectMemberStepsAgree(const String_Ref& view)
{
    JsonObject object(view);
    if(object.GetString().IsEmpty())
        return;
    JsonKeyValuePair ours, reference;
    for(int step = 0; step < 64; step++)
    {
        const char* before = ours._value.End();
        bool more = object.GetNextKeyValuePair(ours);
        bool reference_more = ReferenceNextMember(object.GetString(), reference);
        std::string text(view.Begin(), view.GetLength());
        ASSERT_EQ(more, reference_more) << step << " " << text;
        ASSERT_EQ(ours._key.Begin(), reference._key.Begin()) << step << " " << text;
        ASSERT_EQ(ours._key.GetLength(), reference._key.GetLength()) << step << " " << text;
        ASSERT_EQ(ours._value.Begin(), reference._value.Begin()) << step << " " << text;
        ASSERT_EQ(ours._value.GetLength(), reference._value.GetLength()) << step << " " << text;
        if(!more && ours._value.End() == before)
            return; // the end, or a fault the next step would meet again
    }
}
} // namespace

TEST(JsonReader, MemberStepsAgreeWithTheDefinition)
{
    // Every prefix of random objects, as an exact copy, followed by bytes that would change an
    // answer, and against an unreadable page.
    PageEnd page;
    const std::string after = "\":]}\"'\\<]}" + std::string(40, '"');
    uint32_t seed = 31337;
    for(int round = 0; round < 400; round++)
    {
        std::string text = RandomObject(seed);
        for(size_t cut = 1; cut <= text.size(); cut++)
        {
            std::string prefix = text.substr(0, cut);
            ExactText exact(prefix), followed(prefix + after);
            ASSERT_NO_FATAL_FAILURE(ExpectMemberStepsAgree(exact.View()));
            ASSERT_NO_FATAL_FAILURE(ExpectMemberStepsAgree(String_Ref(followed.View().Begin(), cut)));
            ASSERT_NO_FATAL_FAILURE(ExpectMemberStepsAgree(page.Place(prefix)));
        }
    }
}

TEST(JsonReader, LongStringsEndWhereTheDefinitionSays)
{
    // Blocks wholly inside a string are passed at once: strings whose escapes, escaped quotes and
    // closing quotes fall at every offset of the blocks they cross, with brackets behind them.
    for(size_t run = 40; run < 200; run++)
        for(const char* escape : {"", "\\\"", "\\\\", "\\\\\\\"", "\\"})
        {
            std::string text = "[{\"s\":\"" + std::string(run, 'a') + escape + std::string(run % 7, ']') +
                               "\"},\"" + std::string(70, '[') + "\"]";
            for(size_t cut : {text.size(), text.size() - 1, text.size() - 40, run + 8})
                ASSERT_NO_FATAL_FAILURE(ExpectEndsAgree(text.substr(0, cut)));
        }
}
