#include "qmx_net/src/mlt/mlt_handle_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using Table = jxq::MLT_HandleTable<std::shared_ptr<int>>;

std::vector<int> ValuesOf(const Table& table)
{
    std::vector<int> values;
    for(const auto& value : table.Values())
        values.push_back(*value);
    return values;
}

// Handles with gaps, as closed tunnels leave them; removing from the front, the middle and the end
// keeps every other handle on its own value and the walk in handle order.
TEST(MltHandleTable, RemovalsKeepEachHandleOnItsValueAndTheWalkInOrder)
{
    Table table;
    const std::vector<uint32_t> handles = {0, 1, 3, 4, 7, 8, 20};
    for(uint32_t h : handles)
        table.Add(h, std::make_shared<int>(int(h) * 10));
    for(uint32_t removed : {3u, 0u, 20u})
    {
        std::shared_ptr<int> value = table.Remove(removed);
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, int(removed) * 10);
        EXPECT_EQ(table.Find(removed), nullptr);
        EXPECT_FALSE(table.Remove(removed));
    }
    for(uint32_t h : {1u, 4u, 7u, 8u})
    {
        ASSERT_NE(table.Find(h), nullptr) << h;
        EXPECT_EQ(**table.Find(h), int(h) * 10);
    }
    for(uint32_t absent : {2u, 5u, 9u, 21u, 0xFFFFFFFFu})
        EXPECT_EQ(table.Find(absent), nullptr) << absent;
    EXPECT_EQ(ValuesOf(table), (std::vector<int>{10, 40, 70, 80}));
    table.Add(21, std::make_shared<int>(210));
    EXPECT_EQ(**table.Find(21), 210);
    EXPECT_EQ(ValuesOf(table), (std::vector<int>{10, 40, 70, 80, 210}));
}

// Enough handles to grow the index several times, some a power of two apart so that a hash of
// their low bits would pile them on one slot; after removing every third, each is still found.
TEST(MltHandleTable, ManyHandlesStayFoundThroughGrowthAndRemovals)
{
    Table table;
    std::vector<uint32_t> handles;
    for(uint32_t n = 0; n < 600; n++)
        handles.push_back(n < 300 ? n : 300 + (n - 300) * 1024);
    for(uint32_t h : handles)
        table.Add(h, std::make_shared<int>(int(h)));
    for(size_t i = 0; i < handles.size(); i += 3)
        ASSERT_TRUE(table.Remove(handles[i]));
    for(size_t i = 0; i < handles.size(); i++)
    {
        const std::shared_ptr<int>* found = table.Find(handles[i]);
        if(i % 3 == 0)
            EXPECT_EQ(found, nullptr) << handles[i];
        else
        {
            ASSERT_NE(found, nullptr) << handles[i];
            EXPECT_EQ(**found, int(handles[i]));
        }
    }
    EXPECT_EQ(table.Values().size(), 400u);
}

TEST(MltHandleTable, AnEmptyTableFindsNothing)
{
    Table table;
    EXPECT_EQ(table.Find(0), nullptr);
    EXPECT_FALSE(table.Remove(0));
    EXPECT_TRUE(table.Values().empty());
}
} // namespace
