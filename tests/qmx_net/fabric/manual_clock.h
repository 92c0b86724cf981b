#pragma once
// fabric::ManualClock: a jxq::NetworkClock that moves only when told. Time starts at a fixed
// wall time, so one seed gives one trace.
//
// The thread that made the clock is its stepping thread. A sleep there moves the clock forward
// by its length at once (what falls due meanwhile waits for the next step); a sleep on any other
// thread waits until the stepping thread's Advance passes its end, or its stop flag is raised
// and Wake() called.
//
// Threads: every member may be called from any thread; Advance and Set belong to the stepping
// thread.
// On failure: nothing fails; the clock never goes back.
#include "qmx_net/src/seam/network_clock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace fabric
{
class ManualClock : public jxq::NetworkClock
{
public:
    static constexpr int64_t WALL_START_MS = 1'700'000'000'000; // 2023-11-14
    static constexpr int64_t MONOTONIC_START_MS = 1'000'000;

    int64_t MonotonicMs() override { return MONOTONIC_START_MS + _elapsed.load(); }
    int64_t WallMs() override { return WALL_START_MS + _elapsed.load(); }
    bool Sleep(uint32_t ms, const std::atomic<bool>& stop) override;
    void Wake() override;

    // Milliseconds since the clock was made.
    int64_t Elapsed() const { return _elapsed.load(); }
    void Advance(int64_t ms) { Set(_elapsed.load() + ms); }
    // Never back.
    void Set(int64_t elapsed);
    bool OnSteppingThread() const { return std::this_thread::get_id() == _stepper; }

private:
    std::atomic<int64_t> _elapsed{0};
    std::thread::id _stepper = std::this_thread::get_id();
    std::mutex _lock;
    std::condition_variable _moved;
};
} // namespace fabric
