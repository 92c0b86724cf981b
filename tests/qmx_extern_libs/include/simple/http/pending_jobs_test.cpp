#include "simple/http/pending_jobs.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// The steps a worker never reached run in RunAll, oldest first, with one a job adds meanwhile;
// a step coming after that, or again, runs nothing twice.
TEST(PendingJobsTest, RunAllRunsWhatNoStepRanAndEachJobOnce)
{
    simple::PendingJobs jobs;
    std::string ran;
    auto first = jobs.Add([&] { ran += 'a'; });
    auto second = jobs.Add([&] { ran += 'b'; });
    auto third = jobs.Add(
        [&]
        {
            ran += 'c';
            jobs.Add([&] { ran += 'd'; }); // its step is dropped unrun, as a stopped context does
        });
    second();
    EXPECT_EQ(ran, "b");
    jobs.RunAll();
    EXPECT_EQ(ran, "bacd");
    first();
    second();
    third();
    jobs.RunAll();
    EXPECT_EQ(ran, "bacd");
}
} // namespace
