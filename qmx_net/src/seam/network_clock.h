#pragma once
// jxq::NetworkClock: the time every timer and background loop of the network library reads, and
// the sleep they wait in. jxq::SystemClock is the machine's; the test fabric has a manual one.
//
// A sleep ends early once its stop flag is raised and Wake() is called after raising it, so an
// owner that stops a loop raises the loop's flag, calls Wake() and the loop returns at once.
//
// Threads: every member may be called from any thread.
// On failure: nothing fails; a sleep ends at its time or at its raised flag.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace jxq
{
class NetworkClock
{
public:
    virtual ~NetworkClock() = default;
    // Milliseconds of a clock that never goes back.
    virtual int64_t MonotonicMs() = 0;
    // Milliseconds since 1970 (UTC).
    virtual int64_t WallMs() = 0;
    // True when the whole time passed; false as soon as the flag is seen raised.
    virtual bool Sleep(uint32_t ms, const std::atomic<bool>& stop) = 0;
    // Lets every sleep look at its stop flag again.
    virtual void Wake() = 0;
};

class SystemClock : public NetworkClock
{
public:
    int64_t MonotonicMs() override;
    int64_t WallMs() override;
    bool Sleep(uint32_t ms, const std::atomic<bool>& stop) override;
    void Wake() override;

private:
    std::mutex _lock;
    std::condition_variable _woken;
};
} // namespace jxq
