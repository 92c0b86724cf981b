#include "Nubo/core/os/event.h"

#include <chrono>

namespace os
{
void Event::Set()
{
    std::lock_guard lock(_mutex);
    _set = true;
    _cv.notify_all();
}

void Event::Reset()
{
    std::lock_guard lock(_mutex);
    _set = false;
}

void Event::Pulse()
{
    std::lock_guard lock(_mutex);
    _pulse = true;
    _cv.notify_one();
}

bool Event::WaitSignal(uint32_t timeout_ms)
{
    std::unique_lock lock(_mutex);
    if(timeout_ms == INFINITE)
    {
        for(;;)
        {
            if(_set)
                return true;
            _cv.wait(lock);
            if(_pulse)
                return _pulse = false, true;
        }
    }
    // One deadline for the whole call: wake-ups that find no signal do not restart the timeout.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for(;;)
    {
        if(_set)
            return true;
        if(timeout_ms == 0)
            return false;
        _cv.wait_until(lock, deadline);
        if(_set)
            return true;
        if(std::chrono::steady_clock::now() >= deadline)
            return false;
        if(_pulse)
            return _pulse = false, true;
    }
}
} // namespace os
