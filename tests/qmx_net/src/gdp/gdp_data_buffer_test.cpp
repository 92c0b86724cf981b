// The buffered pages the gossip layer serves from: page geometry at the page edges, reads that
// never pass a page or the item, removal under a reader and the collection at 256 MiB every 10 s.
#include "qmx_net/src/gdp/gdp_data_buffer_manager.h"

#include "tests/qmx_net/fabric/manual_clock.h"
#include "tests/qmx_net/src/gdp/gdp_test_support.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

namespace
{
constexpr uint32_t PAGE = jxq::GDP_PAGE_SIZE;

// Page `index` of `item` as a paged store hands it out: a 4-byte header, then the page's bytes,
// of which only `keep` are given when set (a short stored page).
jxq::GdpDataPage* PageOf(const std::string& item, uint32_t index, uint32_t keep = UINT32_MAX,
                         uint8_t kind = 1)
{
    const size_t at = std::min(item.size(), size_t(index) * PAGE);
    std::string part = item.substr(at, PAGE);
    part.resize(std::min<size_t>(part.size(), keep));
    return jxq::GdpDataPage::Make("HDR!" + part, 4, uint32_t(item.size()), index, kind);
}

struct GdpBuffers : ::testing::Test
{
    fabric::ManualClock clock;
    jxq::GdpDataBufferManager m{clock};

    jxq::GdpPieceRecord Read(const jxq::GdpKey& k, uint32_t offset, uint16_t length)
    {
        jxq::GdpPieceRecord r(k.Hash, k.Hint, offset, length);
        r.total = m.ReadData(r) ? r.total : UINT32_MAX;
        return r;
    }
};

TEST_F(GdpBuffers, PageGeometryAtThePageEdges)
{
    struct
    {
        uint32_t total;
        uint32_t pages;
        uint32_t last_length;
    } const cases[] = {{PAGE, 1, PAGE}, {PAGE + 1, 2, 1}, {2 * PAGE, 2, PAGE}, {1, 1, 1}};
    for(const auto& c : cases)
    {
        const std::string item = gdp_test::Item(c.total, c.total);
        const jxq::GdpKey k = gdp_test::KeyOf(item);
        std::shared_ptr<jxq::GdpDataBuffer> b;
        ASSERT_TRUE(m.FindData(k, b, true));
        for(uint32_t i = 0; i <= c.pages; i++) // one past the last is refused and released
            b->SaveDataPage(PageOf(item, i));
        EXPECT_EQ(b->ItemSize(), c.total);
        EXPECT_EQ(b->ColdDataSize(), c.total) << c.total;
        jxq::GdpPieceRecord last = Read(k, c.total - 1, 1024);
        ASSERT_EQ(last.data_length, 1u) << c.total;
        EXPECT_EQ(last.data[0], uint8_t(item.back()));
        EXPECT_EQ(Read(k, c.total, 1).total, UINT32_MAX) << "at the end";
        if(c.pages > 1)
        {
            EXPECT_EQ(Read(k, (c.pages - 1) * PAGE, 1024).data_length, std::min(1024u, c.last_length));
        }
    }
    // An item of total 0 has no slot at all.
    std::shared_ptr<jxq::GdpDataBuffer> empty;
    m.FindData(gdp_test::KeyNumbered(1), empty, true);
    empty->SaveDataPage(PageOf("", 0));
    EXPECT_EQ(empty->ItemSize(), 0u);
}

TEST_F(GdpBuffers, WholeAndFirstPieceReadsAndTheLastPartialPiece)
{
    for(uint32_t total : {1280u, 1281u, 5000u})
    {
        const std::string item = gdp_test::Item(total, total);
        const jxq::GdpKey k = gdp_test::KeyOf(item);
        m.SaveDataPage(k, PageOf(item, 0));
        jxq::GdpPieceRecord r = Read(k, 0, 0);
        EXPECT_EQ(r.total, total);
        const uint32_t want = total <= 1280 ? total : 1024;
        EXPECT_EQ(r.length, want);
        ASSERT_EQ(r.data_length, want);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data), want), item.substr(0, want));
    }
    const std::string item = gdp_test::Item(5000, 5000);
    jxq::GdpPieceRecord r = Read(gdp_test::KeyOf(item), 4096, 1024);
    EXPECT_EQ(r.data_length, 904u);
}

TEST_F(GdpBuffers, ASecondPageForAnIndexIsReleasedAndTheFirstKept)
{
    const std::string item = gdp_test::Item(3000);
    const jxq::GdpKey k = gdp_test::KeyOf(item);
    m.SaveDataPage(k, PageOf(item, 0));
    std::string other = gdp_test::Item(3000, 9);
    m.SaveDataPage(k, PageOf(other, 0)); // freed at once: the leak checker sees it otherwise
    EXPECT_EQ(Read(k, 0, 1024).data[0], uint8_t(item[0]));
}

TEST_F(GdpBuffers, NoReadPassesTheBytesOfAShortStoredPage)
{
    // The store gave 100 bytes of a page that should hold 3000: reads stop at those 100, at any
    // offset, aligned or not, and nothing is read from beyond (the address sanitizer sees it).
    const std::string item = gdp_test::Item(3000);
    const jxq::GdpKey k = gdp_test::KeyOf(item);
    m.SaveDataPage(k, PageOf(item, 0, 100));
    EXPECT_EQ(Read(k, 0, 1024).data_length, 100u);
    EXPECT_EQ(Read(k, 50, 1024).data_length, 50u);
    EXPECT_EQ(Read(k, 100, 1024).total, UINT32_MAX);
    EXPECT_EQ(Read(k, 2048, 1024).total, UINT32_MAX);
    EXPECT_EQ(Read(gdp_test::KeyNumbered(4), 0, 0).total, UINT32_MAX) << "not buffered";
}

