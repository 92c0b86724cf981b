/*
 * Checks how String_Ref is built and streamed, and how the owning String manages its buffer: when
 * it has none, when a step reuses it, how capacity grows and what a failed growth leaves.
 * Comparing Begin() before and after a step tells reuse from a new block, and GetCapacity() shows
 * the size that was chosen.
 */
#include "Nubo/core/rt/string.h"

#include <gtest/gtest.h>

#include "Nubo/core/rt/mem_alloc.h"
#include "tests/support/string_helpers.h"

#include <sstream>

using rt::String;
using rt::String_Ref;
using testing_support::Holding;
using testing_support::Text;

namespace
{
// Stricter than being empty: an emptied String that kept its block has a non-null Begin() and a
// capacity.
void ExpectNoBuffer(const String& s)
{
    EXPECT_EQ(s.Begin(), nullptr);
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_EQ(s.GetCapacity(), 0u);
}
} // namespace

TEST(StringRef, Construction)
{
    const char* text = "hello";
    EXPECT_EQ(String_Ref().Begin(), nullptr);
    EXPECT_EQ(String_Ref(text, 0).GetLength(), 0u);
    EXPECT_EQ(Text(String_Ref(text, text + 3)), "hel");
    // With a null end the length is found by scanning to the NUL.
    EXPECT_EQ(Text(String_Ref(text, (const char*)nullptr)), "hello");
    EXPECT_EQ(String_Ref((const char*)nullptr, (const char*)nullptr).Begin(), nullptr);
    EXPECT_EQ(String_Ref((const char*)nullptr).GetLength(), 0u);
    // An empty literal gives a non-null view and an empty std::string a null one, so Begin()
    // cannot serve as the test for emptiness.
    EXPECT_EQ(String_Ref("").Begin() != nullptr, true);
    EXPECT_EQ(String_Ref(std::string()).Begin(), nullptr);
    EXPECT_EQ(Text(String_Ref(std::string("ab\0c", 4))), std::string("ab\0c", 4));
    EXPECT_EQ(&String_Ref::EmptyString(), &String_Ref::EmptyString());
    EXPECT_TRUE(String_Ref::EmptyString().IsEmpty());
}

TEST(StringRef, StreamsExactlyItsBytes)
{
    std::ostringstream out;
    out << String_Ref("ab\0cd", 5) << String_Ref() << String("xy");
    EXPECT_EQ(out.str(), std::string("ab\0cdxy", 7));
}

TEST(String, WithoutBuffer)
{
    ExpectNoBuffer(String());
    ExpectNoBuffer(String((const char*)nullptr, (const char*)nullptr));
    ExpectNoBuffer(String(""));
}

TEST(String, FromBeginAndEnd)
{
    const char* text = "abcdefgh";
    String s(text, text + 5);
    EXPECT_EQ(Text(s), "abcde");
    // The capacity is the exact length and leaves out the NUL, which sits one past it at index 5.
    EXPECT_EQ(s.GetCapacity(), 5u);
    EXPECT_EQ(s.Begin()[5], '\0');
    EXPECT_EQ(Text(String(text, nullptr)), "abcdefgh");
}

TEST(String, AssigningEmptyKeepsBuffer)
{
    // Null and "" both reset the length and put a NUL in front, keeping the block of 3; a String
    // without a block does not get one.
    for(const char* empty : {(const char*)nullptr, ""})
    {
        String s("abc");
        const char* buffer = s.Begin();
        s = empty;
        EXPECT_EQ(s.Begin(), buffer);
        EXPECT_EQ(s.GetLength(), 0u);
        EXPECT_EQ(s.GetCapacity(), 3u);
        EXPECT_EQ(s.Begin()[0], '\0');
        String none;
        none = empty;
        ExpectNoBuffer(none);
    }
    String s("abc");
    s = String_Ref();
    EXPECT_EQ(s.GetCapacity(), 3u);
}

TEST(String, ViewAssignmentReusesOrTakesExactBlock)
{
    String roomy = Holding("", 10);
    const char* buffer = roomy.Begin();
    roomy = String_Ref("12345");
    EXPECT_EQ(roomy.Begin(), buffer);
    EXPECT_EQ(roomy.GetCapacity(), 16u);

    // Capacity 3 cannot hold five characters, so a block of exactly 5 is taken, without the
    // rounding up that SetLength shows.
    String small("abc");
    small = String_Ref("12345");
    EXPECT_EQ(Text(small), "12345");
    EXPECT_EQ(small.GetCapacity(), 5u);
}

TEST(String, AssigningOwnTail)
{
    // The view points into the buffer being written, and "cdef" moves from offset 2 to 0 over
    // itself, so the copy has to cope with overlap.
    String s("abcdef");
    s = s.SubStr(2);
    EXPECT_EQ(Text(s), "cdef");
    EXPECT_EQ(s.GetCapacity(), 6u);
    EXPECT_EQ(s.Begin()[4], '\0');
}

