/*
 * Pins down what the hash maps and sets of fast_map.h promise their callers, from the key values
 * they reserve up to whole tables. The first tests fix the reserved pair, an empty and a deleted
 * key, for integers, byte arrays, texts and references. Later ones insert, look up, copy and
 * erase, then offer those same reserved keys to a table that already holds a normal entry and
 * expect it unchanged. Key ownership matters throughout: view and reference keys need their bytes
 * to outlive the map, and pointer maps leave their objects to someone else.
 */
#include "Nubo/core/ext/fast_map.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace
{
using Key32 = std::array<unsigned char, 32>;
struct Endpoint6 // an IPv4 address and port, six bytes
{
    unsigned char bytes[6];
    bool operator==(const Endpoint6&) const = default;
};

// Copies the object's memory as it lies, so it suits only types without padding, such as the byte
// arrays compared here.
template <typename K> std::vector<unsigned char> BytesOf(const K& k)
{
    auto* p = reinterpret_cast<const unsigned char*>(&k);
    return {p, p + sizeof(K)};
}
// Needs n of at least 1, because back() on an empty vector is undefined. Bytes(6, 0xFF, 0x7F)
// gives five 0xFF and then 0x7F.
std::vector<unsigned char> Bytes(size_t n, unsigned char body, unsigned char last)
{
    std::vector<unsigned char> v(n, body);
    v.back() = last;
    return v;
}
} // namespace

TEST(KeyTraits, CommonRuleIsTheLargestAndSmallestLittleEndianValue)
{
    EXPECT_EQ(ext::key_traits<int16_t>::empty_key(), 0x7FFF);
    EXPECT_EQ(ext::key_traits<int16_t>::deleted_key(), int16_t(0x8000));
    // Unsigned keys use the signed pattern too, so the reserved pair sits in the middle of their
    // range: 0x7FFFFFFF and 0x80000000 cannot serve as ordinary keys.
    EXPECT_EQ(ext::key_traits<unsigned int>::empty_key(), 0x7FFFFFFFu);
    EXPECT_EQ(ext::key_traits<unsigned int>::deleted_key(), 0x80000000u);
    EXPECT_EQ(ext::key_traits<unsigned long long>::empty_key(), 0x7FFFFFFFFFFFFFFFull);
    EXPECT_EQ(ext::key_traits<unsigned long long>::deleted_key(), 0x8000000000000000ull);
    EXPECT_EQ(BytesOf(ext::key_traits<Endpoint6>::empty_key()), Bytes(6, 0xFF, 0x7F));
    EXPECT_EQ(BytesOf(ext::key_traits<Endpoint6>::deleted_key()), Bytes(6, 0x00, 0x80));
    EXPECT_EQ(BytesOf(ext::key_traits<Key32>::empty_key()), Bytes(32, 0xFF, 0x7F));
    EXPECT_EQ(BytesOf(ext::key_traits<Key32>::deleted_key()), Bytes(32, 0x00, 0x80));
}

TEST(KeyTraits, TextsAndReferencesHaveTheirOwnPair)
{
    EXPECT_EQ(ext::key_traits<rt::String_Ref>::empty_key().GetLength(), 0u);
    // The length is passed explicitly because a C string would end at the first zero byte.
    EXPECT_EQ(ext::key_traits<rt::String>::deleted_key(), rt::String_Ref("\0\0\0\0", 4));
    EXPECT_EQ(ext::key_traits<rt::PodRef<Key32>>::empty_key()._p, nullptr);
    EXPECT_EQ(uintptr_t(ext::key_traits<rt::PodRef<Key32>>::deleted_key()._p), ~uintptr_t(0));
}

TEST(FastMap, FreshMapsAnswerAbsent)
{
    ext::fast_map<unsigned int, int> map;
    ext::fast_map_ptr<rt::String_Ref, int, rt::_details::hash_compare_str<>> ptrs;
    ext::fast_set<unsigned long long> set;
    int fallback = -1;
    EXPECT_FALSE(map.has(5));
    // Comparing addresses shows that a miss hands back the caller's own fallback object, not a
    // copy, so the fallback has to outlive the use of the result.
    EXPECT_EQ(&map.get(5, fallback), &fallback);
    EXPECT_EQ(ptrs.get("a"), nullptr);
    EXPECT_FALSE(set.has(5));
}

