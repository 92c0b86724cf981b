/*
 * Checks four small helpers: a big-endian number whose stored bytes sort like its values, a swap
 * of whole records, the destruction of a range, and a hash map keyed by text. The tests share no
 * state. Encode serves the first one by exposing the stored bytes for comparison.
 */
#include "Nubo/core/rt/big_endian.h"
#include "Nubo/core/rt/hash_map.h"
#include "Nubo/core/rt/string.h"
#include "Nubo/core/rt/swap.h"
#include "Nubo/core/rt/xtor.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using Stored = std::array<uint8_t, 8>;

Stored Encode(long long v)
{
    rt::BigEndianNumber<long long, false> n;
    n.Set(v);
    Stored bytes;
    std::memcpy(bytes.data(), &n, 8);
    return bytes;
}
} // namespace

TEST(BigEndianNumber, StoredFormsSortLikeTheValues)
{
    // Encode copies exactly 8 bytes out of the object, so its size must not change.
    static_assert(sizeof(rt::BigEndianNumber<long long, false>) == 8);
    // The high byte comes first with the sign bit flipped: 0 starts with 0x80 and -1 with 0x7F, so
    // memcmp puts negatives first. Keep the rows ascending, as each is compared with the one
    // before.
    struct Case
    {
        long long value;
        Stored bytes;
    } cases[] = {
        {LLONG_MIN, {0, 0, 0, 0, 0, 0, 0, 0}},
        {-1, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0, {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {1, {0x80, 0, 0, 0, 0, 0, 0, 1}},
        {0x0102030405060708, {0x81, 2, 3, 4, 5, 6, 7, 8}},
        {LLONG_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for(size_t i = 0; i < std::size(cases); i++)
    {
        EXPECT_EQ(Encode(cases[i].value), cases[i].bytes) << cases[i].value;
        rt::BigEndianNumber<long long, false> n;
        n.Set(cases[i].value);
        EXPECT_EQ(n.Value(), cases[i].value);
        if(i)
        {
            EXPECT_LT(std::memcmp(Encode(cases[i - 1].value).data(), Encode(cases[i].value).data(), 8), 0);
        }
    }
}

TEST(Swap, ExchangesRecordsAsBytes)
{
    struct Node
    {
        uint8_t bytes[136];
    };
    // i and 255 - i differ at each index, so a byte left unswapped would show.
    Node a, b;
    for(int i = 0; i < 136; i++)
        a.bytes[i] = uint8_t(i), b.bytes[i] = uint8_t(255 - i);
    Node a0 = a, b0 = b;
    rt::Swap(a, b);
    EXPECT_EQ(std::memcmp(&a, &b0, sizeof(Node)), 0);
    EXPECT_EQ(std::memcmp(&b, &a0, sizeof(Node)), 0);
    // Swapping a record with itself must keep its bytes.
    rt::Swap(a, a);
    EXPECT_EQ(std::memcmp(&a, &b0, sizeof(Node)), 0);
}

TEST(Xtor, DestroysInAscendingOrder)
{
    // Static, because a local class cannot use the function's automatic variables.
    static std::vector<int> order;
    struct Item
    {
        int id;
        ~Item() { order.push_back(id); }
    };
    // Raw storage is not destroyed at scope end, so each recorded id comes from dtor alone.
    alignas(Item) unsigned char storage[3 * sizeof(Item)];
    Item* items = reinterpret_cast<Item*>(storage);
    for(int i = 0; i < 3; i++)
        new(&items[i]) Item{i + 1};
    // The end is exclusive, so equal pointers destroy nothing.
    rt::_details::_xtor<true, Item>::dtor(items, items);
    EXPECT_TRUE(order.empty());
    rt::_details::_xtor<true, Item>::dtor(items, items + 3);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(HashMap, KeysByTextEquality)
{
    // Makes "alpha" and "gamma" collide on 5, so only key equality can tell them apart.
    struct ByLength
    {
        size_t operator()(const rt::String& s) const { return s.GetLength(); }
    };
    rt::hash_map<rt::String, int, ByLength> map;
    map[rt::String("alpha")] = 1;
    map[rt::String("beta")] = 2;
    EXPECT_EQ(map.count(rt::String("alpha")), 1u);
    EXPECT_EQ(map.count(rt::String("gamma")), 0u); // same length as alpha, different bytes
    rt::hash_map<int, const char*> plain;
    plain[3] = "three";
    EXPECT_STREQ(plain[3], "three");
}