TEST(String, SetLengthGrowth)
{
    String s;
    EXPECT_TRUE(s.SetLength(0));
    ExpectNoBuffer(s);
    EXPECT_TRUE(s.SetLength(5));
    EXPECT_EQ(s.GetCapacity(), 16u);
    EXPECT_EQ(s.Begin()[5], '\0');

    // Fills the capacity completely: 16 still fits, while 17 doubles it to 32 and must carry the
    // old characters over.
    std::memcpy(s.Begin(), "abcdefghijklmnop", 16);
    EXPECT_TRUE(s.SetLength(16));
    EXPECT_TRUE(s.SetLength(17));
    EXPECT_EQ(s.GetCapacity(), 32u);
    EXPECT_EQ(Text(s.SubStr(0, 16)), "abcdefghijklmnop");

    String abc("abc");
    const char* buffer = abc.Begin();
    EXPECT_TRUE(abc.SetLength(0));
    EXPECT_EQ(abc.Begin(), buffer);
    EXPECT_EQ(abc.GetCapacity(), 3u);
}

TEST(String, ChangeLengthCapacitySequence)
{
    // The new capacity is the largest of 16, twice the old one and the request: from 100, a
    // request of 150 gives 200, but 250 is taken as it is.
    struct Step
    {
        uint64_t from_capacity, request, capacity;
    } steps[] = {{0, 1, 16}, {16, 17, 32}, {32, 33, 64}, {0, 20, 20}, {100, 150, 200}, {100, 250, 250}};
    for(auto& step : steps)
    {
        String s;
        if(step.from_capacity)
        {
            // Growing from nothing to 16, 32 or 100 gives just that capacity, and going back to 0
            // keeps the block.
            ASSERT_TRUE(s._ChangeLength(step.from_capacity) && s._ChangeLength(0));
        }
        ASSERT_EQ(s.GetCapacity(), step.from_capacity);
        EXPECT_TRUE(s._ChangeLength(step.request));
        EXPECT_EQ(s.GetCapacity(), step.capacity) << step.from_capacity << " -> " << step.request;
    }
}

TEST(String, ShorterLengthWritesNoNul)
{
    // When shrinking, _ChangeLength leaves the old 'c' where the terminator belongs, so its caller
    // has to write the NUL; SetLength does that itself.
    String s("abcdef");
    EXPECT_TRUE(s._ChangeLength(2));
    EXPECT_EQ(s.Begin()[2], 'c');
    EXPECT_TRUE(s.SetLength(2));
    EXPECT_EQ(s.Begin()[2], '\0');
}

TEST(String, FailedGrowthLeavesStringAsItWas)
{
    String s("abc");
    const char* buffer = s.Begin();
    // Two sizes that narrow arithmetic would accept: the low 32 bits of 1 << 33 are zero, and
    // UINT64_MAX plus a byte for the NUL wraps to 0.
    EXPECT_FALSE(s.SetLength(uint64_t(1) << 33));
    EXPECT_FALSE(s._ChangeLength(UINT64_MAX));
    EXPECT_EQ(s.Begin(), buffer);
    EXPECT_EQ(Text(s), "abc");
    EXPECT_EQ(s.GetCapacity(), 3u);
    EXPECT_TRUE(s.SetLength(2));
    EXPECT_EQ(s.Begin(), buffer);

    // The switch is per thread and turns the false result into a throw, so it must be set back
    // before later tests on this thread.
    rt::EnableMemoryExceptionInThread(true);
    EXPECT_THROW(s.SetLength(UINT64_MAX), std::bad_alloc);
    rt::EnableMemoryExceptionInThread(false);
    EXPECT_EQ(Text(s), "ab");
}

TEST(String, EndClosure)
{
    // A final ',', '.' or ';' is overwritten and the answer is true; after anything else the
    // character is appended, so "a,b" grows to "a,b]".
    struct Case
    {
        const char* text;
        const char* closed;
        bool replaced;
    } cases[] = {{"a,b,", "a,b]", true}, {"a,b", "a,b]", false}, {"a.", "a]", true},
                 {"a;", "a]", true},     {"", "]", false},       {"[", "[]", false}};
    for(auto& c : cases)
    {
        String s(c.text);
        EXPECT_EQ(s.EndClosure(']'), c.replaced) << c.text;
        EXPECT_EQ(Text(s), c.closed);
        EXPECT_EQ(s.Begin()[s.GetLength()], '\0');
    }
}

TEST(String, CopyAndMove)
{
    String a("text");
    String b(a);
    EXPECT_NE(a.Begin(), b.Begin());
    String c(std::move(a));
    EXPECT_EQ(Text(c), "text");
    ExpectNoBuffer(a);
    b = std::move(c);
    EXPECT_EQ(Text(b), "text");
}
