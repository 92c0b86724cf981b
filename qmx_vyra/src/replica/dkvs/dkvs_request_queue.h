#pragma once
// osn::DkvsRequestQueue: the keys whose current blob the replicated store asks gossip data for.
// Requests wait in priority order (smallest first, equal ones in order of arrival); each key that
// was asked for gets a retry, due after an interval that grows by half at every try, up to 30
// days. A retry entry whose due time no longer matches its key's plan is stale and, when it comes
// up, ends the round without a request.
//
//   DkvsRequestQueue::Next next;
//   while(served < 10 && queue.TakeNext(now, next))
//       { ...ask for next.key's blob at next.gossip_priority...; queue.PlanRetry(next, now); }
//
// Times are wall-clock milliseconds.
// Threads: any; one lock (taken alone, or under the store's key-map lock).
// On failure: nothing fails.
#include "Nubo/core/os/critical_section.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_key.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_request_priority.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace osn
{
class DkvsRequestQueue
{
public:
    static constexpr uint64_t FIRST_INTERVAL_MS = 60000;
    static constexpr uint64_t LONGEST_INTERVAL_MS = 2592000000ull; // 30 days

    struct Next
    {
        DkvsKey key;
        uint8_t gossip_priority;
        uint64_t interval;
    };

    void Enqueue(const DkvsKey& key, ValueGdsRequestPriority priority);
    // A retry due at `due` with the first interval, unless the key has one.
    void ScheduleRetry(const DkvsKey& key, uint64_t due);
    // The next key to ask for in this round; false when the round ends.
    bool TakeNext(uint64_t now, Next& out);
    // After asking: the key's next retry, at now + interval, with the interval grown.
    void PlanRetry(const Next& asked, uint64_t now);

    // For reports and tests.
    size_t RequestCount() const;
    // The queued requests in the order they are served, and the retries in time order.
    void Report(std::vector<std::pair<DkvsKey, ValueGdsRequestPriority>>& requests,
                std::vector<std::pair<uint64_t, DkvsKey>>& retries) const;
    bool GetRetry(const DkvsKey& key, uint64_t& due, uint64_t& interval) const;

private:
    struct Plan
    {
        uint64_t due, interval;
    };
    mutable os::CriticalSection _lock;
    std::multimap<ValueGdsRequestPriority, DkvsKey> _requests;
    std::multimap<uint64_t, DkvsKey> _retries;
    std::map<DkvsKey, Plan> _plans;
};
} // namespace osn
