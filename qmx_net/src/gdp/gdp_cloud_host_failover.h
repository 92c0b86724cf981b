#pragma once
// jxq::CloudHostFailover: when the cloud client gives up on the service host in use. Every
// finished request of the host in use reports its result; a 200 resets the count of failures,
// anything else adds one, and when more than 30 failures are counted and the last success is more
// than 180 s old the client moves to the next host. The first result ever reported counts as the
// last success's time.
//
// Threads: none of its own; the cloud client's work thread only.
#include <cstdint>

namespace jxq
{
class CloudHostFailover
{
public:
    static constexpr uint32_t FAILURES_BEFORE_SWITCH = 30;
    static constexpr int64_t SILENCE_BEFORE_SWITCH_MS = 180000;

    // True when the host should be left now; the count then starts again.
    bool OnResult(bool ok, int64_t now_ms)
    {
        if(!_started)
            _started = true, _last_success_ms = now_ms;
        if(ok)
        {
            _failures = 0, _last_success_ms = now_ms;
            return false;
        }
        if(++_failures <= FAILURES_BEFORE_SWITCH || now_ms - _last_success_ms <= SILENCE_BEFORE_SWITCH_MS)
            return false;
        _failures = 0;
        return true;
    }

private:
    bool _started = false;
    uint32_t _failures = 0;
    int64_t _last_success_ms = 0;
};
} // namespace jxq
