#pragma once
// simple::PendingJobs: the jobs handed to a manager's worker and not yet started, so that a worker
// which stops before it reaches them can still run them. Add answers the step to post to the
// worker; the step runs its job unless RunAll ran it first, and does nothing after that (or when
// its I/O context drops it unrun). Jobs run in the order they were added.
//
// Threads: Add, the steps and RunAll may be called from any thread; a job runs once, on the thread
// of its step or of RunAll, outside the lock.
// On failure: an exception out of a job leaves the job's own step or RunAll; a job that reports
// its result through a future does not throw.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace simple
{
class PendingJobs
{
public:
    using Job = std::function<void()>;

    std::function<void()> Add(Job job);
    // Runs every job still waiting, oldest first, including those added meanwhile.
    void RunAll();

private:
    std::mutex _lock;
    uint64_t _next_id = 0;
    std::map<uint64_t, Job> _jobs;

    Job _Take(uint64_t id);
};
} // namespace simple
