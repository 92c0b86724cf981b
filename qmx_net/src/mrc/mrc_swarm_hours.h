#pragma once
// jxq::MrcSwarmHours: what the main relay swarm knows of each of the 48 hours it keeps: how many
// messages its store held for the hour when the swarm started, and whether the hour counts as
// complete (fast sync's walk skips complete hours), and which hours came whole from the cloud. Index 0 is the
// start hour, the hour of the time 48 hours before the swarm's Init; the current hour (index 48) is never
// counted.
//
// An hour is complete when it holds more than a third of the busiest hour's messages (more than
// one when the busiest holds fewer than 3), or came whole from the cloud, so that a node which
// stored an hour's traffic only in part still asks its peers for the rest. An empty window has no
// complete hour.
//
// Threads: none of its own; the swarm guards it with its lock.
// On failure: times outside the window are ignored, indexes outside it answer 0 and false.
#include <bitset>
#include <cstdint>

namespace jxq
{
class MrcSwarmHours
{
public:
    static constexpr uint32_t HOURS = 48;
    static constexpr int64_t HOUR_MS = 3600000;
    using Flags = std::bitset<HOURS>;

    // Clears the counts and flags for the window whose 48 hours end with the hour of now.
    void Reset(int64_t now_ms);
    // One stored message of that time (network ms).
    void Count(int64_t message_ms);
    // Marks the hours that count as complete by their message counts and cloud flags.
    void MarkCompleteByCounts();

    int32_t GetStartHour() const { return _start_hour; }
    uint32_t GetCount(uint32_t index) const { return index < HOURS ? _counts[index] : 0; }
    bool IsComplete(uint32_t index) const { return index < HOURS && _complete[index]; }
    // The hour of this second came whole from the cloud: complete, and remembered as the cloud's.
    // False for a second outside the window.
    bool MarkSyncedFromCloud(int64_t second);
    bool IsSyncedFromCloud(uint32_t index) const { return index < HOURS && _from_cloud[index]; }
    // The hours that came from the cloud, as the cache file keeps them (mrc_fast_sync_cache.h).
    const Flags& GetCloudFlags() const { return _from_cloud; }
    void SetCloudFlags(const Flags& flags) { _from_cloud = flags; }

private:
    int32_t _start_hour = 0;
    uint32_t _counts[HOURS] = {};
    Flags _complete;
    Flags _from_cloud;
};
} // namespace jxq
