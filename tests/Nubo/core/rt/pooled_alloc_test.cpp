/*
 * Drives an allocator that serves requests from slots, one for each power-of-two order, where a
 * slot grows by whole banks of equal blocks. The tests take and release blocks in a chosen order,
 * then read bank counts, occupancy and reserved bytes to see when a slot grows and when its
 * compaction policy shrinks it. A zero budget keeps banks at four blocks, so small counts reach
 * the limits. The last tests apply an allocator to the thread, which sends the guarded and plain
 * allocation functions to it until the matching Unapply.
 */
#include "Nubo/core/rt/pooled_alloc.h"

#include "Nubo/core/rt/mem_alloc.h"
#include "Nubo/core/rt/string.h"

#include <gtest/gtest.h>

#include <vector>

using rt::PooledAllocator;

namespace
{
constexpr auto ON_REQUEST = PooledAllocator::COMPACT_ON_REQUEST;
constexpr auto BELOW_QUARTER = PooledAllocator::COMPACT_BELOW_QUARTER;
constexpr auto AGGRESSIVE = PooledAllocator::COMPACT_AGGRESSIVE;

uint32_t Banks(const PooledAllocator& a, uint32_t order)
{
    // A slot that compaction has dropped reads back as null and counts as zero banks.
    auto* slot = a.GetSlot(order);
    return slot ? slot->GetBankCount() : 0;
}

// Order-4 blocks from banks of 4 (a zero budget gives the minimum bank).
std::vector<void*> Take(PooledAllocator& a, int count)
{
    // Allocation order is kept, so on a fresh allocator entries 4k to 4k + 3 are the blocks of
    // bank k. The tests below empty chosen banks by index on that basis.
    std::vector<void*> blocks;
    for(int i = 0; i < count; i++)
        blocks.push_back(a.Allocate(8));
    return blocks;
}

// Applies an allocator to the calling thread for one scope.
struct Applied
{
    PooledAllocator& a;
    // Scopes have to nest, because Unapply ends the latest Apply rather than the one made for this
    // allocator.
    explicit Applied(PooledAllocator& allocator) : a(allocator) { a.Apply(); }
    ~Applied() { a.Unapply(); }
};
} // namespace

TEST(PooledAllocator, RequestsTakeTheOrderAboveTheirBitLength)
{
    // The order is the bit length of the request, raised to the minimum of 4. So 15 has four bits
    // and gets order 4, while 16 has five and gets order 5 although an order-4 block is 16 bytes.
    PooledAllocator a(10, 4, ON_REQUEST, 65536);
    struct Case
    {
        uint32_t size, order;
    } cases[] = {{0, 4}, {15, 4}, {16, 5}, {41, 6}, {1023, 10}};
    for(auto& c : cases)
    {
        void* p = a.Allocate(c.size);
        ASSERT_NE(p, nullptr) << c.size;
        // The byte right before a block holds its order, so it can be read back from the pointer
        // alone.
        EXPECT_EQ(static_cast<uint8_t*>(p)[-1], c.order) << c.size;
        EXPECT_EQ(PooledAllocator::Block::GetBank(p)->GetSlot(), a.GetSlot(c.order));
    }
    EXPECT_EQ(a.Allocate(1024), nullptr); // order 11
}

TEST(PooledAllocator, BankSizesFollowTheBudget)
{
    PooledAllocator a(16, 4, ON_REQUEST, 65536);
    // These sizes fall in orders 4, 10 and 16. The budget of 65536 bytes divided by the block size
    // gives 4096 and 64 blocks; for order 16 it gives 1, which is raised to the minimum of 4, so
    // that bank exceeds the budget.
    for(uint32_t size : {8u, 1000u, 40000u})
        ASSERT_NE(a.Allocate(size), nullptr);
    EXPECT_EQ(a.GetSlot(4)->GetBlocksPerBank(), 4096u);
    EXPECT_EQ(a.GetSlot(10)->GetBlocksPerBank(), 64u);
    EXPECT_EQ(a.GetSlot(16)->GetBlocksPerBank(), 4u);
    EXPECT_EQ(a.GetReservedBytes(), 4096u * 16 + 64u * 1024 + 4u * 65536);
}

TEST(PooledAllocator, FirstGrowthGivesTwoBanksUnderEveryPolicy)
{
    for(auto policy : {ON_REQUEST, BELOW_QUARTER, AGGRESSIVE})
    {
        PooledAllocator a(10, 4, policy, 0);
        // Four blocks fill the only bank, so the fifth request has to grow the slot.
        Take(a, 4);
        EXPECT_EQ(Banks(a, 4), 1u);
        EXPECT_EQ(a.GetReservedBytes(), 4u * 16);
        ASSERT_NE(a.Allocate(8), nullptr);
        EXPECT_EQ(Banks(a, 4), 2u) << policy;
        EXPECT_EQ(a.GetReservedBytes(), 8u * 16);
    }
}

