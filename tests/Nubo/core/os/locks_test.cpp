#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/os/read_write_mutex.h"
#include "Nubo/core/os/thread.h"
#include "tests/support/thread_watch.h"

#include <gtest/gtest.h>

#include <latch>

namespace
{
// Starts a thread that runs take() and raises `got` once it returns. It is blocked when the kernel
// shows it asleep in the lock while `got` is still down.
struct Contender
{
    std::atomic<bool> got{false};
    std::latch taking{1};
    os::Thread thread;
    template <typename F> explicit Contender(F take)
    {
        thread.Create(
            [this, take]
            {
                taking.count_down();
                take();
                got = true;
            });
    }
    void ExpectBlocked()
    {
        taking.wait();
        uint32_t tid = thread.GetId();
        EXPECT_TRUE(testing_support::WaitUntil([&] { return got || testing_support::InFutexWait(tid); }));
        EXPECT_FALSE(got);
    }
    void ExpectGot()
    {
        EXPECT_TRUE(thread.WaitForEnding());
        EXPECT_TRUE(got);
    }
};
} // namespace

TEST(CriticalSection, ReentryNeedsAsManyUnlocks)
{
    os::CriticalSection cs;
    cs.Lock();
    cs.Lock();
    Contender other([&cs] { os::CriticalSection::Holder hold(cs); });
    other.ExpectBlocked();
    cs.Unlock();
    other.ExpectBlocked();
    cs.Unlock();
    other.ExpectGot();
    // The lock is free again for this thread too.
    os::CriticalSection::Holder hold(cs);
}

// Threads started together take the lock, some of them twice over, around an unguarded counter:
// no increment is lost, and ThreadSanitizer sees every access ordered by the lock.
TEST(CriticalSection, RacingThreadsAreExcluded)
{
    constexpr int THREADS = 4, EACH = 20000;
    os::CriticalSection cs;
    uint64_t counter = 0;
    std::latch start(THREADS);
    os::Thread threads[THREADS];
    for(int t = 0; t < THREADS; t++)
        threads[t].Create(
            [&, t]
            {
                start.arrive_and_wait();
                for(int i = 0; i < EACH; i++)
                {
                    os::CriticalSection::Holder hold(cs);
                    if((i + t) % 3 == 0)
                    {
                        os::CriticalSection::Holder again(cs);
                        counter++;
                    }
                    else
                        counter++;
                }
            });
    for(os::Thread& t : threads)
        EXPECT_TRUE(t.WaitForEnding());
    EXPECT_EQ(counter, uint64_t(THREADS) * EACH);
}

TEST(ReadWriteMutex, ExclusiveReentryNeedsAsManyUnlocks)
{
    os::ReadWriteMutex m;
    m.Lock();
    {
        os::ReadWriteMutex::Holder<true> again(m);
    }
    Contender reader([&m] { os::ReadWriteMutex::Holder<false> hold(m); });
    reader.ExpectBlocked();
    m.Unlock();
    reader.ExpectGot();
}

TEST(ReadWriteMutex, ReadersShareAndWritersWait)
{
    os::ReadWriteMutex m;
    os::Thread::Fence both_reading(2);
    os::ReadWriteMutex::Holder<false> mine(m);
    Contender reader(
        [&]
        {
            os::ReadWriteMutex::Holder<false> hold(m);
            both_reading.Join(); // only passes while the two readers hold the lock at once
        });
    both_reading.Join();
    reader.ExpectGot();
    Contender writer([&m] { os::ReadWriteMutex::Holder<true> hold(m); });
    writer.ExpectBlocked();
    m.UnlockShared();
    writer.ExpectGot();
    m.LockShared(); // for the holder's release
}
