/*
 * Checks the 48-hour window of hourly message counts: a time in milliseconds picks its hour, the
 * busiest hour sets how many messages make an hour complete, and a sync from the cloud completes
 * an hour whatever its count. Reset fixes the window and clears counts and marks, so it comes
 * before everything else. MarkCompleteByCounts judges the counts held at that moment, so it
 * follows the last Count.
 */
#include "qmx_net/src/mrc/mrc_swarm_hours.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using jxq::MrcSwarmHours;
constexpr int64_t H = MrcSwarmHours::HOUR_MS;
// Half past the hour 500000: the window starts at hour 499952.
constexpr int64_t NOW = 500000 * H + H / 2;

// Puts counts[i] messages into hour i, one second apart, so up to 3600 of them stay inside it.
// Hours past the end of counts stay at zero.
MrcSwarmHours Counted(const std::vector<uint32_t>& counts)
{
    MrcSwarmHours hours;
    hours.Reset(NOW);
    for(uint32_t i = 0; i < counts.size(); i++)
        for(uint32_t n = 0; n < counts[i]; n++)
            hours.Count((hours.GetStartHour() + i) * H + n * 1000);
    hours.MarkCompleteByCounts();
    return hours;
}

TEST(MrcSwarmHours, MessagesCountInTheHourOfTheirTimeWithinTheWindowOnly)
{
    MrcSwarmHours hours;
    hours.Reset(NOW);
    ASSERT_EQ(hours.GetStartHour(), 500000 - 48);
    const int64_t start = hours.GetStartHour() * H;
    // Hour 0 takes start and start + H - 1, hour 1 takes start + H, and hour 47 its own last
    // millisecond. The other three times fall outside.
    for(int64_t t : {start - 1, start, start + H - 1, start + H, start + 47 * H + H - 1, start + 48 * H, NOW})
        hours.Count(t);
    EXPECT_EQ(hours.GetCount(0), 2u);
    EXPECT_EQ(hours.GetCount(1), 1u);
    EXPECT_EQ(hours.GetCount(47), 1u);
    EXPECT_EQ(hours.GetCount(48), 0u); // the hour in progress is outside
    hours.Reset(NOW);
    EXPECT_EQ(hours.GetCount(0), 0u);
}

TEST(MrcSwarmHours, HoursHoldingMoreThanAThirdOfTheBusiestAreComplete)
{
    struct Case
    {
        std::vector<uint32_t> counts;
        std::vector<bool> complete;
    };
    // The threshold is a third of the busiest count, at least 1, and must be exceeded: with 30 it
    // is 10, so 10 fails and 11 passes.
    const Case cases[] = {
        {{0, 9, 3, 4}, {false, true, false, true}}, // threshold 3
        {{2, 1, 2, 0}, {true, false, true, false}}, // busiest below 3: threshold 1
        {{1, 1, 0, 1}, {false, false, false, false}},
        {{0, 0, 0, 0}, {false, false, false, false}}, // nothing held: nothing complete
        {{30, 10, 11, 0}, {true, false, true, false}},
    };
    for(const Case& c : cases)
    {
        const MrcSwarmHours hours = Counted(c.counts);
        for(uint32_t i = 0; i < c.complete.size(); i++)
            EXPECT_EQ(hours.IsComplete(i), c.complete[i])
                << testing::PrintToString(c.counts) << " hour " << i;
        for(uint32_t i = uint32_t(c.complete.size()); i < MrcSwarmHours::HOURS; i++)
            EXPECT_FALSE(hours.IsComplete(i));
    }
    EXPECT_FALSE(Counted({9}).IsComplete(MrcSwarmHours::HOURS));
}
TEST(MrcSwarmHours, AnHourFromTheCloudIsCompleteAndRememberedWithinTheWindowOnly)
{
    MrcSwarmHours hours = Counted({});
    const int64_t first_second = hours.GetStartHour() * (H / 1000);
    struct Case
    {
        int64_t second;
        bool inside;
        uint32_t index;
    };
    const Case cases[] = {
        {first_second, true, 0},
        {first_second + 3599, true, 0},
        {first_second + 47 * 3600 + 10, true, 47},
        {first_second - 1, false, 0},
        {first_second + 48 * 3600, false, 48},
    };
    for(const Case& c : cases)
    {
        // A fresh copy for each case, so that no mark carries over to the next.
        MrcSwarmHours h = hours;
        EXPECT_EQ(h.MarkSyncedFromCloud(c.second), c.inside) << c.second;
        EXPECT_EQ(h.IsSyncedFromCloud(c.index), c.inside) << c.second;
        EXPECT_EQ(h.IsComplete(c.index), c.inside) << c.second;
    }
    hours.MarkSyncedFromCloud(first_second);
    hours.Reset(NOW);
    EXPECT_FALSE(hours.IsSyncedFromCloud(0));
}
} // namespace
