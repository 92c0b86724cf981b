#pragma once
// os::Event: a signal with a manual-reset state (Set/Reset) and a one-shot pulse that the first
// waiter to see it consumes.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace os
{
class Event
{
    std::mutex _mutex;
    std::condition_variable _cv;
    bool _set = false;
    bool _pulse = false;

public:
    static constexpr uint32_t INFINITE = 0xFFFFFFFF;

    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Wakes one waiter, which returns true and clears the pulse.
    void Pulse();
    // True when signalled within timeout_ms (INFINITE waits for ever), false on timeout.
    bool WaitSignal(uint32_t timeout_ms = INFINITE);
};
} // namespace os
