#include "Nubo/core/os/event.h"

#include "Nubo/core/os/sleep.h"
#include "Nubo/core/os/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <unistd.h>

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

namespace
{
// Whether the thread sleeps in the kernel; a waiter with nothing else to wait on sleeps in the event.
bool Asleep(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}
} // namespace

// Waiters that are asleep for certain when the pulse comes: each pulse wakes one of them, a lone one
// too, and the others sleep on.
TEST(Event, EachPulseWakesExactlyOneSleeper)
{
    for(int waiter_count : {1, 3})
    {
        os::Event e;
        std::vector<std::atomic<pid_t>> tids(waiter_count);
        std::vector<std::atomic<bool>> woken(waiter_count);
        std::vector<std::thread> waiters;
        for(int w = 0; w < waiter_count; w++)
            waiters.emplace_back(
                [&, w]
                {
                    tids[w] = gettid();
                    woken[w] = e.WaitSignal();
                });
        auto count_woken = [&]
        {
            int n = 0;
            for(auto& flag : woken)
                n += flag;
            return n;
        };
        auto all_others_asleep = [&]
        {
            for(int w = 0; w < waiter_count; w++)
                if(!woken[w] && (!tids[w] || !Asleep(tids[w])))
                    return false;
            return true;
        };
        for(int pulse = 0; pulse < waiter_count; pulse++)
        {
            while(!all_others_asleep())
                std::this_thread::yield();
            EXPECT_EQ(count_woken(), pulse) << waiter_count;
            e.Pulse();
            while(count_woken() <= pulse)
                std::this_thread::yield();
        }
        for(auto& t : waiters)
            t.join();
        EXPECT_EQ(count_woken(), waiter_count);
    }
}
