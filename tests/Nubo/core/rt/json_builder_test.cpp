/*
 * Checks the JSON writers: chains of terms, raw values, small arrays, escaped texts and the Json
 * builder. Assigning to a tag makes a term, the overloaded comma joins terms into a chain, and the
 * chain is measured and written when a string or a Json takes it. Many tests go through Written,
 * which also compares the measured length with the text produced. Some results are read back with
 * JsonObject instead of being compared with a literal.
 */
#include "Nubo/core/rt/json.h"

#include <gtest/gtest.h>

#include "tests/support/string_helpers.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using rt::_JTag;
using rt::String_Ref;
using testing_support::Text;

namespace
{
// The chain's text through a string sink, checking that the measured length is what is written.
template <typename CHAIN> std::string Written(const CHAIN& chain)
{
    rt::String s;
    s = chain;
    EXPECT_EQ(chain.GetLength(), s.GetLength());
    return Text(s);
}

// Assigning to a const tag builds a term and leaves the tag as it was, so the tests can share
// these. The last one has an empty key, and its terms are left out of the text.
const _JTag a("a"), b("b"), c("c"), empty{String_Ref()};
} // namespace

TEST(JsonBuilder, NumbersBooleansAndTexts)
{
    // The inner parentheses make the comma the operator that joins terms; without them it would
    // separate two arguments of Written, which takes one.
    EXPECT_EQ(Written((a = true, b = false)), R"({"a":true,"b":false})");
    EXPECT_EQ(Written((a = INT_MIN, b = UINT_MAX)), R"({"a":-2147483648,"b":4294967295})");
    EXPECT_EQ(Written((a = LLONG_MIN, b = ULLONG_MAX)),
              R"({"a":-9223372036854775808,"b":18446744073709551615})");
    EXPECT_EQ(Written((a = (unsigned char)200, b = int64_t(-5), c = size_t(7))), R"({"a":200,"b":-5,"c":7})");
    EXPECT_EQ(Written((a = 2.5, b = 0.0, c = -1.25)), R"({"a":2.5000,"b":0.0000,"c":-1.2500})");
    EXPECT_EQ(Written((a = "x", b = "", c = (const char*)nullptr)), R"({"a":"x","b":"","c":""})");
    rt::String owned("s");
    EXPECT_EQ(Written((a = owned, b = rt::tos::S_<1, 21>(12ull))), R"({"a":"s","b":"12"})");
}

// Integers are measured and written when the chain is: every digit count of every width, with its
// sign, as a member and as a bare element, against the standard text.
TEST(JsonBuilder, IntegersOfEveryDigitCount)
{
    std::vector<unsigned long long> magnitudes = {0};
    // For p = 1000 this adds 999, 1000, 1001 and 1999, covering both sides of a change in digit
    // count. The loop ends when p reaches 10^19, which still fits 64 bits.
    for(unsigned long long p = 1; p <= 1000000000000000000ull; p *= 10)
        magnitudes.insert(magnitudes.end(), {p - 1, p, p + 1, 2 * p - 1});
    magnitudes.insert(magnitudes.end(), {UINT_MAX, INT_MAX, LLONG_MAX, ULLONG_MAX});
    auto check = [](auto v)
    {
        std::string text = std::to_string(v);
        EXPECT_EQ(Written((a = v, b = 0)), R"({"a":)" + text + R"(,"b":0})");
        rt::Json json;
        json.Array().AppendElement(v);
        EXPECT_EQ(Text(json), "[" + text + "]");
    };
    for(unsigned long long m : magnitudes)
    {
        check(m);
        // Clearing the top bit keeps the value in signed range, so neither the cast nor the
        // negation on the next line can overflow.
        check((long long)(m & LLONG_MAX));
        check(-(long long)(m & LLONG_MAX));
        check((unsigned)m);
        check((int)(unsigned)m);
    }
    // The minima have no positive counterpart, so negating a magnitude cannot produce them.
    check(LLONG_MIN);
    check(INT_MIN);
}

