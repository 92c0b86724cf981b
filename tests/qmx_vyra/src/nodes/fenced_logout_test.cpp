/*
 * Checks the exclusion between counted user calls and a sign-out, which share one global counter.
 * A call counts itself for as long as its UserCallCount lives and must ask Admitted before going
 * on; a sign-out runs its callback only when no admitted call is alive, and refuses new calls
 * until the callback returns. The first test walks through this on one thread, the second races
 * callers against repeated sign-outs.
 */
#include "qmx_vyra/src/nodes/fenced_logout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace
{
TEST(FencedLogout, RefusedWhileAUserCallRunsAndFencesNewOnesOut)
{
    ASSERT_EQ(osn::g_UserDependentApiReentry.load(), 0);
    {
        osn::UserCallCount running;
        ASSERT_TRUE(running.Admitted());
        bool ran = false;
        // The callback would answer true, so false can only mean that it was not run.
        EXPECT_FALSE(osn::FencedUserLogout([&] { return ran = true; }));
        EXPECT_FALSE(ran);
        EXPECT_EQ(osn::g_UserDependentApiReentry.load(), 1) << "the counter as it was";
    }
    // Inside the sign-out every new call is refused; afterwards they run again, whatever the
    // sign-out answered.
    for(bool answer : {true, false})
    {
        // Starts as true so that a callback that is never run fails the check below.
        bool admitted_inside = true;
        EXPECT_EQ(osn::FencedUserLogout(
                      [&]
                      {
                          osn::UserCallCount call;
                          admitted_inside = call.Admitted();
                          return answer;
                      }),
                  answer);
        EXPECT_FALSE(admitted_inside);
        EXPECT_EQ(osn::g_UserDependentApiReentry.load(), 0);
        osn::UserCallCount after;
        EXPECT_TRUE(after.Admitted());
    }
}

// Counted calls on several threads against repeated sign-outs: a sign-out never runs beside an
// admitted call, and the counter ends where it began.
TEST(FencedLogout, NeverOverlapsAnAdmittedCall)
{
    constexpr int THREADS = 4, CALLS = 20000;
    std::atomic<int> inside{0};
    std::atomic<bool> signing_out{false}, overlap{false}, done{false};
    // The extra place is for the main thread, so no caller begins before all of them exist.
    std::latch start(THREADS + 1);
    std::vector<std::thread> callers;
    for(int t = 0; t < THREADS; t++)
        callers.emplace_back(
            [&]
            {
                start.arrive_and_wait();
                for(int i = 0; i < CALLS; i++)
                {
                    osn::UserCallCount call;
                    if(!call.Admitted())
                        continue;
                    // Each side raises its own mark before reading the other's, so a mark raised
                    // earlier and still up is seen.
                    inside++;
                    if(signing_out.load())
                        overlap = true;
                    inside--;
                }
            });
    start.arrive_and_wait();
    int signed_out = 0;
    std::thread logouts(
        [&]
        {
            while(!done.load())
                signed_out += osn::FencedUserLogout(
                    [&]
                    {
                        signing_out = true;
                        if(inside.load() != 0)
                            overlap = true;
                        signing_out = false;
                        return true;
                    });
        });
    for(auto& caller : callers)
        caller.join();
    // Set only after the callers have finished, so sign-outs compete with them to the end; without
    // it the loop would never stop and the join would hang.
    done = true;
    logouts.join();
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(osn::g_UserDependentApiReentry.load(), 0);
    // Only printed, as the number depends on scheduling; the 4 * 20000 = 80000 calls include
    // refused ones.
    std::printf("%d sign-outs went through beside %d calls\n", signed_out, THREADS * CALLS);
}
} // namespace
