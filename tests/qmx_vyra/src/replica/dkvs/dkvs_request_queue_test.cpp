/*
 * Checks a queue that serves direct requests and timed retries through one TakeNext call, with the
 * time passed in by the caller. Requests leave by rank and then by arrival, while a retry leaves
 * only once its due time has passed. After taking an entry the caller hands it to PlanRetry, which
 * sets the next due time from the entry's interval and stores an interval half as long again, up
 * to a cap.
 */
#include "qmx_vyra/src/replica/dkvs/dkvs_request_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using osn::DkvsRequestQueue;
using P = osn::ValueGdsRequestPriority;

osn::DkvsKey Key(uint8_t n)
{
    osn::DkvsKey k{};
    k.Bytes[0] = n;
    return k;
}

TEST(DkvsRequestQueue, RequestsLeaveSmallestRankFirstInOrderOfArrival)
{
    DkvsRequestQueue q;
    q.Enqueue(Key(1), P(9));
    q.Enqueue(Key(2), P(0));
    q.Enqueue(Key(3), P(9));
    q.Enqueue(Key(4), P(2));
    std::vector<uint8_t> order;
    DkvsRequestQueue::Next next;
    while(q.TakeNext(0, next))
    {
        order.push_back(next.key.Bytes[0]);
        EXPECT_EQ(next.interval, 60000u);
    }
    EXPECT_EQ(order, (std::vector<uint8_t>{2, 4, 1, 3}));
}

TEST(DkvsRequestQueue, RetriesComeDueAndTheirIntervalGrowsToThirtyDays)
{
    DkvsRequestQueue q;
    q.ScheduleRetry(Key(1), 5000);
    DkvsRequestQueue::Next next;
    EXPECT_FALSE(q.TakeNext(5000, next)) << "due only after its time";
    ASSERT_TRUE(q.TakeNext(5001, next));
    EXPECT_EQ(next.gossip_priority, 10);
    EXPECT_EQ(next.interval, 60000u);
    uint64_t now = 5001, expected = 60000;
    for(int i = 0; i < 40; i++)
    {
        q.PlanRetry(next, now);
        uint64_t due, interval;
        ASSERT_TRUE(q.GetRetry(Key(1), due, interval));
        EXPECT_EQ(due, now + expected);
        // 60000 becomes 90000, then 135000 and so on; forty rounds are enough to reach the cap,
        // which is checked after the loop.
        expected = std::min<uint64_t>(expected * 3 / 2, DkvsRequestQueue::LONGEST_INTERVAL_MS);
        EXPECT_EQ(interval, expected);
        now = due + 1;
        ASSERT_TRUE(q.TakeNext(now, next));
        EXPECT_EQ(next.interval, interval);
    }
    EXPECT_EQ(expected, DkvsRequestQueue::LONGEST_INTERVAL_MS);
}

TEST(DkvsRequestQueue, TwoRequestsForAKeyAreBothServedAndTheSmallerIntervalStays)
{
    DkvsRequestQueue q;
    q.ScheduleRetry(Key(1), 5000); // interval 60 s
    q.Enqueue(Key(1), P(2));
    q.Enqueue(Key(1), P(5));
    DkvsRequestQueue::Next next;
    int served = 0;
    while(q.TakeNext(0, next))
    {
        // Each plan would be due at 60000 with an interval of 90000, so the retry already there,
        // with 60000, stays.
        q.PlanRetry(next, 0);
        served++;
    }
    EXPECT_EQ(served, 2);
    uint64_t due, interval;
    ASSERT_TRUE(q.GetRetry(Key(1), due, interval));
    EXPECT_EQ(due, 5000u);
    EXPECT_EQ(interval, 60000u);
}

TEST(DkvsRequestQueue, AStaleRetryEndsTheRoundWithoutARequest)
{
    DkvsRequestQueue q;
    // A plan due at 60000, then a shorter one due at 70000: the first plan's entry stays behind.
    q.PlanRetry({Key(1), 85, 60000}, 0);
    // Stores an interval of 60000 against the first plan's 90000, so this plan replaces it.
    q.PlanRetry({Key(1), 85, 40000}, 30000);
    DkvsRequestQueue::Next next;
    EXPECT_FALSE(q.TakeNext(60001, next)) << "the stale entry ends the round";
    ASSERT_TRUE(q.TakeNext(70001, next));
    EXPECT_EQ(next.key, Key(1));
    EXPECT_EQ(next.interval, 60000u);
    EXPECT_FALSE(q.TakeNext(1000000, next));
}
} // namespace
