/*
 * Keeps a 48-hour window of message counts and flags, addressed by whole hours since the start
 * hour. Reset must come first, then the counting, then MarkCompleteByCounts, which judges the
 * totals.
 */
#include "qmx_net/src/mrc/mrc_swarm_hours.h"

#include <algorithm>

namespace jxq
{
void MrcSwarmHours::Reset(int64_t now_ms)
{
    _start_hour = int32_t((now_ms - int64_t(HOURS) * HOUR_MS) / HOUR_MS);
    std::fill(std::begin(_counts), std::end(_counts), 0u);
    _complete.reset();
    _from_cloud.reset();
}

bool MrcSwarmHours::MarkSyncedFromCloud(int64_t second)
{
    const int64_t index = second / (HOUR_MS / 1000) - _start_hour;
    if(index < 0 || index >= int64_t(HOURS))
        return false;
    _complete.set(size_t(index));
    _from_cloud.set(size_t(index));
    return true;
}

void MrcSwarmHours::Count(int64_t message_ms)
{
    const int64_t index = message_ms / HOUR_MS - _start_hour;
    if(index >= 0 && index < int64_t(HOURS))
        _counts[index]++;
}

void MrcSwarmHours::MarkCompleteByCounts()
{
    // A busiest count of 10 gives threshold 3, so 4 messages complete an hour. Without any
    // messages even cloud hours stay unmarked here.
    const uint32_t busiest = *std::max_element(std::begin(_counts), std::end(_counts));
    if(busiest == 0)
        return;
    const uint32_t threshold = busiest < 3 ? 1 : busiest / 3;
    for(uint32_t i = 0; i < HOURS; i++)
        if(_counts[i] > threshold || _from_cloud[i])
            _complete.set(i);
}
} // namespace jxq
