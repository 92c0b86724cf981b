/*
 * Both readers call through one atomic function pointer, so an installed clock serves WallClockNow
 * and WallClockMs alike.
 */
#include "simple/http/wall_clock.h"

#include <atomic>

namespace simple
{
namespace
{
std::chrono::system_clock::time_point SystemNow() { return std::chrono::system_clock::now(); }

std::atomic<std::chrono::system_clock::time_point (*)()> _clock{&SystemNow};
} // namespace

// Relaxed order covers the pointer alone; whatever data an installed clock reads needs its own
// synchronisation.
std::chrono::system_clock::time_point WallClockNow() { return _clock.load(std::memory_order_relaxed)(); }

int64_t WallClockMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(WallClockNow().time_since_epoch()).count();
}

namespace _details
{
void SetWallClock(std::chrono::system_clock::time_point (*now)()) { _clock.store(now ? now : &SystemNow); }
} // namespace _details
} // namespace simple
