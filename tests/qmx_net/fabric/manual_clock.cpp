/*
 * Moves time forward under the lock and wakes the sleepers, which each recheck their own end and
 * stop flag.
 */
#include "tests/qmx_net/fabric/manual_clock.h"

namespace fabric
{
bool ManualClock::Sleep(uint32_t ms, const std::atomic<bool>& stop)
{
    if(stop)
        return false;
    if(OnSteppingThread())
    {
        Advance(ms);
        return true;
    }
    int64_t end = _elapsed.load() + ms;
    std::unique_lock<std::mutex> hold(_lock);
    _moved.wait(hold, [&] { return stop.load() || _elapsed.load() >= end; });
    return !stop.load();
}

void ManualClock::Wake()
{
    std::lock_guard<std::mutex> hold(_lock);
    _moved.notify_all();
}

void ManualClock::Set(int64_t elapsed)
{
    {
        // Storing under the lock keeps a sleeper from missing the move between its check and its
        // wait.
        std::lock_guard<std::mutex> hold(_lock);
        if(elapsed > _elapsed.load())
            _elapsed.store(elapsed);
    }
    _moved.notify_all();
}
} // namespace fabric
