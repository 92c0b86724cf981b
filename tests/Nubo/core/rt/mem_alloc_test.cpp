#include "Nubo/core/rt/mem_alloc.h"
#include "Nubo/core/rt/pooled_alloc.h"

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <utility>
#include <vector>

using rt::_details::Free32AL;
using rt::_details::Free8AL;
using rt::_details::Malloc32AL;
using rt::_details::Malloc8AL;
using testing_support::LogCapture;

namespace
{
struct Layout
{
    unsigned d;
    uint64_t size;
};

Layout Inspect(const uint8_t* data)
{
    Layout l{data[-1], 0};
    std::memcpy(&l.size, data - l.d - 8, 8);
    return l;
}

// Turns the memory-exception switch on for one scope of the calling thread.
struct MemoryExceptions
{
    MemoryExceptions() { rt::EnableMemoryExceptionInThread(true); }
    ~MemoryExceptions() { rt::EnableMemoryExceptionInThread(false); }
};
} // namespace

TEST(GuardedBlock, LayoutOverSmallSizes)
{
    LogCapture log;
    for(uint64_t n = 0; n < 100; n++)
    {
        auto* p = static_cast<uint8_t*>(Malloc32AL(n));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(uintptr_t(p) % 32, 0u) << n;
        Layout l = Inspect(p);
        ASSERT_GE(l.d, 1u);
        ASSERT_LE(l.d, 32u);
        EXPECT_EQ(l.size, n);
        for(unsigned i = 0; i + 1 < l.d; i++)
            EXPECT_EQ(p[-int(l.d) + int(i)], 0x61 + i);
        for(unsigned i = 0; i < 33 - l.d; i++)
            EXPECT_EQ(p[n + i], 0x41 + i);
        std::memset(p, 0xEE, n);
        Free32AL(p);
    }
    EXPECT_TRUE(log.lines.empty());
}

TEST(GuardedBlock, NullReleasesNothing)
{
    LogCapture log;
    Free32AL(nullptr);
    Free8AL(nullptr);
    EXPECT_TRUE(log.lines.empty());
}

// A damaged block is reported and kept; these tests leak it on purpose, so the leak checker would
// flag them: the blocks are mended and released again afterwards.
struct DamageCase
{
    const char* name;
    void (*damage)(uint8_t* p, uint64_t n);
    const char* side;
};

TEST(GuardedBlock, DamageIsReportedAndBlockKept)
{
    const DamageCase cases[] = {
        {"high", [](uint8_t* p, uint64_t n) { p[n] ^= 1; }, "High"},
        {"low", [](uint8_t* p, uint64_t) { p[-2] ^= 1; }, "Low"},
        {"both", [](uint8_t* p, uint64_t n) { p[-2] ^= 1, p[n + 3] ^= 1; }, "Both low and high"},
        {"offset zero", [](uint8_t* p, uint64_t) { p[-1] = 0; }, "Low"},
        {"offset too large", [](uint8_t* p, uint64_t) { p[-1] = 33; }, "Low"},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const uint64_t n = 40;
        auto* p = static_cast<uint8_t*>(Malloc32AL(n));
        // Make sure the low guard has a byte to damage.
        while(Inspect(p).d < 3)
        {
            Free32AL(p);
            p = static_cast<uint8_t*>(Malloc32AL(n));
        }
        uint8_t saved[96];
        unsigned d = p[-1];
        std::memcpy(saved, p - d - 8, n + 41);

        LogCapture log;
        c.damage(p, n);
        Free32AL(p);
        ASSERT_EQ(log.lines.size(), 1u);
        char expected[128];
        std::snprintf(expected, sizeof(expected), "Abnormal block at 0x%llx, %s boundry was overwritten.",
                      (unsigned long long)(uintptr_t)p, c.side);
        EXPECT_EQ(log.lines[0].text, expected);
        EXPECT_EQ(log.lines[0].file, "core/rt/mem_alloc");
        EXPECT_EQ(log.lines[0].line, 177);
        EXPECT_EQ(log.lines[0].func, "Free32AL");
        EXPECT_EQ(log.lines[0].type, 0x302);

        std::memcpy(p - d - 8, saved, n + 41); // still allocated: mend it and release it
        Free32AL(p);
        EXPECT_EQ(log.lines.size(), 1u);
    }
}

