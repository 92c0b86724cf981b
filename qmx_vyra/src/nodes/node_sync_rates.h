#pragma once
// The sync rates the pages show, in per mille: how much of the node's data is held
// (osn_sys_workload), and how much of the main swarm's messages (osn_sys_message_syncrate).
//
// A data rate that stays the same for 5 s, or for 1 s while the missing shares are small, counts
// as complete (1000): the counters then describe data the network no longer has to give.
//
// Threads: the memories are the caller's; the C calls keep one each under a lock.
#include "qmx_vyra/src/nodes/lib_api_system.h"

#include <cstdint>

namespace osn
{
struct DataSyncMemory
{
    int64_t rate = -1;
    int64_t since = -1; // ms
};

// The workload's sync rate at now_ms; the memory remembers the rate and since when it holds.
int32_t DataSyncRate(const osn_workload& workload, int64_t now_ms, DataSyncMemory& memory);

// The share of a swarm's messages held, of total and missing; capped at 900 while the relay has
// missed messages for less than 5 s.
int32_t MessageSyncRate(uint64_t total, uint64_t missing, int64_t missing_time_ms);
} // namespace osn
