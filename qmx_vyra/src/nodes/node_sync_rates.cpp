/*
 * Turns counters of missing data into per-mille rates. DataSyncRate sums three weighted gaps, and
 * the caller's memory dates the last change of rate; MessageSyncRate needs no memory.
 */
#include "qmx_vyra/src/nodes/node_sync_rates.h"

#include <algorithm>

namespace osn
{
namespace
{
constexpr int64_t STEADY_MS = 5000, STEADY_SMALL_MS = 1000;
constexpr uint64_t SMALL_GAP = 499;
constexpr int64_t RECENT_MISSING_MS = 5000;
constexpr int32_t RECENT_MISSING_CAP = 900;

// The missing share of one counter in units of weight / total, the lowest bit set.
uint64_t Gap(uint64_t missing, uint64_t weight, uint64_t total) { return (missing * weight | 1) / total; }
} // namespace

int32_t DataSyncRate(const osn_workload& w, int64_t now_ms, DataSyncMemory& memory)
{
    if(w.msg_total == 0 || w.dkvs_total_bytes == 0 || w.hvs_total_bytes == 0)
    {
        memory = {};
        return 0;
    }
    // The weights add up to 10000. With 10 of 100 messages missing, no bytes missing and byte
    // totals above 1, the gap is 40001 / 100 = 400, the rate 9600 and the answer 960.
    const uint64_t gap = Gap(uint32_t(w.msg_missing), 4000, uint32_t(w.msg_total)) +
                         Gap(uint64_t(w.dkvs_missing_bytes), 3000, uint64_t(w.dkvs_total_bytes)) +
                         Gap(uint64_t(w.hvs_missing_bytes), 3000, uint64_t(w.hvs_total_bytes));
    const int64_t rate = 10000 - int64_t(gap);
    if(rate != memory.rate)
    {
        memory = {rate, now_ms};
        return int32_t(rate / 10);
    }
    const int64_t held = now_ms - memory.since;
    if(held > STEADY_MS || (gap <= SMALL_GAP && held > STEADY_SMALL_MS))
        return 1000;
    return int32_t(rate / 10);
}

int32_t MessageSyncRate(uint64_t total, uint64_t missing, int64_t missing_time_ms)
{
    // The added 1000 and 1 keep an empty swarm from dividing by zero: it gives 1000, while 4
    // missing of 9 give 6000 / 10 = 600.
    const int32_t rate = int32_t(((total - std::min(missing, total)) * 1000 + 1000) / (total + 1));
    return missing_time_ms < RECENT_MISSING_MS ? std::min(rate, RECENT_MISSING_CAP) : rate;
}
} // namespace osn