// Blocks held at once by the pooled allocator start at other distances from a 32-byte line than
// heap blocks, and the distance sets how long each guard is. A change to any single guard byte is
// reported, whatever the two lengths.
TEST(GuardedBlock, EveryGuardByteIsChecked)
{
    rt::PooledAllocator pool(10, 4, rt::PooledAllocator::COMPACT_ON_REQUEST, 0);
    pool.Apply();
    std::vector<std::pair<uint8_t*, uint64_t>> blocks;
    for(int i = 0; i < 256; i++)
    {
        const uint64_t n = 1 + uint64_t(i) * 37 % 900; // blocks of every order the pool has
        blocks.push_back({static_cast<uint8_t*>(Malloc32AL(n)), n});
        ASSERT_NE(blocks.back().first, nullptr);
    }
    for(auto [p, n] : blocks)
    {
        unsigned d = p[-1];
        std::vector<uint8_t*> guard_bytes;
        for(unsigned k = 0; k + 1 < d; k++)
            guard_bytes.push_back(p - d + k);
        for(unsigned k = 0; k < 33 - d; k++)
            guard_bytes.push_back(p + n + k);
        for(uint8_t* at : guard_bytes)
        {
            LogCapture log;
            *at ^= 0x10;
            Free32AL(p); // reported and kept
            *at ^= 0x10;
            ASSERT_EQ(log.lines.size(), 1u) << "distance " << d << ", byte " << at - p;
        }
    }
    LogCapture log;
    for(auto [p, n] : blocks)
        Free32AL(p);
    EXPECT_TRUE(log.lines.empty());
    pool.Unapply();
}

TEST(GuardedBlock, WildStoredSizeCountsAsLowDamage)
{
    auto* p = static_cast<uint8_t*>(Malloc32AL(8));
    unsigned d = p[-1];
    uint64_t real = 8, wild = uint64_t(1) << 40;
    std::memcpy(p - d - 8, &wild, 8);
    LogCapture log;
    Free32AL(p);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].text.find(", Low boundry"), std::string::npos);
    std::memcpy(p - d - 8, &real, 8);
    Free32AL(p);
}

TEST(GuardedBlock, TooLargeRequests)
{
    EXPECT_EQ(Malloc32AL(0xFFFFFFFFull - 40), nullptr);
    EXPECT_EQ(Malloc32AL(UINT64_MAX), nullptr);
    EXPECT_EQ(Malloc8AL(UINT64_MAX / 2), nullptr);
    MemoryExceptions on;
    EXPECT_THROW(Malloc32AL(0xFFFFFFFFull - 40), std::bad_alloc);
    EXPECT_THROW(Malloc8AL(UINT64_MAX / 2), std::bad_alloc);
}

TEST(GuardedBlock, LargestGuardedRequestIsAttempted)
{
    // Address space for 4 GiB is there on the machines the tests run on, and only the first and
    // last pages are written: a null answer is the size check refusing it.
    void* p = Malloc32AL(rt::_details::GUARDED_BLOCK_MAX);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Inspect(static_cast<uint8_t*>(p)).size, rt::_details::GUARDED_BLOCK_MAX);
    Free32AL(p);
}

TEST(MemoryExceptionSwitch, IsPerThreadAndOffByDefault)
{
    EXPECT_FALSE(rt::IsMemoryExceptionEnabledInThread());
    MemoryExceptions on;
    EXPECT_TRUE(rt::IsMemoryExceptionEnabledInThread());
    bool other = true;
    std::thread([&] { other = rt::IsMemoryExceptionEnabledInThread(); }).join();
    EXPECT_FALSE(other);
}

TEST(PlainBlock, AllocatesAndReleases)
{
    void* p = Malloc8AL(10);
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, 10);
    Free8AL(p);
}
