#include "Nubo/core/inet/http_ready_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

// Every queued connection is handed out while many threads take them at once. The queue can miss
// an item under such contention, and a signal taken without its item would strand a connection
// for good: after a burst of short connections the server answered a new one only when a later
// one arrived, and once the stranded ones filled the queue, it closed every new one at once.
TEST(HttpReadySet, EveryQueuedConnectionIsHandedOutUnderContention)
{
    constexpr int ITEMS = 150000, TAKERS = 8;
    inet::HttpReadySet ready;
    ASSERT_TRUE(ready.Open());
    inet::HttpConnectionQueue queue;
    std::atomic<int> taken{0};
    std::atomic<bool> stopping{false};
    std::promise<void> all_taken;
    std::vector<std::thread> takers;
    for(int i = 0; i < TAKERS; i++)
        takers.emplace_back(
            [&]
            {
                for(inet::HttpIncomingConnection item; !stopping.load();)
                    if(ready.Next(queue, item, -1) && ++taken == ITEMS)
                        all_taken.set_value();
            });
    for(int i = 0; i < ITEMS; i++)
    {
        ASSERT_TRUE(queue.Push(inet::HttpIncomingConnection{}));
        ready.NotifyQueued();
    }
    bool all = all_taken.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    stopping = true;
    ready.WakeAll();
    for(std::thread& taker : takers)
        taker.join();
    EXPECT_TRUE(all) << "handed out " << taken.load() << " of " << ITEMS << ", " << queue.GetSize()
                     << " stranded in the queue";
}
