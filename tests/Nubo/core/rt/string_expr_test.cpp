#include "Nubo/core/rt/string_expr.h"

#include <gtest/gtest.h>

#include "Nubo/core/rt/string.h"
#include "tests/support/string_helpers.h"

#include <string>
#include <sys/types.h>
#include <vector>

using rt::String;
using rt::String_Ref;

namespace
{
// A JSON object term of one member, in the shape of the JSON writer's: `_GetLength` counts the
// member without the braces, `CopyTo` writes the braces too.
struct FixtureObject
{
    String_Ref key;
    rt::tos::S_<1, 12> value;

    void _GetLength(uint32_t& n) const
    {
        if(key.IsEmpty())
            return;
        n += (n ? 1 : 0) + uint32_t(key.GetLength() + value.GetLength() + 3);
    }
    uint64_t CopyTo(char* out) const
    {
        std::string text = "{";
        if(!key.IsEmpty())
            text += '"' + std::string(key.Begin(), key.GetLength()) +
                    "\":" + std::string(value.Begin(), value.GetLength());
        text += '}';
        std::memcpy(out, text.data(), text.size());
        return text.size();
    }
};

// Measures the expression, copies it into a buffer of exactly its length and checks the count.
template <typename E> std::string Copied(const E& e)
{
    std::vector<char> buf(e.GetLength() + 1, '#');
    EXPECT_EQ(e.CopyTo(buf.data()), e.GetLength());
    EXPECT_EQ(buf[e.GetLength()], '#');
    return std::string(buf.data(), e.GetLength());
}
} // namespace

TEST(StringExpr, EmptyOperands)
{
    String empty;
    auto e = String_Ref() + (const char*)nullptr + empty + "";
    EXPECT_EQ(e.GetLength(), 0u);
    char untouched = '#';
    EXPECT_EQ(e.CopyTo(&untouched), 0u);
    EXPECT_EQ(untouched, '#');
    const char* text = e.GetSafeString();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(uintptr_t(text) % 32, 0u); // a guarded block of its own
}

TEST(StringExpr, OperandKinds)
{
    String name("core");
    std::string path = "/tmp";
    EXPECT_EQ(Copied(String_Ref(path) + '/' + name + ".log"), "/tmp/core.log");
    EXPECT_EQ(Copied('x' + String_Ref("y")), "xy");
    EXPECT_EQ(Copied(String_Ref("A") + 'A'), "AA");
    EXPECT_EQ(Copied(String_Ref("a") + '\0' + "b"), std::string("a\0b", 3));
    EXPECT_EQ(Copied(String_Ref() + INT32_MIN), "-2147483648");
    EXPECT_EQ(Copied(String_Ref() + 4294967295u), "4294967295");
    EXPECT_EQ(Copied(String_Ref() + 18446744073709551615ull), "18446744073709551615");
    EXPECT_EQ(Copied(String_Ref() + LLONG_MIN), "-9223372036854775808");
    EXPECT_EQ(Copied(String_Ref() + 1.5f), "1.50");
    EXPECT_EQ(Copied(String_Ref() + -2147483520.0f + '\xFF'), "-2147483520.00\xFF"); // the longest float text
    EXPECT_EQ(Copied(String_Ref("[") + rt::tos::S_<1, 64>(0.25) + "]"), "[0.2500]");
}

template <typename T>
concept Addable = requires(String_Ref v, T t) { v + t; };
static_assert(!Addable<double>, "a double never stands in an expression");
static_assert(!Addable<bool>);

// The platform's 64-bit typedefs are `long`: they must pick the 64-bit routines unambiguously.
TEST(StringExpr, PlatformIntegerTypes)
{
    int64_t i = -5000000000;
    uint64_t u = 5000000000;
    size_t size = 7;
    ssize_t signed_size = -7;
    time_t t = 1700000000;
    off_t offset = 1ll << 40;
    EXPECT_EQ(Copied(String_Ref() + i + ' ' + u + ' ' + size + ' ' + signed_size + ' ' + t + ' ' + offset),
              "-5000000000 5000000000 7 -7 1700000000 1099511627776");
}

TEST(StringExpr, ObjectTerms)
{
    EXPECT_EQ(Copied(String_Ref("=") + FixtureObject{String_Ref(), rt::tos::S_<1, 12>(1)}), "={}");
    auto e = String_Ref("v") + FixtureObject{"k", rt::tos::S_<1, 12>(-12)} + '!';
    EXPECT_EQ(e.GetLength(), 11u);
    EXPECT_EQ(Copied(e), "v{\"k\":-12}!");
}

// Numbers and object terms live inside the node: a larger expression copies them into its own
// buffers, so the expression it was built from may go first.
TEST(StringExpr, CopiedTermsOwnTheirText)
{
    auto* inner = new auto(String_Ref("n=") + 12345 + FixtureObject{"k", rt::tos::S_<1, 12>(7)});
    auto outer = *inner + 'x';
    delete inner;
    EXPECT_EQ(Copied(outer), "n=12345{\"k\":7}x");
}

TEST(StringExpr, ViewsAreReadWhenCopied)
{
    String s("abc");
    auto e = s + "-" + s;
    s.Begin()[0] = 'X';
    EXPECT_EQ(e.GetLength(), 7u);
    EXPECT_EQ(Copied(e), "Xbc-Xbc");
}

TEST(StringExpr, SafeStringMadeOnce)
{
    auto e = String_Ref("id:") + 42 + '/' + "x";
    EXPECT_EQ(e.GetLength(), e.GetLength());
    const char* text = e.GetSafeString();
    EXPECT_STREQ(text, "id:42/x");
    EXPECT_EQ(text[e.GetLength()], '\0');
    EXPECT_EQ(e.GetSafeString(), text);

    auto copy = e;
    EXPECT_NE(copy.GetSafeString(), text);
    EXPECT_STREQ(copy.GetSafeString(), "id:42/x");
}

TEST(StringExpr, SafeStringWithoutBlock)
{
    // Never copied: a text too long for any guarded block only gets measured.
    String_Ref huge("x", uint64_t(1) << 33);
    auto e = String_Ref("a") + huge;
    EXPECT_STREQ(e.GetSafeString(), "");
    {
        testing_support::MemoryExceptions on;
        EXPECT_THROW(e.GetSafeString(), std::bad_alloc);
    }
    EXPECT_EQ(e.GetLength(), (uint64_t(1) << 33) + 1);
}

TEST(StringExpr, FortyTerms)
{
    auto e = String_Ref("0") + 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10 + 11 + 12 + 13 + 14 + 15 + 16 + 17 +
             18 + 19 + 20 + 21 + 22 + 23 + 24 + 25 + 26 + 27 + 28 + 29 + 30 + 31 + 32 + 33 + 34 + 35 + 36 +
             37 + 38 + 39;
    std::string expected;
    for(int i = 0; i < 40; i++)
        expected += std::to_string(i);
    EXPECT_EQ(e.GetLength(), expected.size());
    EXPECT_EQ(Copied(e), expected);
    EXPECT_EQ(std::string(e.GetSafeString()), expected);
}