TEST_F(GdpBuffers, RemovalUnderAReader)
{
    const std::string item = gdp_test::Item(3000);
    const jxq::GdpKey k = gdp_test::KeyOf(item), other = {k.Hash, {k.Hint.Value | 8}};
    m.SaveDataPage(k, PageOf(item, 0));
    m.SaveDataPage(other, PageOf(item, 0));
    jxq::GdpPieceRecord held = Read(k, 0, 1024);
    ASSERT_NE(held.holder, nullptr);
    EXPECT_TRUE(m.RemoveData(k));
    EXPECT_FALSE(m.RemoveData(k));
    // The data read before stays readable; the buffer itself reads nothing more.
    EXPECT_EQ(held.data[1023], uint8_t(item[1023]));
    const uint8_t* d;
    uint16_t n;
    EXPECT_FALSE(held.holder->ReadData(0, 10, d, n));
    EXPECT_TRUE(m.IsHotDataCached(k.Hash)); // the other hint's buffer
    EXPECT_TRUE(m.RemoveData(k.Hash));
    EXPECT_FALSE(m.IsHotDataCached(k.Hash));
}

// Lookups run side by side, so two savers may both miss a new key: the second must keep the
// first's buffer, or the pages saved into the one dropped are lost. Readers look on meanwhile.
TEST_F(GdpBuffers, SaversOfANewKeyShareOneBufferWhileReadersLookOn)
{
    constexpr uint32_t PAGES = 8;
    const std::string item = gdp_test::Item(PAGES * PAGE);
    const jxq::GdpKey k = gdp_test::KeyOf(item);
    std::latch start(2 * PAGES);
    std::vector<std::thread> threads;
    for(uint32_t i = 0; i < PAGES; i++)
    {
        threads.emplace_back(
            [&, i]
            {
                start.arrive_and_wait();
                m.SaveDataPage(k, PageOf(item, i));
            });
        threads.emplace_back(
            [&, i]
            {
                start.arrive_and_wait();
                const jxq::GdpPieceRecord r = Read(k, i * PAGE, 1024);
                // Before the page is saved it is missing; once there, it is the item's.
                if(r.total != UINT32_MAX)
                {
                    EXPECT_EQ(r.data[0], uint8_t(item[i * PAGE]));
                }
            });
    }
    for(std::thread& t : threads)
        t.join();
    for(uint32_t i = 0; i < PAGES; i++)
    {
        const jxq::GdpPieceRecord r = Read(k, i * PAGE + 5, 1);
        ASSERT_EQ(r.total, PAGES * PAGE) << "page " << i;
        EXPECT_EQ(r.data[0], uint8_t(item[i * PAGE + 5]));
    }
}

TEST_F(GdpBuffers, CollectionAtTheBudgetEveryTenSeconds)
{
    constexpr uint32_t MiB = 1 << 20;
    struct Case
    {
        const char* name;
        uint32_t sizes[3]; // used 5 s, 50 s and 20 s before the collection
        bool removed[3];
    } const cases[] = {
        {"below after the oldest goes", {100 * MiB, 100 * MiB, 60 * MiB}, {false, true, false}},
        {"exactly the budget", {100 * MiB, 100 * MiB, 56 * MiB}, {false, true, false}},
        {"a byte below", {100 * MiB, 100 * MiB, 56 * MiB - 1}, {false, false, false}},
    };
    for(const Case& c : cases)
    {
        fabric::ManualClock clock;
        jxq::GdpDataBufferManager m(clock);
        const uint32_t used_before[3] = {5000, 50000, 20000};
        jxq::GdpKey keys[3];
        for(int order : {1, 2, 0}) // oldest first
        {
            keys[order] = gdp_test::KeyNumbered(order + 1);
            clock.Set(60000 - used_before[order]);
            // A page that only announces the total: the budget counts whole items.
            m.SaveDataPage(keys[order], jxq::GdpDataPage::Make("HDR!x", 4, c.sizes[order], 0, 1));
        }
        clock.Set(60000 - 1);
        // The collection ran at creation; nothing happens before 10 s pass since the last one.
        m.GC();
        for(int i = 0; i < 3; i++)
        {
            std::shared_ptr<jxq::GdpDataBuffer> b;
            EXPECT_EQ(!m.FindData(keys[i], b, false), c.removed[i]) << c.name << " " << i;
        }
    }
    // Nothing is collected within 10 s of the last collection, even over the budget.
    fabric::ManualClock clock;
    jxq::GdpDataBufferManager fresh(clock);
    clock.Advance(9998);
    fresh.SaveDataPage(gdp_test::KeyNumbered(9), jxq::GdpDataPage::Make("HDR!x", 4, 0x8000000, 0, 1));
    clock.Advance(1);
    fresh.SaveDataPage(gdp_test::KeyNumbered(8), jxq::GdpDataPage::Make("HDR!x", 4, 0x8000000, 0, 1));
    fresh.GC();
    std::shared_ptr<jxq::GdpDataBuffer> b;
    EXPECT_TRUE(fresh.FindData(gdp_test::KeyNumbered(9), b, false));
    clock.Advance(1);
    fresh.GC();
    EXPECT_FALSE(fresh.FindData(gdp_test::KeyNumbered(9), b, false));
    EXPECT_TRUE(fresh.FindData(gdp_test::KeyNumbered(8), b, false));
}
} // namespace
