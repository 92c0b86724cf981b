/*
 * Pins down when the buffer types allocate, how large each block becomes and which element
 * constructors and destructors run, then checks views over a buffer and the masking in the bit
 * array. Sizes are read both from the capacity a buffer reports and from the byte count that
 * BlockSize takes out of the block itself. Element lifetimes are read from the static log in
 * Tracked, so a test clears it right before the step it measures. Failures are provoked with two
 * impossible counts, and size, contents and block address are compared afterwards.
 */
#include "Nubo/core/rt/bit_array.h"
#include "Nubo/core/rt/buffer.h"
#include "Nubo/core/rt/string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using rt::Buffer_Ref;
using rt::BufferOpBase;
using rt::_details::BufStgAdjustable;
using rt::_details::BufStgDynamic;
using rt::_details::BufStgEmbeddable;

namespace
{
using Ints = BufferOpBase<BufStgAdjustable<int>>;
using Bytes = BufferOpBase<BufStgAdjustable<unsigned char>>;
using Strings = BufferOpBase<BufStgAdjustable<rt::String>>;
using DynamicInts = BufferOpBase<BufStgDynamic<int>>;

// The data size recorded in a guarded block's header.
uint64_t BlockSize(const void* data)
{
    auto* p = static_cast<const uint8_t*>(data);
    uint64_t size;
    // The byte before the data says how far back the size field ends: with 16 there, the eight
    // bytes start at p - 24. The pointer must come from a heap block, since inline storage has no
    // such header in front of it.
    std::memcpy(&size, p - p[-1] - 8, 8);
    return size;
}

// An object element that records its constructions and destructions.
struct Tracked
{
    static std::vector<std::string> log;
    int id;
    Tracked() : id(0) { log.push_back("ctor"); }
    Tracked(int i) : id(i) { log.push_back("ctor" + std::to_string(i)); }
    // With a copy constructor declared there is no implicit move, so a move would also show up in
    // the log as a copy.
    Tracked(const Tracked& o) : id(o.id) { log.push_back("copy" + std::to_string(o.id)); }
    Tracked& operator=(const Tracked& o)
    {
        id = o.id;
        log.push_back("assign" + std::to_string(o.id));
        return *this;
    }
    ~Tracked() { log.push_back("dtor" + std::to_string(id)); }
};
std::vector<std::string> Tracked::log;

// More elements than any guarded block can hold, and a count whose byte size passes 64 bits.
constexpr uint64_t kTooMany = uint64_t(1) << 40;
// As ints this is 2^64 + 4 bytes, which wraps to 4: an unchecked multiplication would get a tiny
// block and report success.
constexpr uint64_t kOverflowing = (uint64_t(1) << 62) + 1;
} // namespace

TEST(Buffer, AppendingDoublesWithAMinimumOfFour)
{
    Ints b;
    std::vector<uint64_t> capacities;
    for(int i = 0; i < 5; i++)
        b.push_back(i), capacities.push_back(b.GetCapacity());
    EXPECT_EQ(capacities, (std::vector<uint64_t>{4, 4, 4, 4, 8}));
    for(int i = 0; i < 5; i++)
        EXPECT_EQ(b[i], i);

    Ints ten;
    ASSERT_TRUE(ten.ChangeSize(10));
    EXPECT_EQ(ten.GetCapacity(), 10u);
    ten.push_back(1);
    EXPECT_EQ(ten.GetCapacity(), 20u);

    Ints big;
    // Seven needed entries exceed the minimum of four, so the block holds exactly seven ints, 28
    // bytes.
    ASSERT_TRUE(big._expand_entries(7));
    EXPECT_EQ(big.GetCapacity(), 7u);
    EXPECT_EQ(BlockSize(big.Begin()), 7 * sizeof(int));
}

TEST(Buffer, SizeOperationsGrowExactly)
{
    Ints b;
    b.push_back(1);
    ASSERT_TRUE(b.ExpandSizeWith(10, 7));
    EXPECT_EQ(b.GetCapacity(), 10u);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[9], 7);
    ASSERT_TRUE(b.ExpandSizeWith(3));
    EXPECT_EQ(b.GetSize(), 10u);

    ASSERT_TRUE(b.ChangeSizeWith(2));
    EXPECT_EQ(b.GetSize(), 2u);
    EXPECT_EQ(b.GetCapacity(), 10u); // never shrinks
}

