/*
 * Checks how os::Thread starts, stops, waits, is cancelled and reports its exit code, then the
 * sliced os::Sleep and the reusable Fence barrier. Several thread bodies loop on os::Sleep with
 * the address of a stop flag, so they end cooperatively once the test raises it and Sleep returns
 * false. Where the exact waiting pattern matters, a PauseRecorder is in scope and its list of
 * pauses is compared with the expected one. Latches and TaskGone order the steps that must not
 * depend on thread timing.
 */
#include "Nubo/core/os/thread.h"

#include "Nubo/core/os/sleep.h"
#include "tests/support/pause_recorder.h"
#include "tests/support/thread_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
using testing_support::PauseRecorder;

// Thread and counter share one object, so that the member function can poll the stop flag of the
// very thread that runs it.
struct Worker
{
    os::Thread thread;
    int loops = 0;
    uint32_t Loop(void* arg)
    {
        // Sleep returns true after a full second and false once the flag cuts it short, so loops
        // counts only uninterrupted sleeps.
        while(os::Sleep(1000, &thread.stop))
            loops++;
        // The argument is the address of the caller's variable, which must therefore live until
        // the thread has ended.
        return *static_cast<uint32_t*>(arg);
    }
};

// The pointer itself carries the number and is never dereferenced: 7 cast to void* comes back as
// exit code 7.
uint32_t ReturnArgument(void* arg) { return uint32_t(reinterpret_cast<uintptr_t>(arg)); }

// The argument must be the os::Thread that runs this function, because its stop flag is the only
// way out of the loop short of cancelling.
uint32_t SleepUntilStopped(void* self)
{
    auto* t = static_cast<os::Thread*>(self);
    while(os::Sleep(1000, &t->stop))
    {
    }
    return 0;
}
} // namespace

TEST(Thread, MemberFunctionStopsCooperativelyAndReportsItsExitCode)
{
    Worker w;
    uint32_t code = 42;
    ASSERT_TRUE(w.thread.Create(&w, &Worker::Loop, &code));
    EXPECT_TRUE(w.thread.IsRunning());
    // While the thread runs there is no result yet, which reads as -1.
    EXPECT_EQ(w.thread.GetExitCode(), -1);
    // Raised within the first one-second sleep, so Loop leaves without completing a single round
    // and loops stays 0.
    w.thread.stop = true;
    EXPECT_TRUE(w.thread.WaitForEnding());
    EXPECT_FALSE(w.thread.IsRunning());
    EXPECT_EQ(w.thread.GetExitCode(), 42);
    EXPECT_EQ(w.loops, 0);
    // An ended thread object can be started again; its stop flag is cleared by the start.
    ASSERT_TRUE(w.thread.Create(&w, &Worker::Loop, &code));
    EXPECT_FALSE(w.thread.stop);
    w.thread.stop = true;
    EXPECT_TRUE(w.thread.WaitForEnding());
}

TEST(Thread, PlainFunctionAndCallablesReturnTheirResult)
{
    os::Thread t;
    ASSERT_TRUE(t.Create(&ReturnArgument, reinterpret_cast<void*>(uintptr_t(7))));
    // The run wrapper waits 10 ms for its handle first, so even an instant function is running.
    EXPECT_TRUE(t.IsRunning());
    EXPECT_TRUE(t.WaitForEnding());
    EXPECT_EQ(t.GetExitCode(), 7);

    int seen = 0;
    // For a callable, Create returns the thread object, hence the chained call. The value of the
    // assignment, 9, becomes the exit code.
    EXPECT_TRUE(t.Create([&seen] { return seen = 9; }).IsRunning());
    EXPECT_TRUE(t.WaitForEnding());
    EXPECT_EQ(t.GetExitCode(), 9);
    EXPECT_EQ(seen, 9);

    // A callable without a return value ends with exit code 0.
    EXPECT_TRUE(t.Create([&seen] { seen = 1; }).IsRunning());
    EXPECT_TRUE(t.WaitForEnding());
    EXPECT_EQ(t.GetExitCode(), 0);
    EXPECT_EQ(seen, 1);
}

