#pragma once
// os::Event: a signal with a manual-reset state (Set/Reset) and a one-shot pulse that the first
// waiter to see it consumes.
// Threads: any number of setters and waiters at once. Both flags and the count of sleeping waiters
// share one futex word, so signalling is one atomic step, and a system call only when a waiter
// sleeps.
#include <atomic>
#include <cstdint>

namespace os
{
class Event
{
    static constexpr uint32_t SET = 1, PULSE = 2, SLEEPER = 4; // the sleepers are counted from bit 2
    std::atomic<uint32_t> _word{0};

    // Counts the calling waiter out again after a wake-up and takes the pulse, unless the word has a
    // bit of `keep_pulse_if`; answers the word as it was.
    uint32_t _CountOut(uint32_t keep_pulse_if);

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