TEST(Buffer, SetSizeWithPlainValues)
{
    Ints keep;
    ASSERT_TRUE(keep.ChangeSize(8));
    // Size 2 in a block for 8: the SetSizeWith below fits without a new block and must leave the
    // two old values in place.
    keep.ShrinkSize(2);
    keep[0] = 11, keep[1] = 22;
    int* block = keep.Begin();
    ASSERT_TRUE(keep.SetSizeWith(8));
    EXPECT_EQ(keep.Begin(), block);
    EXPECT_EQ(keep[0], 11);
    EXPECT_EQ(keep[1], 22);

    Ints grow;
    grow.push_back(5);
    ASSERT_TRUE(grow.SetSizeWith(8));
    EXPECT_EQ(grow.GetCapacity(), 8u);
    EXPECT_EQ(BlockSize(grow.Begin()), 8 * sizeof(int));

    Bytes bytes;
    // The fill value is converted to the element type, so 0x1FF becomes 0xFF in each byte.
    ASSERT_TRUE(bytes.ExpandSizeWith(3, 0x1FF));
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[2], 0xFF);
}

TEST(Buffer, SetSizeWithObjectsMakesEveryElementAnew)
{
    Strings s;
    for(const char* t : {"a", "b", "c", "d", "e"})
        s.push_back(rt::String_Ref(t));
    ASSERT_TRUE(s.SetSizeWith(3));
    ASSERT_EQ(s.GetSize(), 3u);
    for(auto& e : s)
        EXPECT_EQ(e.GetCapacity(), 0u); // the old texts were released
}

TEST(Buffer, FailuresLeaveTheBufferAsSpecified)
{
    Ints b;
    b.push_back(1), b.push_back(2);
    int* block = b.Begin();
    for(uint64_t n : {kTooMany, kOverflowing})
    {
        EXPECT_FALSE(b.ExpandSizeWith(n));
        EXPECT_FALSE(b.ChangeSize(n));
        EXPECT_FALSE(b.ChangeSizeWith(n));
        EXPECT_FALSE(b._Reallocate(n, n));
        EXPECT_EQ(b.GetSize(), 2u);
        EXPECT_EQ(b.Begin(), block);
        EXPECT_EQ(b[1], 2);
    }
    // 2 + UINT64_MAX wraps to 1, which would seem to fit the capacity of 4.
    EXPECT_FALSE(b._expand_entries(UINT64_MAX)); // the count itself would overflow
    EXPECT_EQ(b.GetSize(), 2u);
    EXPECT_EQ(b.GetCapacity(), 4u);

    // Unlike the calls above, a failed SetSizeWith drops the elements, though it keeps the block.
    EXPECT_FALSE(b.SetSizeWith(kOverflowing));
    EXPECT_EQ(b.GetSize(), 0u);
    EXPECT_EQ(b.Begin(), block);

    DynamicInts d;
    EXPECT_FALSE(d.reserve(kOverflowing));
    EXPECT_EQ(d.Begin(), nullptr);

    // The switch turns the false result into an exception for this thread; it is reset because
    // other tests on the thread expect false.
    rt::EnableMemoryExceptionInThread(true);
    EXPECT_THROW(b.ExpandSizeWith(kOverflowing), std::bad_alloc);
    rt::EnableMemoryExceptionInThread(false);
}

TEST(Buffer, DoubledBlockFallsBackToTheNeededSize)
{
    Ints b;
    ASSERT_TRUE(b.ChangeSize(4));
    // The first count is the wished one, the second the least that will do. In the failure test
    // both were equal, so no smaller block was left to try.
    EXPECT_TRUE(b._Reallocate(kTooMany, 6));
    EXPECT_EQ(b.GetCapacity(), 6u);
}

TEST(Buffer, Erase)
{
    Ints one;
    one.push_back(9);
    one.erase(0);
    EXPECT_EQ(one.GetSize(), 0u);
    EXPECT_EQ(one.GetCapacity(), 4u);

    Tracked::log.clear();
    {
        BufferOpBase<BufStgAdjustable<Tracked>> t;
        t.push_back(1), t.push_back(2), t.push_back(3);
        t.erase(1);
        ASSERT_EQ(t.GetSize(), 2u);
        EXPECT_EQ(t[0].id, 1);
        EXPECT_EQ(t[1].id, 3);
    }
    // No copy or assignment appears: element 3 closes the gap without a constructor running, and
    // the remaining two are destroyed front to back.
    EXPECT_EQ(Tracked::log, (std::vector<std::string>{"ctor1", "ctor2", "ctor3", "dtor2", "dtor1", "dtor3"}));
}