TEST(Thread, TimedWaitPollsEvery100msAndLeavesTheThreadRunning)
{
    os::Thread t;
    ASSERT_TRUE(t.Create(&SleepUntilStopped, &t));
    {
        PauseRecorder pauses;
        EXPECT_FALSE(t.WaitForEnding(1000));
        // A 1000 ms limit gives nine pauses of 100 ms, not ten: the last step has no pause after
        // it.
        EXPECT_EQ(pauses.pauses, std::vector<uint32_t>(9, 100));
    }
    EXPECT_TRUE(t.IsRunning());
    t.stop = true;
    EXPECT_TRUE(t.WaitForEnding());
}

TEST(Thread, ForcedShortWaitCancelsAtOnce)
{
    os::Thread t;
    ASSERT_TRUE(t.Create(&SleepUntilStopped, &t));
    PauseRecorder pauses;
    // By the same count a 100 ms limit has no pause at all. The forced wait still returns false
    // after cancelling, since the thread did not end by itself, and the exit code stays -1.
    EXPECT_FALSE(t.WaitForEnding(100, true));
    EXPECT_TRUE(pauses.pauses.empty());
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.GetExitCode(), -1);
}

TEST(Thread, ForcedEndReturnsOnlyOnceTheThreadIsGone)
{
    // A plain function: a cancelled callable would leave its heap copy behind.
    struct Start
    {
        os::Thread thread;
        std::latch running{1};
    } start;
    os::Thread& t = start.thread;
    ASSERT_TRUE(t.Create(
        [](void* arg)
        {
            auto* s = static_cast<Start*>(arg);
            s->running.count_down();
            return SleepUntilStopped(&s->thread);
        },
        &start));
    // Cancelling before the body has started would not test a thread that is using its object.
    start.running.wait();
    uint32_t tid = t.GetId();
    // The id must name a live task first, or the check after the cancel would prove nothing.
    ASSERT_FALSE(testing_support::TaskGone(tid));
    // Must not return early: the body keeps reading start.thread.stop, and start is destroyed when
    // the test ends.
    t.TerminateForcely();
    EXPECT_TRUE(testing_support::TaskGone(tid)) << "the cancelled thread may still use its object";
}

TEST(Thread, ThreadEndingDuringTheLastPollIsReportedEnded)
{
    os::Thread t;
    ASSERT_TRUE(t.Create(&SleepUntilStopped, &t));
    PauseRecorder pauses;
    // A 200 ms limit has a single pause, and the thread ends inside it. The wait can only return
    // true if it looks at the thread once more after that pause.
    pauses.on_pause = [&t](uint32_t)
    {
        t.stop = true;
        ASSERT_TRUE(testing_support::WaitUntil([&t] { return !t.IsRunning(); }));
    };
    EXPECT_TRUE(t.WaitForEnding(200));
    EXPECT_EQ(pauses.pauses.size(), 1u);
}

TEST(Thread, FunctionThatTakesOverItsCleanUpLeavesHandleAndExitCode)
{
    os::Thread t;
    std::latch returning(1);
    ASSERT_TRUE(t.Create(
                     [&returning]
                     {
                         // The function releases the handle itself, and its special return value
                         // tells the wrapper to leave the object alone.
                         os::Thread::__release_handle(pthread_self());
                         returning.count_down();
                         return os::Thread::THREAD_OBJECT_DELETED_ON_RETURN;
                     })
                    .IsRunning());
    returning.wait();
    uint32_t tid = t.GetId();
    // Once the thread is gone, whatever its wrapper would do after the function has been done.
    ASSERT_TRUE(testing_support::WaitUntil([tid] { return testing_support::TaskGone(tid); }));
    // The thread is gone, yet the untouched object still reads as running with exit code -1.
    EXPECT_TRUE(t.IsRunning());
    EXPECT_EQ(t.GetExitCode(), -1);
}

TEST(Thread, FireAndForgetThreadDeletesItsOwnObject)
{
    std::atomic<uint32_t> tid{0};
    std::latch ran(1);
    os::Thread::YieldRun(
        [&]
        {
            // Stored before the latch opens, so that the test reads the real id after the wait and
            // not the initial 0.
            tid = uint32_t(gettid());
            ran.count_down();
        });
    ran.wait();
    // The object is deleted before the thread ends, so the leak check at exit finds nothing.
    EXPECT_TRUE(testing_support::WaitUntil([&tid] { return testing_support::TaskGone(tid); }));
}