// The longest double texts: the exponent form past 2^31 and the widest fixed-point ones.
TEST(JsonBuilder, LongestDoubleTexts)
{
    // The first value is just short of 2^31 in size and still gets fixed-point digits; DBL_MAX
    // takes the exponent form.
    EXPECT_EQ(Written((a = -2147483646.99994, b = DBL_MAX, c = -DBL_MAX)),
              R"({"a":-2147483646.9999,"b":1.7977e+308,"c":-1.7977e+308})");
    EXPECT_EQ(Written((a = -DBL_MIN, b = 9.99995)), R"({"a":-0.0000,"b":10.0000})");
}

TEST(JsonBuilder, NonFiniteDoublesAreNull)
{
    EXPECT_EQ(Written((a = std::nan(""), b = INFINITY, c = -INFINITY)), R"({"a":null,"b":null,"c":null})");
    rt::Json json;
    json.Object().AppendKey("d", std::nan(""));
    EXPECT_EQ(Text(json), R"({"d":null})");
}

TEST(JsonBuilder, EmptyTagsAreLeftOut)
{
    EXPECT_EQ(Written((empty = 1, empty = "x")), "{}");
    // A skipped term at the front, in the middle or at the end must not leave a stray comma.
    EXPECT_EQ(Written((empty = 1, a = 2)), R"({"a":2})");
    EXPECT_EQ(Written((a = 1, empty = 2.0, b = 3)), R"({"a":1,"b":3})");
    EXPECT_EQ(Written((a = 1, empty = true)), R"({"a":1})");
}

TEST(JsonBuilder, NestedChainsArraysExpressionsAndJson)
{
    EXPECT_EQ(Written((a = (b = 1, c = (b = "deep")), b = (empty = 0))),
              R"({"a":{"b":1,"c":{"b":"deep"}},"b":{}})");
    rt::_JArray numbers;
    numbers.Append(1ll);
    numbers.Append(true);
    numbers.Append(7u);
    numbers.Append(18446744073709551615ull);
    rt::_JArray none;
    EXPECT_EQ(Written((a = numbers, b = none)), R"({"a":[1,true,7,18446744073709551615],"b":[]})");
    EXPECT_EQ(Written((a = (String_Ref("id-") + 42 + "/" + 'x'))), R"({"a":"id-42/x"})");
    rt::Json inner;
    inner.Array();
    EXPECT_EQ(Written((a = inner)), R"({"a":[]})");
}

TEST(JsonBuilder, ArrayKeepsWhatFits)
{
    rt::_JArray array;
    // Elements that no longer fit are dropped whole, so the text stays valid. 127 numbers of 7
    // digits with 126 commas and two brackets take 1017 characters; one more number would make
    // 1025, past the limit of 1023.
    for(int i = 0; i < 300; i++)
        array.Append(1000000ll + i);
    std::string text = Written((a = array));
    EXPECT_LE(array.GetText().GetLength(), 1023u);
    EXPECT_EQ(rt::JsonArray(rt::JsonObject(text).GetValue("a")).GetSize(), 127u); // 8 characters each
    EXPECT_TRUE(rt::JsonObject::ValidateObject(text));
}

TEST(JsonBuilder, RawValues)
{
    // The flag tells binary from ready JSON text: with false the text is trimmed and a blank one
    // becomes null, with true it is framed by its byte count, as in <3/abc>.
    rt::_JVal blank("  ", false), padded("  {\"k\":1} ", false), bytes("abc", true),
        nothing(String_Ref(), true);
    EXPECT_EQ(Written((a = blank, b = padded)), R"({"a":null,"b":{"k":1}})");
    std::string text = Written((a = bytes, b = nothing, c = 1));
    EXPECT_EQ(text, R"({"a":<3/abc>,"b":<0/>,"c":1})");
    EXPECT_EQ(Text(rt::JsonObject(text).GetValue("a")), "abc");
    EXPECT_EQ(Text(rt::JsonObject(text).GetValue("c")), "1");
}

TEST(JsonBuilder, JoiningAChainAppendsItsTermsLastFirst)
{
    // A chain used as the right operand is walked from its newest term back, so b, c arrives as c,
    // b. Terms joined one at a time keep their order.
    auto right = (b = 2, c = 3);
    EXPECT_EQ(Written(((a = 1), right)), R"({"a":1,"c":3,"b":2})");
    // Keys are written verbatim, so a key with a quote breaks the text: keys must need no escaping.
    EXPECT_FALSE(rt::JsonObject::ValidateObject(Written((_JTag("q\"") = 1))));
}