TEST(Buffer, AssignmentFromAView)
{
    Tracked source[7] = {1, 2, 3, 4, 5, 6, 7};
    BufferOpBase<BufStgAdjustable<Tracked>> t;
    ASSERT_TRUE(t.ChangeSizeWith(5, 0));
    ASSERT_EQ(t.GetCapacity(), 5u);

    Tracked::log.clear();
    t = Buffer_Ref<Tracked>(source, 3);
    // The two surplus elements go first, then the three kept ones are assigned to; nothing is
    // constructed.
    EXPECT_EQ(Tracked::log, (std::vector<std::string>{"dtor0", "dtor0", "assign1", "assign2", "assign3"}));

    ASSERT_TRUE(t.ChangeSizeWith(5, 0));
    Tracked::log.clear();
    t = Buffer_Ref<Tracked>(source, 7);
    EXPECT_EQ(t.GetCapacity(), 10u);
    // Five live elements are assigned to and two are copy-constructed in raw memory. Moving the
    // old five into the doubled block leaves no entry.
    EXPECT_EQ(Tracked::log, (std::vector<std::string>{"assign1", "assign2", "assign3", "assign4", "assign5",
                                                      "copy6", "copy7"}));
}

TEST(Buffer, CopyConstructionAndDestructionOrder)
{
    Strings a;
    a.push_back(rt::String_Ref("x")), a.push_back(rt::String_Ref("yz"));
    Strings b(a);
    ASSERT_EQ(b.GetSize(), 2u);
    EXPECT_EQ(b[1], "yz");
    EXPECT_NE(b[1].Begin(), a[1].Begin());

    Ints plain;
    plain.push_back(4);
    Ints copy;
    copy = plain;
    EXPECT_EQ(copy[0], 4);
}

TEST(Buffer, DynamicStorageGrowsExactly)
{
    DynamicInts d;
    std::vector<uint64_t> blocks;
    for(int i = 0; i < 3; i++)
        d.push_back(i), blocks.push_back(BlockSize(d.Begin()));
    EXPECT_EQ(blocks, (std::vector<uint64_t>{4, 8, 12}));
    EXPECT_TRUE(d.reserve(2)); // the count already covers it
    EXPECT_EQ(BlockSize(d.Begin()), 12u);
}

TEST(Buffer, EmbeddableStorage)
{
    using Inline64 = BufferOpBase<BufStgEmbeddable<64, char>>;
    Inline64 stays;
    ASSERT_TRUE(stays.ChangeSize(64));
    // Up to 64 chars live inside the object, at its very start; a 65th forces a heap block.
    EXPECT_EQ(static_cast<const void*>(stays.Begin()), static_cast<const void*>(&stays));
    EXPECT_EQ(stays.GetCapacity(), 64u);

    Inline64 moves;
    ASSERT_TRUE(moves.ChangeSize(65));
    EXPECT_NE(static_cast<const void*>(moves.Begin()), static_cast<const void*>(&moves));
    EXPECT_EQ(moves.GetCapacity(), 65u);
    EXPECT_EQ(BlockSize(moves.Begin()), 65u);

    struct Address
    {
        unsigned char bytes[20];
    };
    BufferOpBase<BufStgEmbeddable<2, Address>> two;
    Address a{{1}}, b{{2}}, c{{3}};
    two.push_back(a), two.push_back(b);
    EXPECT_EQ(two.GetCapacity(), 2u);
    // The third element outgrows the two inline slots, so the capacity doubles to 4 and the
    // earlier elements move along.
    two.push_back(c);
    EXPECT_EQ(two.GetCapacity(), 4u);
    EXPECT_EQ(two[0].bytes[0], 1);
    EXPECT_EQ(two[2].bytes[0], 3);
}

TEST(BufferRef, ViewsAndCopyFrom)
{
    Ints b;
    b.push_back(1), b.push_back(2);
    Buffer_Ref<int> view(b);
    EXPECT_EQ(view.GetSize(), 2u);
    EXPECT_EQ(view.Begin(), b.Begin());

    int target[2] = {0, 0};
    Buffer_Ref<int> out(target, 2);
    out.CopyFrom(b);
    EXPECT_EQ(target[0], 1);
    EXPECT_EQ(target[1], 2);
}

TEST(BitArray, SetBitSizeMasksTheLastWord)
{
    rt::_details::BooleanArrayStg bits;
    bits.SetBitSize(64, true);
    bits.Words()[0] = bits.Words()[1] = 0xFFFFFFFFu;
    // 64 is a multiple of 32, so the last word has no surplus bits; a mask built from 64 % 32 = 0
    // bits would wipe it.
    bits.SetBitSize(64, true);
    EXPECT_EQ(bits.Words()[1], 0xFFFFFFFFu);

    // 33 bits take two words, and the second keeps 33 - 32 = 1 bit.
    bits.SetBitSize(33, true);
    EXPECT_EQ(bits.GetBitSize(), 33u);
    EXPECT_EQ(bits.GetWordCount(), 2u);
    EXPECT_EQ(bits.Words()[0], 0xFFFFFFFFu);
    EXPECT_EQ(bits.Words()[1], 1u);

    bits.SetBitSize(0, false);
    EXPECT_EQ(bits.GetWordCount(), 0u);
}
