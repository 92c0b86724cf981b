/*
 * Exercises a clock and a random source. The clock part starts a one-minute sleep on another
 * thread, raises its stop flag and wakes it, then lets a short sleep run its full time. The random
 * part compares sequences by seed, draws from one generator on several threads, and takes two keys
 * from the system source.
 */
#include "qmx_net/src/seam/network_seam.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

namespace
{
TEST(SystemClock, ASleepEndsWhenItsFlagIsRaised)
{
    jxq::SystemClock clock;
    std::atomic<bool> stop{false};
    auto sleeping = std::async(std::launch::async, [&] { return clock.Sleep(60000, stop); });
    EXPECT_EQ(sleeping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // The flag goes up before Wake so that the woken sleeper finds it set. Sleep answers false
    // when it was cut short and true when the full time passed.
    stop = true;
    clock.Wake();
    ASSERT_EQ(sleeping.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(sleeping.get());
    std::atomic<bool> never{false};
    int64_t before = clock.MonotonicMs();
    EXPECT_TRUE(clock.Sleep(20, never));
    EXPECT_GE(clock.MonotonicMs() - before, 20);
}

TEST(NetworkRandom, OneSeedOneSequence)
{
    jxq::NetworkRandom a(42), b(42), c(43);
    uint8_t ka[16], kb[16];
    ASSERT_TRUE(a.FillKey(ka, sizeof(ka)));
    ASSERT_TRUE(b.FillKey(kb, sizeof(kb)));
    EXPECT_EQ(std::memcmp(ka, kb, sizeof(ka)), 0);
    for(int i = 0; i < 100; i++)
        EXPECT_EQ(a.Next(), b.Next());
    EXPECT_NE(a.Next64(), c.Next64());
}

TEST(NetworkRandom, DrawsFromSeveralThreadsAreNeverShared)
{
    jxq::NetworkRandom r(7);
    constexpr int DRAWS = 20000;
    std::vector<uint64_t> drawn[4];
    std::vector<std::thread> threads;
    for(auto& out : drawn)
        threads.emplace_back(
            [&]
            {
                for(int i = 0; i < DRAWS; i++)
                    out.push_back(r.Next64());
            });
    for(auto& t : threads)
        t.join();
    // Four threads draw 20000 values each, so 80000 distinct ones are expected. A value handed to
    // two threads would shrink the set, while a chance repeat among 64-bit numbers is negligible.
    std::set<uint64_t> all;
    for(auto& out : drawn)
        all.insert(out.begin(), out.end());
    EXPECT_EQ(all.size(), size_t(4 * DRAWS));
}

TEST(NetworkRandom, SystemKeysDiffer)
{
    jxq::NetworkRandom r = jxq::NetworkRandom::System();
    uint8_t k1[16], k2[16];
    ASSERT_TRUE(r.FillKey(k1, sizeof(k1)));
    ASSERT_TRUE(r.FillKey(k2, sizeof(k2)));
    EXPECT_NE(std::memcmp(k1, k2, sizeof(k1)), 0);
}
} // namespace
