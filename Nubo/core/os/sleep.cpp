/*
 * Splits a sleep into pauses, polling the stop flag between slices when one is given; each pause
 * goes to the calling thread's installed function, or to nanosleep without one.
 */
#include "Nubo/core/os/sleep.h"

#include <time.h>

namespace os
{
namespace _details
{
namespace
{
thread_local PauseFunction t_pause = nullptr;

void RealPause(uint32_t ms)
{
    timespec t{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    // A signal ends nanosleep early with the remainder written to t, so the loop sleeps only what
    // is left.
    while(nanosleep(&t, &t) != 0)
    {
    }
}
} // namespace

void SetPauseInThread(PauseFunction pause) { t_pause = pause; }

void Pause(uint32_t ms)
{
    if(t_pause)
        t_pause(ms);
    else
        RealPause(ms);
}
} // namespace _details

bool Sleep(uint32_t ms, const std::atomic<bool>* stop)
{
    constexpr uint32_t SLICE = 32;
    if(stop)
    {
        for(uint32_t i = ms / SLICE; i; i--)
        {
            _details::Pause(SLICE);
            if(stop->load())
                return false;
        }
        _details::Pause(ms % SLICE);
        return true;
    }
    if(ms >= 1000)
        _details::Pause(ms / 1000 * 1000);
    _details::Pause(ms % 1000);
    return true;
}
} // namespace os
