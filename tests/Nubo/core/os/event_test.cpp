#include "Nubo/core/os/event.h"

#include "Nubo/core/os/sleep.h"
#include "Nubo/core/os/thread.h"

#include <gtest/gtest.h>

#include <chrono>

using Clock = std::chrono::steady_clock;

TEST(Event, SetStaysUntilReset)
{
    os::Event e;
    EXPECT_FALSE(e.WaitSignal(0));
    e.Set();
    EXPECT_TRUE(e.WaitSignal(0));
    EXPECT_TRUE(e.WaitSignal(10));
    EXPECT_TRUE(e.WaitSignal());
    e.Reset();
    EXPECT_FALSE(e.WaitSignal(0));
}

TEST(Event, TimedWaitWithoutSignalTimesOut)
{
    os::Event e;
    auto start = Clock::now();
    EXPECT_FALSE(e.WaitSignal(30));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
}

TEST(Event, PulseWakesOneWaiterAndIsConsumed)
{
    for(uint32_t timeout : {os::Event::INFINITE, 5000u})
    {
        os::Event e;
        os::Thread waiter;
        waiter.Create([&e, timeout] { return e.WaitSignal(timeout) ? 1 : 0; });
        while(waiter.IsRunning())
        {
            e.Pulse();
            os::Sleep(5);
        }
        EXPECT_EQ(waiter.GetExitCode(), 1) << timeout;
    }
}

TEST(Event, WakesWithoutSignalDoNotExtendTheTimeout)
{
    os::Event e;
    std::atomic<bool> storm{true};
    os::Thread waker;
    // Each Set/Reset pair wakes the waiter, which then finds neither flag raised.
    waker.Create(
        [&]
        {
            while(storm)
            {
                e.Set();
                e.Reset();
                os::Sleep(2);
            }
        });
    auto start = Clock::now();
    e.WaitSignal(50);
    auto elapsed = Clock::now() - start;
    storm = false;
    EXPECT_TRUE(waker.WaitForEnding());
    EXPECT_LT(elapsed, std::chrono::milliseconds(500));
}