TEST(FastMap, InsertFindEraseCopy)
{
    ext::fast_map<unsigned int, rt::String> names;
    names[1] = "one";
    EXPECT_TRUE(names.insert({2, "two"}).second);
    // Inserting an existing key keeps the old value: the lookup below still finds "two".
    EXPECT_FALSE(names.insert({2, "deux"}).second);
    rt::String none;
    EXPECT_EQ(names.get(2, none), "two");
    auto copy = names;
    EXPECT_EQ(names.erase(1), 1u);
    EXPECT_FALSE(names.has(1));
    EXPECT_TRUE(copy.has(1));
    for(unsigned i = 10; i < 200; i++) // grows past the initial buckets
        names[i] = "n";
    // Key 2 plus the 190 keys from 10 to 199; key 1 was erased above.
    EXPECT_EQ(names.size(), 191u);
    EXPECT_EQ(names.get(2, none), "two");
}

TEST(FastMap, TextKeysOwnedOrViewed)
{
    ext::fast_map<rt::String, int, rt::_details::hash_compare_str<>> owned;
    {
        // This text is gone before the lookup below, so the map's key must own its bytes.
        std::string temporary = "webos";
        owned[rt::String(temporary)] = 1;
    }
    EXPECT_TRUE(owned.has(rt::String("webos")));

    // Declared before the map that views it, hence destroyed after it; changing the text while it
    // serves as a key would break the lookup.
    std::string stored = "fullnode";
    ext::fast_map<rt::String_Ref, int, rt::_details::hash_compare_str<>> viewed;
    viewed[stored] = 2;
    EXPECT_EQ(viewed.get("fullnode", 0), 2);
}

TEST(FastMap, PodRefKeysMatchEqualBytesAtOtherPlaces)
{
    Key32 stored{}, probe{};
    stored[0] = probe[0] = 7;
    ext::fast_map_ptr<rt::PodRef<Key32>, int> map;
    int object = 1;
    map[rt::PodRef<Key32>(stored)] = &object;
    EXPECT_EQ(map.get(rt::PodRef<Key32>(probe)), &object);
}

// A reserved key can arrive from a peer: it is never stored and leaves the table intact.
template <typename K, typename H = std::hash<K>>
void ExpectReservedKeyRefused(const K& reserved, const K& normal)
{
    ext::fast_map<K, int, H> map;
    map[normal] = 1;
    EXPECT_FALSE(map.insert({reserved, 2}).second);
    // The assignment compiles and runs but is not kept: the next access through [] reads 0 again,
    // not 3.
    map[reserved] = 3;
    EXPECT_EQ(map[reserved], 0);
    EXPECT_FALSE(map.has(reserved));
    EXPECT_EQ(map.get(reserved, -1), -1);
    EXPECT_EQ(map.count(reserved), 0u);
    EXPECT_EQ(map.erase(reserved), 0u);
    // Insertion of a range must refuse the key as well, which the size of 1 below confirms.
    std::pair<const K, int> batch[] = {{reserved, 4}};
    map.insert(std::begin(batch), std::end(batch));
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.get(normal, -1), 1);

    ext::fast_set<K, H> set;
    EXPECT_FALSE(set.insert(reserved).second);
    EXPECT_FALSE(set.has(reserved));
    EXPECT_EQ(set.size(), 0u);
}

TEST(FastMap, ReservedKeysAreRefused)
{
    const auto& traits32 = ext::key_traits<Key32>();
    Key32 normal{};
    for(const Key32& k : {traits32.empty_key(), traits32.deleted_key()})
        ExpectReservedKeyRefused<Key32, rt::_details::hash_compare_fix<Key32>>(k, normal);
    for(unsigned k : {0x7FFFFFFFu, 0x80000000u})
        ExpectReservedKeyRefused(k, 0u);
    ExpectReservedKeyRefused(rt::String_Ref(), rt::String_Ref("a"));
    // Three zero bytes make an ordinary key; the length alone tells them from the reserved four.
    ExpectReservedKeyRefused(rt::String_Ref("\0\0\0\0", 4), rt::String_Ref("\0\0\0", 3));
    ExpectReservedKeyRefused(rt::String(rt::String_Ref("\0\0\0\0", 4)), rt::String("a"));
    ExpectReservedKeyRefused(rt::PodRef<Key32>::AllOnes(), rt::PodRef<Key32>(normal));
}

TEST(FastMap, PointerMapLeavesItsObjectsAlive)
{
    auto object = std::make_unique<rt::String>("kept");
    {
        ext::fast_map_ptr<unsigned int, rt::String> map;
        map[1] = object.get();
        // One entry leaves by erase and the other with the map. Deleting the object on either path
        // would make the unique_ptr's own delete a second one.
        map.erase(1u);
        map[2] = object.get();
    }
    EXPECT_EQ(*object, "kept");
}
