#include "Nubo/core/ext/async_data_queue.h"

#include "Nubo/core/os/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <vector>

TEST(AsyncDataQueue, OneProducersItemsComeOutInOrderAndAreCounted)
{
    ext::AsyncDataQueue<int> q;
    int item = 0;
    EXPECT_FALSE(q.try_dequeue(item));
    for(int i = 1; i <= 100; i++)
        EXPECT_TRUE(q.Push(i));
    EXPECT_EQ(q.GetSize(), 100u);
    for(int i = 1; i <= 100; i++)
    {
        ASSERT_TRUE(q.try_dequeue(item));
        EXPECT_EQ(item, i);
    }
    EXPECT_EQ(q.GetSize(), 0u);
    EXPECT_FALSE(q.try_dequeue(item));
}

TEST(AsyncDataQueueInfinite, TimedWaitTimesOutOrTakesAnItemPushedMeanwhile)
{
    ext::AsyncDataQueueInfinite<std::shared_ptr<int>, 64> q;
    std::shared_ptr<int> item;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(q.wait_dequeue_timed(item, 20000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));

    os::Thread producer;
    producer.Create([&q] { q.Push(std::make_shared<int>(5)); });
    ASSERT_TRUE(q.wait_dequeue_timed(item, 10000000));
    EXPECT_EQ(*item, 5);
    EXPECT_EQ(q.GetSize(), 0u);
    EXPECT_TRUE(producer.WaitForEnding());
}

TEST(AsyncDataQueueInfinite, ManyProducersAndTakersLoseAndRepeatNothing)
{
    constexpr int PRODUCERS = 4, TAKERS = 3, EACH = 5000;
    ext::AsyncDataQueueInfinite<int> q;
    std::vector<std::atomic<int>> seen(PRODUCERS * EACH);
    std::atomic<int> taken{0};
    os::Thread producers[PRODUCERS], takers[TAKERS];
    // The queue keys its per-producer blocks by thread; producers stay until all have pushed, so
    // that no producer inherits the identity of one that ended (which ThreadSanitizer cannot see
    // as ordered).
    os::Thread::Fence all_pushed(PRODUCERS);
    for(int p = 0; p < PRODUCERS; p++)
        producers[p].Create(
            [&q, &all_pushed, p]
            {
                for(int i = 0; i < EACH; i++)
                    q.Push(p * EACH + i);
                all_pushed.Join();
            });
    for(os::Thread& t : takers)
        t.Create(
            [&]
            {
                int item;
                while(taken < PRODUCERS * EACH)
                    if(q.wait_dequeue_timed(item, 1000))
                        seen[item]++, taken++;
            });
    for(os::Thread& t : producers)
        EXPECT_TRUE(t.WaitForEnding());
    for(os::Thread& t : takers)
        EXPECT_TRUE(t.WaitForEnding());
    for(auto& s : seen)
        ASSERT_EQ(s, 1);
    EXPECT_EQ(q.GetSize(), 0u);
}

// Producers and takers racing on the polled queue: the count read meanwhile never passes what was
// pushed nor falls below zero (it would wrap), and it is exact once everyone has met.
TEST(AsyncDataQueue, CountStaysInRangeWhileRacingAndIsExactAtRest)
{
    constexpr int PRODUCERS = 3, EACH = 4000, TOTAL = PRODUCERS * EACH;
    ext::AsyncDataQueue<int> q;
    std::latch start(PRODUCERS + 2), pushed(PRODUCERS + 1), checked(2);
    std::atomic<int> taken{0};
    os::Thread producers[PRODUCERS], taker, watcher;
    for(os::Thread& p : producers)
        p.Create(
            [&]
            {
                start.arrive_and_wait();
                for(int i = 0; i < EACH; i++)
                    q.Push(i);
                // Stays until the count was checked, so that no later thread takes over its place
                // in the queue.
                pushed.arrive_and_wait();
                checked.wait();
            });
    watcher.Create(
        [&]
        {
            start.arrive_and_wait();
            while(taken < TOTAL / 2)
                ASSERT_LE(q.GetSize(), uint32_t(TOTAL));
        });
    taker.Create(
        [&]
        {
            start.arrive_and_wait();
            int item;
            while(taken < TOTAL / 2)
                if(q.try_dequeue(item))
                    taken++;
        });
    EXPECT_TRUE(taker.WaitForEnding());
    EXPECT_TRUE(watcher.WaitForEnding());
    pushed.arrive_and_wait();
    EXPECT_EQ(q.GetSize(), uint32_t(TOTAL - taken));
    int item;
    while(q.try_dequeue(item))
        taken++;
    EXPECT_EQ(taken, TOTAL);
    EXPECT_EQ(q.GetSize(), 0u);
    checked.count_down(2);
    for(os::Thread& p : producers)
        EXPECT_TRUE(p.WaitForEnding());
}
