#pragma once
// The wall clock of the HTTPS client's failure cache and of its pool's idle limit. Tests install
// a clock of their own, so back-off steps and the idle edge are stepped instead of slept.
//
// Threads: any thread may read the clock; installing one is meant for tests, while no request runs.
#include <chrono>
#include <cstdint>

namespace simple
{
std::chrono::system_clock::time_point WallClockNow();

// Milliseconds since 1970 on that clock.
int64_t WallClockMs();

namespace _details
{
// Installs the clock the client reads; null restores the system clock.
void SetWallClock(std::chrono::system_clock::time_point (*now)());
} // namespace _details
} // namespace simple
