#include "Nubo/core/rt/string.h"

#include <gtest/gtest.h>

#include "Nubo/core/rt/mem_alloc.h"
#include "Nubo/core/rt/tos_file_size.h"
#include "Nubo/core/rt/tos_views.h"
#include "tests/support/string_helpers.h"

#include <functional>
#include <string>

using rt::String;
using rt::String_Ref;
using testing_support::Holding;
using testing_support::MemoryExceptions;
using testing_support::Text;

namespace
{
// The text of a network value, written into the object's own buffer when it is built and held as
// a view at its start, in the shape of the network core's and the browser glue's text terms.
struct FixtureNetworkText : String_Ref
{
    char buffer[32];
    explicit FixtureNetworkText(int type)
    {
        // Types other than none, IPv4 and IPv6 give the empty text.
        const char* text = type == 6 ? "10.0.0.1:80" : type == 18 ? "[::1]:80" : "";
        std::strcpy(buffer, text);
        _p = buffer, _len = std::strlen(text);
    }
};

// A JSON object term without members: `_GetLength` adds nothing, `CopyTo` writes the braces.
struct FixtureEmptyObject
{
    void _GetLength(uint32_t&) const {}
    uint64_t CopyTo(char* out) const { return std::memcpy(out, "{}", 2), 2; }
};

void ExpectTerminated(const String& s)
{
    ASSERT_NE(s.Begin(), nullptr);
    EXPECT_EQ(s.Begin()[s.GetLength()], '\0');
}

} // namespace

// Applies each operation to a string and to its copy, so every case runs on both sinks' paths.
using Operation = std::function<void(String&)>;

TEST(StringAssign, EmptyTermEmptiesAndKeepsBuffer)
{
    const Operation assignments[] = {
        [](String& s) { s = String_Ref() + "" + String_Ref(); },
        [](String& s) { s = rt::tos::S_<1, 21>(); },
        [](String& s) { s = FixtureNetworkText(0); },
    };
    for(auto& assign : assignments)
    {
        String s("abc");
        const char* buffer = s.Begin();
        assign(s);
        EXPECT_EQ(s.Begin(), buffer);
        EXPECT_EQ(s.GetLength(), 0u);
        EXPECT_EQ(s.GetCapacity(), 3u);
        EXPECT_EQ(s.Begin()[0], '\0');

        String none;
        assign(none);
        EXPECT_EQ(none.Begin(), nullptr);
        EXPECT_EQ(none.GetCapacity(), 0u);
    }
}

TEST(StringAssign, TermTakesExactBlock)
{
    const Operation assignments[] = {
        [](String& s) { s = String_Ref("ab") + 345; },
        [](String& s) { s = rt::tos::S_<1, 21>(12345); },
        [](String& s) { s = rt::tos::FileSize<true, true, 'B'>(1023); },
        [](String& s) { s = rt::tos::StaticString("12345"); },
    };
    for(auto& assign : assignments)
    {
        String s = Holding("old", 100);
        assign(s);
        EXPECT_EQ(s.GetLength(), 5u);
        EXPECT_EQ(s.GetCapacity(), 5u);
        ExpectTerminated(s);
    }
    String s = Holding("old", 100);
    s = FixtureNetworkText(18);
    EXPECT_EQ(Text(s), "[::1]:80");
    EXPECT_EQ(s.GetCapacity(), 8u);
    String constructed(String_Ref("x=") + 1.5f);
    EXPECT_EQ(Text(constructed), "x=1.50");
    EXPECT_EQ(constructed.GetCapacity(), 6u);
}

TEST(StringAssign, ValueViewingTheTarget)
{
    String s("abcdef");
    s = s.SubStr(3) + s.SubStr(0, 3);
    EXPECT_EQ(Text(s), "defabc");
    ExpectTerminated(s);
}

TEST(StringAppend, GrowthSequence)
{
    String s;
    s += String_Ref("abc");
    EXPECT_EQ(s.GetCapacity(), 3u);
    s += "d";
    EXPECT_EQ(s.GetCapacity(), 6u);
    s += String_Ref("0123456789") + "";
    EXPECT_EQ(s.GetCapacity(), 14u);
    s += rt::tos::S_<1, 21>(0);
    EXPECT_EQ(s.GetCapacity(), 28u);
    const char* buffer = s.Begin();
    s += 'x' + String_Ref();
    EXPECT_EQ(s.Begin(), buffer);
    EXPECT_EQ(Text(s), "abcd01234567890x");
    ExpectTerminated(s);
}

TEST(StringAppend, EmptyValueChangesNothing)
{
    const Operation appends[] = {
        [](String& s) { s += String_Ref(); },          [](String& s) { s += (const char*)nullptr; },
        [](String& s) { s += String_Ref() + ""; },     [](String& s) { s += String(); },
        [](String& s) { s += FixtureNetworkText(0); },
    };
    for(auto& append : appends)
    {
        String none;
        append(none);
        EXPECT_EQ(none.Begin(), nullptr);
        String s("ab");
        const char* buffer = s.Begin();
        append(s);
        EXPECT_EQ(s.Begin(), buffer);
        EXPECT_EQ(Text(s), "ab");
    }
}

TEST(StringAppend, TermKinds)
{
    String s("ab");
    s += s;
    EXPECT_EQ(Text(s), "abab");
    s += FixtureEmptyObject();
    s += String_Ref("=") + FixtureEmptyObject();
    s += "c";
    s += rt::tos::DataAsString("d\0e", 3);
    s += FixtureNetworkText(6);
    EXPECT_EQ(Text(s), std::string("abab{}={}cd\0e10.0.0.1:80", 24));
    ExpectTerminated(s);
}

TEST(StringSinks, AllocationFailureLeavesTargetAsItWas)
{
    String_Ref huge("x", uint64_t(1) << 33); // measured, never copied
    const Operation operations[] = {
        [&](String& s) { s = String_Ref() + huge; },
        [&](String& s) { s += String_Ref() + huge; },
        [&](String& s) { s += huge; },
    };
    for(auto& operation : operations)
    {
        String s("abc");
        const char* buffer = s.Begin();
        operation(s);
        EXPECT_EQ(s.Begin(), buffer);
        EXPECT_EQ(Text(s), "abc");
        EXPECT_EQ(s.GetCapacity(), 3u);
        {
            MemoryExceptions on;
            EXPECT_THROW(operation(s), std::bad_alloc);
        }
        EXPECT_EQ(s.Begin(), buffer);
        EXPECT_EQ(Text(s), "abc");
    }
}

// An object term that counts how often it is measured and copied; its copies count in the same
// place.
struct CountingObject
{
    int* measured;
    int* copied;
    void _GetLength(uint32_t&) const { ++*measured; }
    uint64_t CopyTo(char* out) const
    {
        ++*copied;
        return std::memcpy(out, "{}", 2), 2;
    }
};

TEST(StringSinks, LongExpressionMeasuredOnceCopiedOnce)
{
    int measured = 0, copied = 0;
    auto e = String_Ref("a") + 1 + "b" + 2 + "c" + 3 + "d" + 4 + "e" + 5 + "f" + 6 + "g" + 7 + "h" + 8 + "i" +
             CountingObject{&measured, &copied} + 'z';
    String s;
    s = e;
    EXPECT_EQ(measured, 1);
    EXPECT_EQ(copied, 1);
    s += e; // the length kept in the expression is not measured again
    EXPECT_EQ(measured, 1);
    EXPECT_EQ(copied, 2);
    EXPECT_EQ(Text(s), "a1b2c3d4e5f6g7h8i{}za1b2c3d4e5f6g7h8i{}z");
}
