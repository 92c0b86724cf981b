/*
 * Holds each job under a rising id until either its own step or RunAll removes it. Removal happens
 * under the lock, so only one of them gets the job. The step captures this object, which must
 * therefore outlive any step that still runs.
 */
#include "simple/http/pending_jobs.h"

namespace simple
{
std::function<void()> PendingJobs::Add(Job job)
{
    std::lock_guard<std::mutex> hold(_lock);
    const uint64_t id = _next_id++;
    _jobs.emplace(id, std::move(job));
    return [this, id]
    {
        if(Job job = _Take(id))
            job();
    };
}

PendingJobs::Job PendingJobs::_Take(uint64_t id)
{
    std::lock_guard<std::mutex> hold(_lock);
    auto found = _jobs.find(id);
    if(found == _jobs.end())
        return nullptr;
    Job job = std::move(found->second);
    _jobs.erase(found);
    return job;
}

void PendingJobs::RunAll()
{
    for(;;)
    {
        Job job;
        {
            std::lock_guard<std::mutex> hold(_lock);
            if(_jobs.empty())
                return;
            job = std::move(_jobs.begin()->second);
            _jobs.erase(_jobs.begin());
        }
        // Run with the lock released, so a job may itself call Add; the loop then picks up the new
        // job too.
        job();
    }
}
} // namespace simple
