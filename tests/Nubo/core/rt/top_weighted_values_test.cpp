/*
 * Exercises a fixed-size table that keeps the values of greatest accumulated weight, heaviest
 * first. Sample adds to a value already held and moves it up past lighter ones, or tries to place
 * a new one. Most checks compare the whole table, so the order and the unused entries count as
 * much as the answer.
 */
#include "Nubo/core/rt/top_weighted_values.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Unused entries are copied too and read as {0, 0}, which is why short tables below end in zeros.
template <typename T, int N, typename W>
std::vector<std::pair<T, W>> Table(const rt::TopWeightedValues<T, N, W>& t)
{
    std::vector<std::pair<T, W>> out;
    for(const auto& e : t.entries)
        out.push_back({e.Val, e.Wei});
    return out;
}

using Votes = rt::TopWeightedValues<unsigned int, 3, int>;
using VoteTable = std::vector<std::pair<unsigned int, int>>;

// Samples (value, weight) in order and answers the last result.
int SampleAll(Votes& t, std::initializer_list<std::pair<unsigned, int>> samples)
{
    // Stays -1 without samples, unlike the 0, 1 and 2 the cases expect.
    int r = -1;
    for(auto [v, w] : samples)
        r = t.Sample(v, w);
    return r;
}
} // namespace

TEST(TopWeightedValues, RepeatedSamplesOfOneValueStayOnTop)
{
    Votes t;
    for(int k = 1; k <= 5; k++)
        EXPECT_EQ(t.Sample(42, 3), 2);
    EXPECT_EQ(t.entries[0].Val, 42u);
    EXPECT_EQ(t.entries[0].Count, 5u);
    EXPECT_EQ(t.entries[0].Wei, 15);
    EXPECT_EQ(t.GetSize(), 1);
}

TEST(TopWeightedValues, SamplesRiseAndReplace)
{
    // An answer of 2 means on top, 1 held further down, and 0 a new value that met a full table,
    // even when it got in: weight 6 goes first and still answers 0. In the second case 3 enters
    // last with 1, then 1 + 9 = 10 lifts it past 5 and 4.
    struct Case
    {
        const char* what;
        std::initializer_list<std::pair<unsigned, int>> samples;
        int last_answer;
        VoteTable table;
    } cases[] = {
        {"lighter value is held below", {{1, 5}, {2, 1}}, 1, {{1, 5}, {2, 1}, {0, 0}}},
        {"value rises past lighter ones", {{1, 5}, {2, 4}, {3, 1}, {3, 9}}, 2, {{3, 10}, {1, 5}, {2, 4}}},
        {"equal weight keeps the earlier in front", {{1, 2}, {2, 1}, {2, 1}}, 1, {{1, 2}, {2, 2}, {0, 0}}},
        {"full table, equal to the lightest: no change",
         {{1, 5}, {2, 4}, {3, 3}, {9, 3}},
         0,
         {{1, 5}, {2, 4}, {3, 3}}},
        {"full table, heavier than all: first, last dropped",
         {{1, 5}, {2, 4}, {3, 3}, {9, 6}},
         0,
         {{9, 6}, {1, 5}, {2, 4}}},
        {"full table, placed before lighter ones",
         {{1, 10}, {2, 5}, {3, 3}, {9, 4}},
         0,
         {{1, 10}, {2, 5}, {9, 4}}},
    };
    for(const Case& c : cases)
    {
        Votes t;
        EXPECT_EQ(SampleAll(t, c.samples), c.last_answer) << c.what;
        EXPECT_EQ(Table(t), c.table) << c.what;
    }
}

TEST(TopWeightedValues, CountersAreHalvedBeforeTheyOverflow)
{
    Votes t;
    SampleAll(t, {{1, 10}, {2, -3}});
    // Puts the count at its limit, so the next sample passes it. Both entries are then halved: 10
    // + 2 = 12 becomes 6.
    t.entries[0].Count = 0xDFFFFFF9;
    EXPECT_EQ(t.Sample(1, 2), 2);
    EXPECT_EQ(t.entries[0].Count, 1879048189u); // 3,758,096,378 halved
    EXPECT_EQ(t.entries[0].Wei, 6);
    EXPECT_EQ(t.entries[1].Wei, -1); // rounded toward zero

    Votes heavy;
    heavy.Sample(1, 0x6FFFFFF9);
    EXPECT_EQ(heavy.entries[0].Wei, 0x6FFFFFF9); // at the limit: kept
    heavy.Sample(1, 1);
    EXPECT_EQ(heavy.entries[0].Wei, 0x6FFFFFFA / 2);
    // Two samples, halved along with the weight.
    EXPECT_EQ(heavy.entries[0].Count, 1u);

    rt::TopWeightedValues<unsigned int, 2, double> cities;
    cities.Sample(7, 1.6e308);
    EXPECT_DOUBLE_EQ(cities.entries[0].Wei, 0.8e308);
}

TEST(TopWeightedValues, FindValue)
{
    rt::TopWeightedValues<unsigned short, 5, int> t;
    // Unused entries hold 0 as their value, so the search must not match them.
    EXPECT_EQ(t.FindValue(0), -1);
    // The weights fall from 40 to 10, so the values stay in the order they were added.
    for(unsigned short v : {10, 20, 30, 40})
        t.Sample(v, 50 - v);
    EXPECT_EQ(t.FindValue(40), 3);
    EXPECT_EQ(t.FindValue(50), -1);
}