TEST(PooledAllocator, GrowthSequencesByPolicy)
{
    // Starting from one bank, ON_REQUEST doubles the count and AGGRESSIVE adds one bank.
    // BELOW_QUARTER adds half the count, rounded down but at least one: 4 + 2 = 6, 6 + 3 = 9, 9 +
    // 4 = 13, 13 + 6 = 19.
    struct Case
    {
        PooledAllocator::CompactPolicy policy;
        std::vector<uint32_t> banks;
    } cases[] = {
        {ON_REQUEST, {1, 2, 4, 8, 16}},
        {BELOW_QUARTER, {1, 2, 3, 4, 6, 9, 13, 19}},
        {AGGRESSIVE, {1, 2, 3, 4, 5, 6}},
    };
    for(auto& c : cases)
    {
        PooledAllocator a(10, 4, c.policy, 0);
        std::vector<uint32_t> seen;
        while(seen.size() < c.banks.size())
        {
            ASSERT_NE(a.Allocate(8), nullptr);
            if(seen.empty() || seen.back() != Banks(a, 4))
                seen.push_back(Banks(a, 4));
        }
        EXPECT_EQ(seen, c.banks) << c.policy;
    }
}

TEST(PooledAllocator, HandOutOrder)
{
    PooledAllocator a(10, 4, ON_REQUEST, 0);
    std::vector<void*> b = Take(a, 4);
    // Neighbours lie 23 bytes apart: 16 bytes of payload and 7 of overhead, the order byte among
    // them.
    for(int i = 1; i < 4; i++)
        EXPECT_EQ(static_cast<uint8_t*>(b[i]) - static_cast<uint8_t*>(b[i - 1]), 16 + 7); // index order

    std::vector<void*> second = Take(a, 2); // from the second bank
    a._Free(second[0]);
    a._Free(second[1]);
    EXPECT_EQ(a.Allocate(8), second[1]); // the block given back last comes out first

    a._Free(b[2]); // the full first bank goes on top again
    // The second bank still has three free blocks here, so getting b[2] back shows that the bank
    // which just gained a free block is preferred.
    EXPECT_EQ(a.Allocate(8), b[2]);
}

TEST(PooledAllocator, BelowQuarterShrinksToAQuarter)
{
    PooledAllocator a(10, 4, BELOW_QUARTER, 0);
    // 19 is a step in this policy's growth, so 76 blocks fill every bank exactly.
    std::vector<void*> b = Take(a, 19 * 4);
    ASSERT_EQ(Banks(a, 4), 19u);
    // Empty banks 18 down to 4: four stay occupied, so nothing is compacted.
    for(int i = 19 * 4 - 1; i >= 4 * 4; i--)
        a._Free(b[i]);
    // The quarter is taken in whole numbers: 19 / 4 is 4, and four occupied banks are not below
    // it. Comparing with 4.75 would compact one bank too early.
    EXPECT_EQ(Banks(a, 4), 19u);
    EXPECT_EQ(a.GetSlot(4)->GetOccupiedCount(), 4u);
    // Emptying bank 3 leaves 3 occupied of 19: 19 / 4 = 4 banks remain.
    for(int i = 4 * 4 - 1; i >= 3 * 4; i--)
        a._Free(b[i]);
    EXPECT_EQ(Banks(a, 4), 4u);
    EXPECT_EQ(a.GetSlot(4)->GetOccupiedCount(), 3u);
    EXPECT_EQ(a.GetReservedBytes(), 4u * 4 * 16);
    // The remaining blocks are still valid and the emptied slot is kept.
    for(int i = 0; i < 3 * 4; i++)
        a._Free(b[i]);
    EXPECT_EQ(Banks(a, 4), 4u);
    EXPECT_EQ(a.GetBlocksInUse(), 0u);
}

TEST(PooledAllocator, AggressiveDropsFreeBanksAtOnce)
{
    PooledAllocator a(10, 4, AGGRESSIVE, 0);
    std::vector<void*> b = Take(a, 12);
    ASSERT_EQ(Banks(a, 4), 3u);
    // These four blocks are the middle bank. Dropping it must leave the blocks of its neighbours
    // valid, since they are released afterwards.
    for(int i = 4; i < 8; i++)
        a._Free(b[i]);
    EXPECT_EQ(Banks(a, 4), 2u);
    for(int i : {0, 1, 2, 3, 8, 9, 10, 11})
        a._Free(b[i]);
    // The slot goes with its last bank, and the next request builds a new one that starts at one
    // bank again.
    EXPECT_EQ(a.GetSlot(4), nullptr);
    EXPECT_EQ(a.GetReservedBytes(), 0u);
    ASSERT_NE(a.Allocate(8), nullptr);
    EXPECT_EQ(Banks(a, 4), 1u);
}

