/*
 * Checks that equal keys hash equally wherever their bytes lie: the text functors hash just the
 * characters, the fixed-size functor the whole object, and PodRef the value it points to. Several
 * expected hashes are written as constants, so a change of the hash function shows at once. The
 * last test looks keys up through hash_map.
 */
#include "Nubo/core/rt/hash_functors.h"
#include "Nubo/core/rt/hash_map.h"
#include "Nubo/core/rt/pod_ref.h"

#include <gtest/gtest.h>

namespace
{
#pragma pack(push, 1)
// Packed to 12 bytes; with 8-byte alignment there would be 4 bytes of padding at the end, and
// these would enter the hash.
struct Id12 // a 64-bit and a 32-bit word, like a browser's frame key
{
    uint64_t frame;
    uint32_t browser;
    bool operator==(const Id12&) const = default;
};
#pragma pack(pop)

using Key20 = std::array<unsigned char, 20>;
} // namespace

TEST(HashFunctors, TextsHashTheirCharactersOnly)
{
    constexpr uint64_t ABC = 0xce81dc4cbae1e68cull;
    EXPECT_EQ(rt::_details::hash_compare_str<rt::String_Ref>()("abc"), ABC);
    // The view ends after three characters, so the rest of the literal must not count.
    EXPECT_EQ(std::hash<rt::String_Ref>()(rt::String_Ref("abcdef", 3)), ABC);
    EXPECT_EQ(std::hash<rt::String>()(rt::String("abc")), ABC);
    EXPECT_EQ(std::hash<rt::String_Ref>()(rt::String_Ref()), 0xcbf29ce484222325ull);
}

TEST(HashFunctors, FixedKeysHashAllTheirBytes)
{
    Id12 id{};
    id.frame = 5, id.browser = 7;
    // FNV-1a over the words 5 and 7 (the second zero-extended).
    EXPECT_EQ((rt::_details::hash_compare_fix<Id12, 1>()(id)), 0x08219107b4dd0c05ull);
}

TEST(PodRef, EqualityComparesPointedBytesAndNeverReadsReservedPointers)
{
    Key20 a{}, same{}, other{};
    // The difference sits in the last of the 20 bytes, so a comparison that stops early would miss
    // it.
    other[19] = 1;
    using Ref = rt::PodRef<Key20>;
    Ref null, ones = Ref::AllOnes();
    struct Case
    {
        Ref x, y;
        bool equal;
    } cases[] = {
        {Ref(a), Ref(a), true}, {Ref(a), Ref(same), true}, {Ref(a), Ref(other), false}, {null, null, true},
        {ones, ones, true},     {null, ones, false},       {null, Ref(a), false},       {ones, Ref(a), false},
    };
    for(const Case& c : cases)
    {
        EXPECT_EQ(c.x == c.y, c.equal);
        EXPECT_EQ(c.y == c.x, c.equal);
    }
}

TEST(PodRef, HashesThePointedValueNotThePointer)
{
    Key20 a{}, same{};
    a[3] = same[3] = 9;
    std::hash<rt::PodRef<Key20>> h;
    EXPECT_EQ(h(rt::PodRef<Key20>(a)), 0xd9793a0c6f0f2fb7ull); // the words 0x09000000, 0, 0
    EXPECT_EQ(h(rt::PodRef<Key20>(a)), h(rt::PodRef<Key20>(same)));
    EXPECT_EQ(h(rt::PodRef<Key20>()), 0u); // reserved pointers are not read
    EXPECT_EQ(h(rt::PodRef<Key20>::AllOnes()), 0u);
}

TEST(HashMap, TextViewKeysFindEqualTextsElsewhere)
{
    rt::hash_map<rt::String_Ref, int> map;
    map["/episode"] = 1;
    map["/"] = 2;
    // The probe has its own storage, so a match shows that the lookup goes by characters and not
    // by address.
    std::string probe = "/episode";
    EXPECT_EQ(map.at(rt::String_Ref(probe)), 1);
    EXPECT_EQ(map.count("/episod"), 0u);

    rt::hash_map<Id12, int, rt::_details::hash_compare_fix<Id12, 1>> frames;
    frames[Id12{1, 2}] = 3;
    EXPECT_EQ(frames.count(Id12{1, 2}), 1u);
    EXPECT_EQ(frames.count(Id12{2, 1}), 0u);
}
