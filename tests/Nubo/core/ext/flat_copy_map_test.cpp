/*
 * Checks flat_copy_map against a std::map that undergoes the same changes, with a hash poor enough
 * to force collisions. ExpectSame compares size, contents by iteration and lookups by key, so a
 * fault in one way of reading shows up against the others. The tests then concentrate on copying:
 * a copy must keep the layout, erased slots included, and afterwards change independently of its
 * source. Moves, erasure during a walk and reserved keys complete the set.
 */
#include "Nubo/core/ext/flat_copy_map.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <vector>

namespace
{
using Key32 = std::array<unsigned char, 32>;

// Four hash values for every key: long probe chains, and tombstones inside them.
struct Crowded
{
    // Keys 0 to 299 fall into four groups of 75; key 7 and key 11, for example, both hash to 3.
    size_t operator()(unsigned int key) const { return key % 4; }
};
using Map = ext::flat_copy_map<unsigned int, int, Crowded>;

// A key met twice in the walk fails at the emplace, where a plain assignment into the ordered map
// would hide it.
std::map<unsigned int, int> Contents(const Map& map)
{
    std::map<unsigned int, int> out;
    for(const auto& [key, value] : map)
        EXPECT_TRUE(out.emplace(key, value).second) << "listed twice: " << key;
    return out;
}

// Absent keys are asked for as well as present ones. The fallback -1 marks a miss clearly because
// the tests store no negative values.
void ExpectSame(const Map& map, const std::map<unsigned int, int>& model)
{
    EXPECT_EQ(map.size(), model.size());
    EXPECT_EQ(Contents(map), model);
    for(unsigned int key = 0; key < 300; key++)
    {
        auto it = model.find(key);
        int fallback = -1;
        EXPECT_EQ(map.get(key, fallback), it == model.end() ? -1 : it->second) << key;
    }
}

std::vector<unsigned int> Order(const Map& map)
{
    std::vector<unsigned int> keys;
    for(const auto& entry : map)
        keys.push_back(entry.first);
    return keys;
}
} // namespace

// Random insertions, replacements and erasures against an ordered map, copying now and then: the
// copy answers as the original did, and the two then change apart.
TEST(FlatCopyMap, MatchesAnOrderedMapThroughChangesAndCopies)
{
    // The fixed seed repeats the same sequence of operations on each run, so a failure can be
    // reproduced.
    std::mt19937 random(7);
    Map map;
    std::map<unsigned int, int> model;
    for(int round = 0; round < 4000; round++)
    {
        unsigned int key = random() % 300;
        switch(random() % 3)
        {
        case 0: map[key] = round, model[key] = round; break;
        case 1: EXPECT_EQ(map.insert({key, round}).second, model.emplace(key, round).second); break;
        default: EXPECT_EQ(map.erase(key), model.erase(key)); break;
        }
        // True at rounds 499, 999 and so on up to 3999, which makes eight copies at different
        // stages of wear.
        if(round % 500 == 499)
        {
            Map copy(map);
            ExpectSame(copy, model);
            EXPECT_EQ(copy.bucket_count(), map.bucket_count());
            EXPECT_EQ(Order(copy), Order(map)); // the same layout
            std::map<unsigned int, int> copy_model = model;
            // Key 1000 lies outside the random range of 0 to 299, so this is an insertion of
            // something new; the erasure after it needs a model that is not empty.
            copy[1000] = 1, copy_model[1000] = 1;
            copy.erase(model.begin()->first), copy_model.erase(model.begin()->first);
            ExpectSame(copy, copy_model);
            ExpectSame(map, model);
        }
    }
    ExpectSame(map, model);
}

TEST(FlatCopyMap, CopyOfErasedEntriesStillFindsWhatLiesBehindThem)
{
    Map map;
    for(unsigned int key = 0; key < 40; key++) // ten to each hash value, one chain each
        map[key] = int(key);
    // Leaves 36 to 39, the last key inserted for each hash value. A lookup that stopped at an
    // erased slot could miss them.
    for(unsigned int key = 0; key < 36; key++)
        map.erase(key);
    Map copy;
    copy = map;
    for(unsigned int key = 36; key < 40; key++)
        EXPECT_EQ(copy.find(key)->second, int(key));
    EXPECT_FALSE(copy.has(3));
    copy[3] = 30; // into a tombstone of the copy only
    // The four survivors and the key just added.
    EXPECT_EQ(copy.size(), 5u);
    EXPECT_FALSE(map.has(3));
    EXPECT_EQ(map.size(), 4u);
}

TEST(FlatCopyMap, AssignmentsAndMovesKeepContents)
{
    Map map;
    for(unsigned int key = 0; key < 100; key++)
        map[key] = int(key) * 2;
    std::map<unsigned int, int> model = Contents(map);
    // The alias makes the next line a self-assignment, which must not clear the map before reading
    // from it.
    Map& same = map;
    map = same;
    ExpectSame(map, model);
    Map moved(std::move(map));
    ExpectSame(moved, model);
    Map target;
    // The model has 10 under key 5, so a leftover of this older entry would be noticed after the
    // assignment.
    target[5] = 5;
    target = moved;
    ExpectSame(target, model);
    Map empty, copy_of_empty(empty);
    EXPECT_TRUE(copy_of_empty.empty());
    EXPECT_EQ(copy_of_empty.begin(), copy_of_empty.end());
    target = empty;
    EXPECT_TRUE(target.empty());
    // A map emptied by assignment must still accept entries.
    target[1] = 1;
    EXPECT_EQ(target.size(), 1u);
}

TEST(FlatCopyMap, ChangesThroughIteratorsDuringAWalk)
{
    Map map;
    for(unsigned int key = 0; key < 50; key++)
        map[key] = 1;
    for(auto& [key, value] : map)
        value = int(key);
    // The walk goes on from the erased position, so erase has to leave the iterator fit for ++ and
    // must not move the remaining entries.
    for(auto it = map.begin(); it != map.end(); ++it)
        if(it->first % 2)
            map.erase(it);
    EXPECT_EQ(map.size(), 25u);
    for(unsigned int key = 0; key < 50; key++)
        EXPECT_EQ(map.has(key), key % 2 == 0) << key;
    EXPECT_EQ(map.find(10)->second, 10);
}

TEST(FlatCopyMap, ReservedKeysAreNeverStored)
{
    ext::flat_copy_map_ptr<Key32, int, rt::_details::hash_compare_fix<Key32>> map;
    int value = 1;
    const Key32& empty = ext::key_traits<Key32>::empty_key();
    const Key32& deleted = ext::key_traits<Key32>::deleted_key();
    map[empty] = &value;
    EXPECT_FALSE(map.insert({deleted, &value}).second);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.get(empty), nullptr);
    EXPECT_EQ(map.erase(deleted), 0u);
    Key32 key{};
    map[key] = &value;
    EXPECT_EQ(map.get(key), &value);
    // Asked again now that the table holds an entry: the reserved key must still count as absent.
    EXPECT_EQ(map.get(empty), nullptr);
    EXPECT_EQ(map.size(), 1u);
}
