// The user-call counter on its own, with the kernel's barrier and without it: it reads as the one
// counter it stands for, a fence and an admitted call never overlap, and what an admitted call
// reads is never torn by a sign-out that rewrites it behind the fence (plain memory, so the race
// detector checks the ordering too), also with more threads than owned slots, so that threads
// share the rest.
#include "qmx_vyra/src/nodes/user_call_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using osn::UserCallCounter;

class UserCallCounterBoth : public ::testing::TestWithParam<bool>
{
};

TEST_P(UserCallCounterBoth, ReadsAsOneCounterAndARunningCallKeepsTheFenceDown)
{
    UserCallCounter counter(GetParam());
    const UserCallCounter::Entry first = counter.Enter();
    EXPECT_TRUE(first.admitted);
    EXPECT_EQ(counter.load(), 1);
    EXPECT_FALSE(counter.Raise());
    EXPECT_EQ(counter.load(), 1) << "the counter as it was";
    counter.Leave(first);

    ASSERT_TRUE(counter.Raise());
    EXPECT_EQ(counter.load(), -UserCallCounter::FENCE);
    const UserCallCounter::Entry refused = counter.Enter();
    EXPECT_FALSE(refused.admitted);
    EXPECT_EQ(counter.load(), -UserCallCounter::FENCE) << "refused without counting itself in";
    counter.Leave(refused);
    counter.Lower();
    EXPECT_EQ(counter.load(), 0);

    // A call on another thread holds the fence down too; calls nest.
    std::thread(
        [&]
        {
            const UserCallCounter::Entry outer = counter.Enter(), inner = counter.Enter();
            EXPECT_EQ(counter.load(), 2);
            EXPECT_FALSE(counter.Raise());
            counter.Leave(inner);
            EXPECT_FALSE(counter.Raise());
            counter.Leave(outer);
        })
        .join();
    EXPECT_TRUE(counter.Raise());
    counter.Lower();
}

// The state a sign-out tears down and builds again, read by admitted calls without a lock.
struct SignedInUser
{
    std::unique_ptr<std::string> name = std::make_unique<std::string>("user 0");
};

void CallsAgainstSignOuts(bool asymmetric, int threads, int calls)
{
    UserCallCounter counter(asymmetric);
    SignedInUser user;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::latch start(threads + 1);
    std::vector<std::thread> callers;
    for(int t = 0; t < threads; t++)
        callers.emplace_back(
            [&]
            {
                start.arrive_and_wait();
                for(int i = 0; i < calls; i++)
                {
                    const UserCallCounter::Entry entry = counter.Enter();
                    if(entry.admitted && user.name->compare(0, 5, "user ") != 0)
                        torn++;
                    counter.Leave(entry);
                }
            });
    start.arrive_and_wait();
    int rounds = 0;
    std::thread sign_outs(
        [&]
        {
            while(!done.load() || rounds == 0)
                if(counter.Raise())
                {
                    user.name.reset();
                    user.name = std::make_unique<std::string>("user " + std::to_string(++rounds));
                    counter.Lower();
                }
        });
    for(std::thread& caller : callers)
        caller.join();
    done = true;
    sign_outs.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(counter.load(), 0);
    EXPECT_GT(rounds, 0) << "a fence went up between calls at least once";
}

TEST_P(UserCallCounterBoth, AdmittedCallsNeverMeetASignOutsRewrite)
{
    CallsAgainstSignOuts(GetParam(), 8, 20000);
}

TEST_P(UserCallCounterBoth, ThreadsBeyondTheOwnedSlotsAreFencedAlike)
{
    CallsAgainstSignOuts(GetParam(), int(UserCallCounter::OWNED_SLOTS) + 8, 200);
}

INSTANTIATE_TEST_SUITE_P(Barriers, UserCallCounterBoth, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "WithTheKernelsBarrier" : "SharedSlotsOnly"; });
} // namespace
