#pragma once
// jxq::DhtTickTimer: a periodic schedule over the core's 100 ms tick counter that fires at most
// once per period, at the first check whose tick lies `phase` ticks or more into a new period. A
// timer with next = 0 fires at its first check; a counter that went back re-arms it.
// Threads: one checking thread.
#include <cstdint>

namespace jxq
{
struct DhtTickTimer
{
    uint32_t next = 0;
    uint32_t period;
    uint32_t phase = 0;

    bool Fire(uint32_t tick)
    {
        const uint32_t m = tick / period;
        if(m >= next && tick % period >= phase)
        {
            next = m + 1;
            return true;
        }
        if(m + 1 < next)
            next = m;
        return false;
    }
};
} // namespace jxq