TEST(JsonBuilder, StringSinksAppendAndAssign)
{
    rt::String s("prefix:");
    s += (a = 1);
    EXPECT_EQ(Text(s), R"(prefix:{"a":1})");
    s = (empty = 1);
    EXPECT_EQ(Text(s), "{}");
    auto chain = (a = 5);
    // The wrapper is given just the chain's address, so the chain must still be alive here.
    s = _JTag::_O<const decltype(chain)>{&chain};
    EXPECT_EQ(Text(s), R"({"a":5})");
}

TEST(JsonBuilder, OnStackEncodingsAreQuotedTexts)
{
    const uint8_t key[5] = {0xff, 0xff, 0xff, 0xff, 0xff};
    // Five bytes are 40 bits: seven Base64 digits and one '=', or exactly eight Base32 digits.
    EXPECT_EQ(Written((a = rt::tos::Base64OnStack<256>(key, 5),
                       b = rt::tos::Base32CrockfordLowercaseOnStack<256>(key, 5))),
              R"({"a":"//////8=","b":"zzzzzzzz"})");
    uint8_t big[200] = {};
    EXPECT_TRUE(rt::tos::Base64OnStack<256>(big, 200).IsEmpty()); // 268 characters do not fit
    EXPECT_EQ(rt::tos::Base64OnStack<256>(big, 192).GetLength(), 256u);
    rt::tos::Base32CrockfordLowercaseOnStack<256> copy =
        rt::tos::Base32CrockfordLowercaseOnStack<256>(key, 2);
    // Sixteen bits need four digits; the last holds one data bit and four zero bits, 10000 in
    // binary, which is 'g'.
    EXPECT_EQ(Text(copy), "zzzg");
}

TEST(JsonBuilder, WriterTemplateMembers)
{
    rt::Json json;
    json.Object((a = 1));
    json.MergeObject((b = "x", c = (a = 2)));
    json.AppendKey("d", true).AppendKey("e", -3).AppendKey("f", 1.5).AppendKey("g",
                                                                               rt::JsonEscapeString("q\""));
    json.AppendKey("h", rt::tos::S_<1, 21>(9ull)).AppendKey("i", (a = 0));
    EXPECT_EQ(Text(json),
              R"({"a":1,"b":"x","c":{"a":2},"d":true,"e":-3,"f":1.5000,"g":"q\"","h":"9","i":{"a":0}})");
    json.MergeObject((empty = 1));
    EXPECT_EQ(Text(json).back(), '}');
    EXPECT_TRUE(rt::JsonObject::ValidateObject(json));

    rt::Json list;
    list.Array();
    list.AppendElement("abc").AppendElement(String_Ref("v")).AppendElement(4ll).AppendElement((a = 1));
    list.MergeArray(rt::JsonArray("[5,6]"));
    // On an array the operator appends the chain as one object; on an object, further down, it
    // adds the chain's members.
    list << (b = 2);
    EXPECT_EQ(Text(list), R"(["abc","v",4,{"a":1},5,6,{"b":2}])");

    rt::Json object;
    object.Object();
    object << (b = 2);
    object << (c = 3);
    EXPECT_EQ(Text(object), R"({"b":2,"c":3})");

    rt::Json number;
    number.Number(18446744073709551615ull);
    EXPECT_EQ(Text(number), "18446744073709551615");
    rt::Json copy;
    copy.Object(list);
    EXPECT_EQ(Text(copy), Text(list));
}

