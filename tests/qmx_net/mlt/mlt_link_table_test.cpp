#include "qmx_net/src/mlt/mlt_link_table.h"

#include "qmx_net/src/mlt/mlt_link.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using jxq::MLT_Link;
using jxq::MLT_LinkTable;
using jxq::NetworkAddress;

NetworkAddress Key(uint32_t n) { return NetworkAddress(jxq::IPv4{htonl(0x0A000000u + n), htons(7000)}); }

MLT_LinkTable::LinkPtr LinkOf(uint32_t id)
{
    NetworkAddress destination = Key(id);
    return std::make_shared<MLT_Link>(destination, nullptr, nullptr, id);
}

std::vector<uint32_t> IdsOf(const MLT_LinkTable& table)
{
    std::vector<uint32_t> ids;
    for(size_t i = 0; i < table.Size(); i++)
        ids.push_back(table.At(i)->GetLinkId());
    return ids;
}

// More links than sit inline, so erasing moves links between the inline slots and the rest: every
// id and address keeps finding its own link, and the walk stays in id order.
TEST(MltLinkTable, ErasingAcrossTheInlineSlotsKeepsEachLinkFoundAndTheWalkInOrder)
{
    MLT_LinkTable table;
    const uint32_t count = MLT_LinkTable::INLINE_LINKS + 3;
    for(uint32_t id = 0; id < count; id++)
        table.Add(id * 2, Key(id * 2), LinkOf(id * 2));
    for(uint32_t erased : {2u, 0u, (count - 1) * 2, 6u})
    {
        table.Erase(erased);
        EXPECT_EQ(table.FindById(erased), nullptr) << erased;
        EXPECT_EQ(table.FindByAddress(Key(erased)), nullptr) << erased;
    }
    std::vector<uint32_t> left = IdsOf(table);
    EXPECT_EQ(left, (std::vector<uint32_t>{4, 8, 10}));
    for(uint32_t id : left)
    {
        ASSERT_NE(table.FindById(id), nullptr) << id;
        EXPECT_EQ((*table.FindById(id))->GetLinkId(), id);
        ASSERT_NE(table.FindByAddress(Key(id)), nullptr) << id;
        EXPECT_EQ((*table.FindByAddress(Key(id)))->GetLinkId(), id);
    }
    for(uint32_t absent : {1u, 3u, 11u, 99u})
        EXPECT_EQ(table.FindById(absent), nullptr) << absent;
    table.Add(20, Key(20), LinkOf(20));
    EXPECT_EQ(IdsOf(table), (std::vector<uint32_t>{4, 8, 10, 20}));
    table.Clear();
    EXPECT_EQ(table.Size(), 0u);
    EXPECT_EQ(table.FindById(4), nullptr);
}

// A link taken off its address stays under its id until erased, while a new link takes the address.
TEST(MltLinkTable, ALinkTakenOffItsAddressKeepsItsIdAndLeavesTheAddressToANewLink)
{
    MLT_LinkTable table;
    table.Add(0, Key(5), LinkOf(0));
    table.Add(1, Key(6), LinkOf(1));
    table.TakeOffAddress(0);
    EXPECT_EQ(table.FindByAddress(Key(5)), nullptr);
    ASSERT_NE(table.FindById(0), nullptr);
    EXPECT_EQ(table.AddressedCount(), 1u);

    table.Add(2, Key(5), LinkOf(2));
    ASSERT_NE(table.FindByAddress(Key(5)), nullptr);
    EXPECT_EQ((*table.FindByAddress(Key(5)))->GetLinkId(), 2u);
    EXPECT_EQ(table.AddressedCount(), 2u);
    EXPECT_EQ(table.Size(), 3u);
    table.Erase(0);
    EXPECT_EQ(IdsOf(table), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ((*table.FindByAddress(Key(5)))->GetLinkId(), 2u);
    table.TakeOffAddress(99); // no such id: nothing changes
    EXPECT_EQ(table.AddressedCount(), 2u);
}
} // namespace
