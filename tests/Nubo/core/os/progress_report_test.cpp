/*
 * Checks progress arithmetic and its console display against a clock that moves only when a test
 * moves it. The fixture installs that clock and removes it afterwards, so throttling, elapsed time
 * and remaining time come out as exact numbers. Progress is a fraction from 0 to 1, and nested
 * scopes map their own units onto a slice of the enclosing range.
 */
#include "Nubo/core/os/console_progress.h"
#include "Nubo/core/os/progress_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
// Time in milliseconds: an advance of 400 is displayed as 0.400 second.
int64_t g_now = 0;
int64_t SteppedClock() { return g_now; }

class SteppedProgressClock : public testing::Test
{
protected:
    void SetUp() override
    {
        g_now = 1000000;
        os::_details::SetProgressClock(SteppedClock);
    }
    void TearDown() override { os::_details::SetProgressClock(nullptr); }
};

// The tests read calls after handing the object to SetCallback, so the report must use this very
// object and it has to outlive the reporting.
struct Counter
{
    int calls = 0;
    double last = -1;
    void operator()(const os::ProgressReport& r) { calls++, last = r.progress; }
};
} // namespace

using ProgressReport = SteppedProgressClock;
using ConsoleProgressIndicator = SteppedProgressClock;

TEST_F(ProgressReport, ScopesReportTheirShareOfTheEnclosingRange)
{
    os::ProgressReport r;
    r.Reset(100);
    EXPECT_EQ(r.start_time, g_now);
    r.SetProgress(3);
    EXPECT_DOUBLE_EQ(r.progress, 0.03);
    {
        os::ProgressReport::Scope step(97, r);
        r.SetProgressRange(10);
        r.SetProgress(5);
        // The scope owns the 97 units after the first 3, from 0.03 to 1. Five of its ten units are
        // half of that: 0.03 + 0.485 = 0.515.
        EXPECT_DOUBLE_EQ(r.progress, 0.03 + 0.97 * 0.5);
        {
            // Two of the step's ten units.
            os::ProgressReport::Scope inner(2, r);
            r.SetProgress(50);
            // The inner scope spans units 5 to 7 of ten, and 50 is half of its initial range of
            // 100, which lands on unit 6.
            EXPECT_NEAR(r.progress, 0.03 + 0.97 * 0.6, 1e-12);
        }
        // Leaving a scope completes its share even though only half was reported, so the progress
        // moves on to unit 7.
        EXPECT_NEAR(r.progress, 0.03 + 0.97 * 0.7, 1e-12);
    }
    EXPECT_DOUBLE_EQ(r.progress, 1.0);
    EXPECT_EQ(r.range, 100u);

    // A count above the range counts as the whole range.
    r.Reset(10);
    r.SetProgress(25);
    EXPECT_DOUBLE_EQ(r.progress, 1.0);
}

TEST_F(ProgressReport, RangeChangesKeepTheUnitsDone)
{
    os::ProgressReport r;
    r.Reset(10);
    r.SetProgress(4);
    r.SetProgressRange(20);
    // Progress can go backwards: 4 of 10 is 0.4, and the same 4 units of 20 are 0.2.
    EXPECT_DOUBLE_EQ(r.progress, 4.0 / 20);
    r.SetProgress(20);
    EXPECT_DOUBLE_EQ(r.progress, 1.0);

    // A task with nothing to do never turns the progress into a non-number.
    for(uint64_t empty : {0ull, 1ull})
    {
        // Zero units of a zero range would be 0 / 0, so both ways of setting an empty range are
        // tried.
        r.Reset(empty);
        r.SetProgressRange(0);
        r.SetProgress(0);
        EXPECT_TRUE(std::isfinite(r.progress));
        EXPECT_LE(r.progress, 1.0);
    }
}

TEST_F(ProgressReport, CallbackIsThrottledUnlessForced)
{
    os::ProgressReport r;
    r.Reset(1000);
    Counter counter;
    r.SetCallback(counter, 100);
    for(int i = 1; i <= 30; i++)
    {
        g_now += 10;
        r.SetProgress(i);
    }
    // The first call comes at once (no call yet), then one per 100 ms.
    EXPECT_EQ(counter.calls, 3);
    r.SetProgressRange(500);
    // Only 90 ms have passed since the last call, so a range change reports without waiting for
    // the interval.
    EXPECT_EQ(counter.calls, 4);
    // The 30 units done stay done, now of 500.
    EXPECT_DOUBLE_EQ(counter.last, 0.06);

    // Reset drops the callback.
    r.Reset(10);
    // Well beyond the interval, so throttling cannot explain the missing call.
    g_now += 1000;
    r.SetProgress(1);
    EXPECT_EQ(counter.calls, 4);
}

TEST_F(ConsoleProgressIndicator, ShowsCountPercentageBarAndRemainingTime)
{
    testing::internal::CaptureStdout();
    {
        // The inner block ends the indicator's life before the output is collected, because its
        // destructor prints the closing line.
        os::ConsoleProgressIndicator bar(200, "Copy");
        bar.count = 50;
        bar._Display(); // too soon after the start
        g_now += 2000;
        bar._Display();
        g_now += 100;
        bar._Display(); // too soon after the last one
    }
    std::string out = testing::internal::GetCapturedStdout();
    // 50 of 200 in 2 s leaves 150, or 6 s at that rate. A quarter of the 20 cells gives five
    // arrows. The closing line shows the total of 200 rather than the count reached, and the full
    // 2.1 s.
    EXPECT_EQ(out, "Copy: 50 (25.00%), [>>>>>=--------------] 6 seconds remains   \r"
                   "Copy: 200 done, 2.100 seconds                         \n");
}

TEST_F(ConsoleProgressIndicator, ShowsNoRemainingTimeBeforeAnythingIsDone)
{
    testing::internal::CaptureStdout();
    {
        os::ConsoleProgressIndicator bar(200);
        g_now += 400;
        bar._Display();
        // A total of 0 means the end is unknown, so only the count and elapsed time are shown.
        os::ConsoleProgressIndicator open_ended(0, "");
        open_ended.count = 7;
        g_now += 400;
        open_ended._Display();
    }
    std::string out = testing::internal::GetCapturedStdout();
    // The output also holds the closing lines, so it is searched instead of compared whole. With
    // nothing done there is no rate from which to estimate the remaining time.
    EXPECT_NE(out.find("In Progress: : 0 (0.00%), [=-------------------]   \r"), std::string::npos) << out;
    EXPECT_NE(out.find(": 7, 0.400 second passed   \r"), std::string::npos) << out;
    EXPECT_EQ(out.find("remains"), std::string::npos) << out;
}
