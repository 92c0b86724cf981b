// The benchmark: its score, the one-core answer, stops before and during a run, and short runs of
// one and two threads on real RocksDB stores in a temporary folder, with a controller clock that
// does not wait (the measurements then last one round each).
#include "qmx_net/src/seam/network_clock.h"
#include "qmx_vyra/src/nodes/lib_api_perf.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace
{
using osn::_details::BENCHMARK_SLOTS;
using osn::_details::BenchmarkSetting;
using osn::_details::multicore_scoring;
using osn::_details::scoring;

// A controller clock whose sleeps return at once, with a hook on each.
class InstantClock final : public jxq::NetworkClock
{
public:
    // Receives the number of the current sleep, counted from 1, so a test can act at an exact
    // point of a run.
    std::function<void(int)> on_sleep;
    int sleeps = 0;
    // Time stands still, so a measurement cannot end by elapsed time read from this clock; its
    // length shows in the count of sleeps.
    int64_t MonotonicMs() override { return 0; }
    int64_t WallMs() override { return 0; }
    // Both the duration and the stop flag are ignored. A stop must therefore be noticed by the
    // benchmark itself, not through a sleep cut short.
    bool Sleep(uint32_t, const std::atomic<bool>&) override
    {
        ++sleeps;
        if(on_sleep)
            on_sleep(sleeps);
        return true;
    }
    void Wake() override {}
};

class Benchmark : public ::testing::Test
{
protected:
    testing_support::TempFolder temp;
    InstantClock clock;
    BenchmarkSetting setting;

    // setting borrows the clock by address, and the fixture keeps it alive. The 64 keys keep the
    // real stores small.
    void SetUp() override
    {
        setting.clock = &clock;
        setting.folder = temp.path;
        setting.keys = 64;
    }
    // The processor count override is global, so it is removed after each test, including those
    // that never set it.
    void TearDown() override { osn::SetPhysicalProcessorCount(nullptr); }
    // The stores are made under temp.path, so an empty folder means that the run removed its own.
    bool NoStoreLeft() { return std::filesystem::is_empty(temp.path); }
};
} // namespace

TEST(BenchmarkScore, EqualWeightedRatesAndAZeroRate)
{
    // Every weighted rate is 4200: the score is 4200 / 8.
    uint64_t rates[BENCHMARK_SLOTS] = {420000,  21000, 63000, 4200, 4200, 42000, 12600,
                                       4200000, 140,   210,   420,  600,  84};
    EXPECT_EQ(scoring::compute_score(rates), 525);
    // A single zero rate makes the whole score 0. A plain average would still give about 484.
    rates[7] = 0;
    EXPECT_EQ(scoring::compute_score(rates), 0);
}

TEST_F(Benchmark, OnOneCoreTheMultiCoreCallAnswersAtOnce)
{
    osn::SetPhysicalProcessorCount([] { return 1; });
    scoring single = {};
    single.score = 77;
    multicore_scoring out;
    int32_t stage = 5;
    EXPECT_TRUE(osn::_details::BenchmarkMulticore(&single, &out, nullptr, &stage, setting));
    // No thread is started for the answer: each percentage is the top value 99, and the score is
    // the single-core 77 passed in.
    for(uint8_t percent : out.percent)
        EXPECT_EQ(percent, 99);
    const uint16_t threads = out.threads;
    const int32_t score = out.score;
    EXPECT_EQ(threads, 1);
    EXPECT_EQ(score, 77);
    EXPECT_EQ(clock.sleeps, 0);
}

TEST_F(Benchmark, AStopBeforeTheStartLeavesTheStageAtPreparing)
{
    bool stop = true;
    int32_t stage = 0;
    // out is left uninitialised, so the score of 0 read below must have been written by the call
    // even though it was stopped.
    scoring out;
    EXPECT_FALSE(osn::_details::BenchmarkSingle(&out, &stop, &stage, setting));
    EXPECT_EQ(stage, -1);
    const int32_t score = out.score;
    EXPECT_EQ(score, 0);
    EXPECT_TRUE(NoStoreLeft());
}

TEST_F(Benchmark, AStopDuringTheRunEndsAtStage14WithTheStoresRemoved)
{
    bool stop = false;
    int32_t stage = 0;
    clock.on_sleep = [&](int sleeps)
    {
        // Each measurement sleeps 20 times, so sleep 80 is the last one of the fourth. That rate
        // is still recorded: slots 0 to 3 are filled and slots 4 and up stay 0. The atomic store
        // suits a plain bool that other threads may be reading.
        if(sleeps == 4 * 20) // within the fourth measurement's second
            std::atomic_ref<bool>(stop).store(true);
    };
    scoring out;
    EXPECT_FALSE(osn::_details::BenchmarkSingle(&out, &stop, &stage, setting));
    EXPECT_EQ(stage, 14);
    for(int slot = 0; slot < 4; slot++)
        EXPECT_GT(out.rates[slot], 0u) << slot;
    for(int slot = 4; slot < BENCHMARK_SLOTS; slot++)
        EXPECT_EQ(out.rates[slot], 0u) << slot;
    const int32_t score = out.score;
    EXPECT_EQ(score, 0);
    EXPECT_TRUE(NoStoreLeft());
}

TEST_F(Benchmark, ShortRunsOnOneAndTwoThreads)
{
    int32_t stage = 0;
    scoring single;
    ASSERT_TRUE(osn::_details::BenchmarkSingle(&single, nullptr, &stage, setting));
    // A finished run ends at stage 13, a stopped one at 14.
    EXPECT_EQ(stage, 13);
    for(int slot = 0; slot < BENCHMARK_SLOTS; slot++)
        EXPECT_GT(single.rates[slot], 0u) << slot;
    const int32_t score = single.score;
    EXPECT_GT(score, 0);
    // 13 measurements of 20 sleeps each make 260.
    EXPECT_EQ(clock.sleeps, 13 * 20);
    EXPECT_TRUE(NoStoreLeft());

    osn::SetPhysicalProcessorCount([] { return 2; });
    multicore_scoring multi;
    // The single-thread result goes in as the baseline, so the run above has to succeed first.
    ASSERT_TRUE(osn::_details::BenchmarkMulticore(&single, &multi, nullptr, &stage, setting));
    const uint16_t threads = multi.threads;
    const int32_t multi_score = multi.score;
    EXPECT_EQ(threads, 2);
    for(uint8_t percent : multi.percent)
        EXPECT_LE(percent, 99);
    EXPECT_GT(multi_score, 0);
    EXPECT_TRUE(NoStoreLeft());
}
