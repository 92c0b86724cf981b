// The sharded copy-on-write map under the contact book's snapshots: copies share shards until one
// of them changes, and a change never shows through another copy.
#include "qmx_vyra/src/base/contact_shard_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace
{
using Map = osn::ShardedCopyMap<int, int>;

std::map<int, int*> Contents(const Map& map)
{
    std::map<int, int*> out;
    for(const auto& [key, value] : map)
        EXPECT_TRUE(out.emplace(key, value).second) << "visited twice: " << key;
    return out;
}

TEST(ShardedCopyMap, CopiesChangedApartKeepTheirOwnContents)
{
    int values[4];
    Map first;
    for(int k = 1; k <= 1000; k++)
        first[k] = &values[k % 4];
    Map second(first);
    Map third;
    third = second;

    second[5] = &values[3];    // replaced in a shared shard
    second.erase(6);           // erased from one
    second[5000] = &values[0]; // added
    third.erase(12345);        // absent: nothing changes, nothing is copied

    EXPECT_EQ(first.get(5), &values[1]);
    EXPECT_TRUE(first.has(6));
    EXPECT_FALSE(first.has(5000));
    EXPECT_EQ(first.size(), 1000u);
    EXPECT_EQ(Contents(first).size(), 1000u);

    EXPECT_EQ(second.get(5), &values[3]);
    EXPECT_FALSE(second.has(6));
    EXPECT_EQ(second.get(6), nullptr);
    EXPECT_EQ(second.get(5000), &values[0]);
    EXPECT_EQ(second.size(), 1000u);
    EXPECT_EQ(Contents(second).size(), 1000u);

    EXPECT_EQ(Contents(third), Contents(first));
    EXPECT_EQ(third.size(), 1000u);
}

// Random changes to a copy chain against std::map: every generation keeps what it had.
TEST(ShardedCopyMap, AgreesWithAnOrderedMapOverGenerationsOfChanges)
{
    std::mt19937 random(7);
    int value;
    std::vector<Map> generations(1);
    std::vector<std::map<int, int*>> expected(1);
    for(int g = 1; g < 30; g++)
    {
        generations.push_back(generations.back());
        expected.push_back(expected.back());
        for(int change = 0; change < 200; change++)
        {
            int key = int(random() % 3000) + 1;
            if(random() % 3 == 0)
            {
                EXPECT_EQ(generations.back().erase(key), expected.back().erase(key));
            }
            else
            {
                int* v = &value + (random() % 2);
                generations.back()[key] = v;
                expected.back()[key] = v;
            }
        }
    }
    for(size_t g = 0; g < generations.size(); g++)
    {
        EXPECT_EQ(generations[g].size(), expected[g].size()) << g;
        EXPECT_EQ(Contents(generations[g]), expected[g]) << g;
    }
}

TEST(ShardedCopyMap, ReservedKeysAreNeverStoredAndEmptyMapsIterateToNothing)
{
    Map map;
    EXPECT_TRUE(map.begin() == map.end());
    int value;
    map[ext::key_traits<int>::empty_key()] = &value;
    map[ext::key_traits<int>::deleted_key()] = &value;
    EXPECT_EQ(map.size(), 0u);
    EXPECT_TRUE(map.begin() == map.end());
    map[3] = &value;
    map.erase(3);
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(map.begin() == map.end()); // a shard left with no entry is stepped over
}
} // namespace
