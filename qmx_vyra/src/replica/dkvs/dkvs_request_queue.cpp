/*
 * Keeps the blob requests waiting to be sent and the timed retries of those already sent.
 * Immediate requests go first, by priority; retries follow by due time. A key has at most one
 * plan, which holds its valid due time and next interval, while the retry list may still hold
 * older entries that are recognised by a different due time.
 */
#include "qmx_vyra/src/replica/dkvs/dkvs_request_queue.h"

#include <algorithm>

namespace osn
{
using Hold = os::CriticalSection::Holder;

void DkvsRequestQueue::Enqueue(const DkvsKey& key, ValueGdsRequestPriority priority)
{
    Hold hold(_lock);
    _requests.emplace(priority, key);
}

// A key that already has a plan keeps it, whatever the new due time.
void DkvsRequestQueue::ScheduleRetry(const DkvsKey& key, uint64_t due)
{
    Hold hold(_lock);
    if(_plans.emplace(key, Plan{due, FIRST_INTERVAL_MS}).second)
        _retries.emplace(due, key);
}

bool DkvsRequestQueue::TakeNext(uint64_t now, Next& out)
{
    Hold hold(_lock);
    if(!_requests.empty())
    {
        auto first = _requests.begin();
        out = {first->second, GetGossipPriority(first->first), FIRST_INTERVAL_MS};
        _requests.erase(first);
        return true;
    }
    // A retry is taken only once its due time has passed: one due at 5000 waits until the clock
    // reads 5001.
    if(_retries.empty() || _retries.begin()->first >= now)
        return false;
    auto first = _retries.begin();
    const uint64_t due = first->first;
    out = {first->second, GetGossipPriority(ValueGdsRequestPriority::TimedRetry), FIRST_INTERVAL_MS};
    _retries.erase(first);
    auto plan = _plans.find(out.key);
    if(plan == _plans.end())
        return true;
    // The stale entry is already erased and the valid plan is untouched. The answer is false
    // although out has been filled, so the caller must not use it.
    if(plan->second.due != due)
        return false; // stale: a shorter plan replaced it
    out.interval = plan->second.interval;
    _plans.erase(plan);
    return true;
}

void DkvsRequestQueue::PlanRetry(const Next& asked, uint64_t now)
{
    const uint64_t due = now + asked.interval;
    // The wait grows by half each time up to the limit: asked with 4000, the retry is due in 4000
    // and carries 6000 for the one after, if the limit allows it.
    const uint64_t interval = std::min(asked.interval * 3 / 2, LONGEST_INTERVAL_MS);
    Hold hold(_lock);
    auto [plan, added] = _plans.emplace(asked.key, Plan{due, interval});
    if(!added)
    {
        // A plan with an equal or shorter interval stays, so asking again cannot slow a key's
        // retries.
        if(plan->second.interval <= interval)
            return;
        // The replaced plan's entry stays in the retry list and is discarded when its turn comes.
        plan->second = {due, interval};
    }
    _retries.emplace(due, asked.key);
}

size_t DkvsRequestQueue::RequestCount() const
{
    Hold hold(_lock);
    return _requests.size();
}

// Requests are appended to the caller's vector, while retries replace its content and may include
// stale entries.
void DkvsRequestQueue::Report(std::vector<std::pair<DkvsKey, ValueGdsRequestPriority>>& requests,
                              std::vector<std::pair<uint64_t, DkvsKey>>& retries) const
{
    Hold hold(_lock);
    for(const auto& [priority, key] : _requests)
        requests.emplace_back(key, priority);
    retries.assign(_retries.begin(), _retries.end());
}

bool DkvsRequestQueue::GetRetry(const DkvsKey& key, uint64_t& due, uint64_t& interval) const
{
    Hold hold(_lock);
    auto plan = _plans.find(key);
    if(plan == _plans.end())
        return false;
    due = plan->second.due, interval = plan->second.interval;
    return true;
}
} // namespace osn
