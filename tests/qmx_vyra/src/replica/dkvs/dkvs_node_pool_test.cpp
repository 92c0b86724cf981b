// The tree's pool: elements that never move and come zeroed, and a pool that says no once its
// blocks (or the 16-bit count of them) are used up.
#include "qmx_vyra/src/replica/dkvs/dkvs_node_pool.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace
{
TEST(DkvsNodePool, ElementsStayPutAndComeZeroed)
{
    osn::DkvsNodePool<std::array<void*, 4>, 8, 3> pool;
    std::vector<std::array<void*, 4>*> given;
    for(int i = 0; i < 20; i++)
    {
        std::array<void*, 4>* p = nullptr;
        ASSERT_TRUE(pool.Alloc(&p)) << i;
        for(void* v : *p)
            EXPECT_EQ(v, nullptr);
        (*p)[0] = p; // each remembers itself
        given.push_back(p);
    }
    for(auto* p : given)
        EXPECT_EQ((*p)[0], p) << "an element moved or was handed out twice";
    EXPECT_EQ(pool.GetMemoryInUse(), 20 * sizeof(std::array<void*, 4>));
}

TEST(DkvsNodePool, NoMoreThanItsBlocks)
{
    osn::DkvsNodePool<int, 2, 3> pool;
    int* p = nullptr;
    EXPECT_TRUE(pool.HasRoom(6));
    EXPECT_FALSE(pool.HasRoom(7));
    for(int i = 0; i < 5; i++)
        ASSERT_TRUE(pool.Alloc(&p));
    EXPECT_TRUE(pool.HasRoom(1));
    EXPECT_FALSE(pool.HasRoom(2));
    ASSERT_TRUE(pool.Alloc(&p));
    EXPECT_FALSE(pool.Alloc(&p));
    pool.Reset();
    EXPECT_EQ(pool.GetMemoryInUse(), 0u);
    EXPECT_TRUE(pool.Alloc(&p));

    // More blocks than a signed 16-bit index counts: 32768 blocks at most.
    osn::DkvsNodePool<char, 65536, 1> wide;
    EXPECT_TRUE(wide.HasRoom(32768));
    EXPECT_FALSE(wide.HasRoom(32769));
}
} // namespace