TEST(Thread, CpuMaskBindsToItsHighestProcessor)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    int highest = -1;
    // The mask has 64 bits, so higher processors could not be expressed in it.
    for(int c = 0; c < 64; c++)
        if(CPU_ISSET(c, &allowed))
            highest = c;
    ASSERT_GE(highest, 0);
    os::Thread t;
    // Bit 0 is set as a decoy: with highest 7 the mask is 0x81 and the thread must report
    // processor 7.
    t.Create([] { return uint32_t(sched_getcpu()); }, (1ull << highest) | 1ull);
    EXPECT_TRUE(t.WaitForEnding());
    EXPECT_EQ(t.GetExitCode(), highest);
}

TEST(Thread, LabelIsPerThread)
{
    os::Thread::SetLabel(5);
    // Starts at 1, so that reading 0 later proves the new thread wrote its own, unset label.
    uint32_t seen = 1;
    os::Thread t;
    t.Create([&seen] { seen = os::Thread::GetLabel(); });
    t.WaitForEnding();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(os::Thread::GetLabel(), 5u);
    os::Thread::SetLabel(0);
}

TEST(Sleep, SlicesAndFlag)
{
    // With a flag, the time is cut into 32 ms slices and the flag is checked after each whole one.
    // The result is true when the full time was slept.
    struct Case
    {
        uint32_t ms;
        bool has_flag, raised, result;
        std::vector<uint32_t> pauses;
    } cases[] = {
        {40, true, true, false, {32}},           // the flag is first looked at after 32 ms
        {31, true, true, true, {31}},            // below one slice the flag is never looked at
        {70, true, false, true, {32, 32, 6}},    // whole slices, then the rest
        {0, false, false, true, {0}},            //
        {2500, false, false, true, {2000, 500}}, // whole seconds, then the rest
    };
    for(const Case& c : cases)
    {
        PauseRecorder pauses;
        std::atomic<bool> flag{c.raised};
        EXPECT_EQ(os::Sleep(c.ms, c.has_flag ? &flag : nullptr), c.result) << c.ms;
        EXPECT_EQ(pauses.pauses, c.pauses) << c.ms;
    }
}

TEST(Sleep, RaisedFlagCutsARealSleepShort)
{
    std::atomic<bool> flag{false};
    os::Thread t;
    // Exit code 2 means the flag cut the sleep short, 1 that all ten seconds passed.
    t.Create([&flag] { return os::Sleep(10000, &flag) ? 1 : 2; });
    auto start = std::chrono::steady_clock::now();
    flag = true;
    EXPECT_TRUE(t.WaitForEnding());
    EXPECT_EQ(t.GetExitCode(), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(ThreadFence, SingleParticipantNeverBlocks)
{
    os::Thread::Fence fence(1);
    fence.Join();
    fence.Join();
}

TEST(ThreadFence, ReleasesAllOnlyWhenTheLastArrivesCycleAfterCycle)
{
    constexpr int N = 4, CYCLES = 6;
    os::Thread::Fence fence(N);
    // One counter per cycle, so that a thread already in the next cycle cannot disturb the count
    // of the previous one.
    std::atomic<int> arrived[CYCLES] = {};
    std::atomic<int> early{0};
    os::Thread threads[N];
    for(os::Thread& t : threads)
        ASSERT_TRUE(t.Create(
                         [&]
                         {
                             for(int c = 0; c < CYCLES; c++)
                             {
                                 arrived[c]++;
                                 fence.Join();
                                 // Each thread counts itself before joining, so after a proper
                                 // release all N are in. A smaller count means the fence opened
                                 // early.
                                 if(arrived[c] != N)
                                     early++;
                             }
                         })
                        .IsRunning());
    for(os::Thread& t : threads)
        EXPECT_TRUE(t.WaitForEnding());
    EXPECT_EQ(early, 0);
}