TEST(JsonBuilder, LongChainsReadBack)
{
    const _JTag t[] = {_JTag("k0"), _JTag("k1"), _JTag("k2"), _JTag("k3"), _JTag("k4"),
                       _JTag("k5"), _JTag("k6"), _JTag("k7"), _JTag("k8"), _JTag("k9")};
    // What a chain refers to must outlive its write.
    auto nested = (t[0] = "nested");
    auto ten = (t[0] = 0, t[1] = "1", t[2] = 2.0, t[3] = true, t[4] = 4u, t[5] = 5ll, t[6] = "6", t[7] = 7,
                t[8] = 8ull, t[9] = nested);
    // 10 + 2 + 10 + 10 + 6 = 38 terms. Keys repeat, and stepping over the members counts the
    // duplicates too.
    auto thirty_eight =
        (ten, (t[0] = 1, t[1] = 2), ten, ten, (t[2] = 3, t[3] = 4, t[4] = 5, t[5] = 6, t[6] = 7, t[7] = 8));
    std::string text = Written(thirty_eight);
    rt::JsonObject o(text);
    EXPECT_EQ(Text(o.GetValue("k9.k0")), "nested");
    EXPECT_EQ(o.GetValueAs<int>("k8", -1), 8);
    int members = 0;
    for(rt::JsonKeyValuePair pair; o.GetNextKeyValuePair(pair);)
        members++;
    EXPECT_EQ(members, 38);
}

namespace
{
// Value escaping byte by byte, as JSON has it: the short escapes, \u00XX (upper-case) for the
// other control bytes, every other byte as it is.
std::string ReferenceEscape(const std::string& text)
{
    std::string out;
    for(unsigned char c : text)
    {
        // The two strings run in parallel: position 3 is the carriage return in one and its letter
        // 'r' in the other.
        const char* short_escapes = "\b\f\n\r\t\"\\";
        const char* letters = "bfnrt\"\\";
        // strchr also finds the terminating zero, so a zero byte must be kept from it to reach the
        // branch for control bytes.
        if(const char* e = c ? std::strchr(short_escapes, c) : nullptr)
            out += '\\', out += letters[e - short_escapes];
        else if(c < 0x20)
            out += "\\u00", out += "0123456789ABCDEF"[c >> 4], out += "0123456789ABCDEF"[c & 15];
        else
            out += char(c);
    }
    return out;
}

// Texts that put the bytes needing escapes at every place of an eight-byte word and in the tail.
std::vector<std::string> EscapingCases()
{
    std::vector<std::string> cases = {"",
                                      "plain",
                                      "exactly8",
                                      "sixteen bytes ok",
                                      "\xC3\xA9t\xC3\xA9 \x7F\xFF",
                                      std::string(1, '\0'),
                                      std::string("a\0b", 3)};
    for(int c = 0; c < 0x20; c++)
        cases.push_back(std::string(1, char(c)));
    // 19 characters are two eight-byte words and a tail of three, so a special byte visits each
    // place in both.
    for(char special : {'"', '\\', '\n', '\x01', '\x1F'})
        for(size_t at = 0; at < 19; at++)
        {
            std::string text(19, 'x');
            text[at] = special;
            cases.push_back(text);
        }
    std::mt19937 rng(24);
    const char alphabet[] = "ab \"\\\n\t\x01\x1F\x7F\x80\xFF/";
    for(int i = 0; i < 2000; i++)
    {
        std::string text(rng() % 90, ' ');
        for(char& ch : text)
            ch = alphabet[rng() % (sizeof(alphabet) - 1)];
        cases.push_back(text);
    }
    return cases;
}
} // namespace

TEST(JsonBuilder, EscapedTermsWriteTheValueEscapingOfTheirText)
{
    for(const std::string& text : EscapingCases())
    {
        SCOPED_TRACE(testing::PrintToString(text));
        String_Ref view(text.data(), text.size());
        std::string quoted = "\"" + ReferenceEscape(text) + "\"";
        EXPECT_EQ(Text(rt::JsonEscapeString(view, true)), quoted);
        // Written also checks the length measured for the escaped text, and b follows to show that
        // the next term starts in the right place.
        EXPECT_EQ(Written((a = rt::JsonEscaped(view), b = 1)), R"({"a":)" + quoted + R"(,"b":1})");
    }
}

TEST(JsonBuilder, EscapedTermsInEverySink)
{
    rt::JsonEscaped quote("say \"hi\"");
    EXPECT_EQ(Written((empty = quote, a = 1)), R"({"a":1})");
    rt::_JArray list;
    list.Append(quote);
    EXPECT_EQ(Written((a = list)), R"({"a":["say \"hi\""]})");
    rt::Json json;
    json.Object().AppendKey("k", quote);
    EXPECT_EQ(Text(json), R"({"k":"say \"hi\""})");
}
