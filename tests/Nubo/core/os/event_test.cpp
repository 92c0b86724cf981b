#include "Nubo/core/os/event.h"

#include "Nubo/core/os/sleep.h"
#include "Nubo/core/os/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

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

// Waiters that go to sleep while the event is set, reset and set again: a sleeper that a signal
// misses hangs its round (or, timed, reports a timeout).
TEST(Event, SetWakesEveryWaiterRoundAfterRound)
{
    for(uint32_t timeout : {os::Event::INFINITE, 60000u})
    {
        constexpr int WAITERS = 4, ROUNDS = 300;
        os::Event e;
        std::barrier round(WAITERS + 1);
        std::atomic<int> missed{0};
        std::vector<std::thread> waiters;
        for(int w = 0; w < WAITERS; w++)
            waiters.emplace_back(
                [&]
                {
                    for(int r = 0; r < ROUNDS; r++)
                    {
                        round.arrive_and_wait();
                        if(!e.WaitSignal(timeout))
                            missed++;
                        round.arrive_and_wait();
                    }
                });
        for(int r = 0; r < ROUNDS; r++)
        {
            round.arrive_and_wait();
            e.Set(); // before, while or after the waiters fall asleep
            round.arrive_and_wait();
            e.Reset();
        }
        for(auto& t : waiters)
            t.join();
        EXPECT_EQ(missed, 0) << timeout;
    }
}

// Pulses racing with waiters that come and go: each pulse must reach a waiter, also one that was
// falling asleep as it came.
TEST(Event, EveryPulseReachesAWaiterWhileWaitersComeAndGo)
{
    constexpr int WAITERS = 3, PULSES = 2000;
    os::Event e;
    std::atomic<int> taken{0};
    std::atomic<bool> stop{false};
    std::latch started(WAITERS);
    std::vector<std::thread> waiters;
    for(int w = 0; w < WAITERS; w++)
        waiters.emplace_back(
            [&]
            {
                started.count_down();
                while(e.WaitSignal() && !stop)
                    taken++;
            });
    started.wait();
    for(int p = 1; p <= PULSES; p++)
        while(taken < p)
        {
            e.Pulse(); // a pulse not yet taken is the same pulse again
            std::this_thread::yield();
        }
    stop = true;
    e.Set();
    for(auto& t : waiters)
        t.join();
    EXPECT_GE(taken, PULSES);
}