TEST(PooledAllocator, CompactLeavesOnlyOccupiedBanks)
{
    for(auto policy : {ON_REQUEST, BELOW_QUARTER, AGGRESSIVE})
    {
        PooledAllocator a(10, 4, policy, 0);
        std::vector<void*> b = Take(a, 16);
        // 100 has seven bits, so this block occupies the order-7 slot. That slot must survive the
        // first Compact and be gone after the second, once the block is released.
        void* keep = a.Allocate(100);
        for(int i = 4; i < 16; i++)
            a._Free(b[i]);
        a.Compact();
        EXPECT_EQ(Banks(a, 4), 1u) << policy;
        EXPECT_EQ(a.GetSlot(4)->GetOccupiedCount(), 1u);
        for(int i = 0; i < 4; i++)
            a._Free(b[i]);
        a._Free(keep);
        a.Compact();
        EXPECT_EQ(a.GetSlot(4), nullptr);
        EXPECT_EQ(a.GetSlot(7), nullptr);
        EXPECT_EQ(a.GetReservedBytes(), 0u);
    }
}

TEST(PooledAllocator, CountersReturnToZero)
{
    // Sizes run from 0, which is raised to order 3, up to 2997, which needs order 12, the largest
    // this allocator has.
    PooledAllocator a(12, 3, ON_REQUEST, 4096);
    std::vector<void*> blocks;
    for(uint32_t s = 0; s < 3000; s += 37)
        blocks.push_back(a.Allocate(s));
    EXPECT_EQ(a.GetBlocksInUse(), blocks.size());
    for(void* p : blocks)
        a._Free(p);
    EXPECT_EQ(a.GetBlocksInUse(), 0u);
    EXPECT_EQ(a.GetBytesInUse(), 0u);
}

TEST(PooledAllocator, ApplyAndUnapplyFormAStack)
{
    PooledAllocator a(10, 4, ON_REQUEST, 0), b(10, 4, ON_REQUEST, 0);
    a.Apply();
    b.Apply();
    EXPECT_EQ(rt::_details::g_pPooledAllocatorOverride, &b);
    b.Unapply();
    EXPECT_EQ(rt::_details::g_pPooledAllocatorOverride, &a);
    b.Unapply(); // ends the most recent Apply, whichever allocator it is called on
    EXPECT_EQ(rt::_details::g_pPooledAllocatorOverride, nullptr);
}

TEST(PooledAllocator, GuardedAndPlainBlocksTakeThePooledRoute)
{
    PooledAllocator a(16, 4, ON_REQUEST, 65536);
    {
        Applied applied(a);
        void* guarded = rt::_details::Malloc32AL(100);
        ASSERT_NE(guarded, nullptr);
        EXPECT_EQ(uintptr_t(guarded) % 32, 0u);
        // A guarded block adds 41 bytes to the request: 8 for the stored size and 33 shared by the
        // two guards and the distance byte.
        EXPECT_EQ(a.GetBytesInUse(), 141u);
        void* plain = rt::_details::Malloc8AL(10);
        EXPECT_EQ(a.GetBlocksInUse(), 2u);
        {
            rt::String s("a text held in a pooled block");
            EXPECT_EQ(a.GetBlocksInUse(), 3u);
        }
        rt::_details::Free8AL(plain);
        rt::_details::Free32AL(guarded);
        EXPECT_EQ(a.GetBlocksInUse(), 0u);

        EXPECT_EQ(rt::_details::Malloc32AL(70000), nullptr); // above the largest order, no heap fallback
        EXPECT_EQ(rt::_details::Malloc8AL((uint64_t(1) << 32) + 8), nullptr); // not cut to 8 bytes
        EXPECT_EQ(a.GetBlocksInUse(), 0u);
        // On the heap route an oversized request throws when this switch is on. It is turned off
        // again because it would otherwise stay on for later tests on the same thread.
        rt::EnableMemoryExceptionInThread(true);
        EXPECT_EQ(rt::_details::Malloc32AL(uint64_t(1) << 33), nullptr); // the switch plays no part here
        rt::EnableMemoryExceptionInThread(false);
    }
    EXPECT_EQ(rt::_details::g_pPooledAllocatorOverride, nullptr);
}
