#include "qmx_net/src/seam/network_clock.h"

#include <chrono>

namespace jxq
{
int64_t SystemClock::MonotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t SystemClock::WallMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool SystemClock::Sleep(uint32_t ms, const std::atomic<bool>& stop)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> hold(_lock);
    // The flag is read under the lock that Wake takes, so a raise followed by Wake is never missed.
    return !_woken.wait_until(hold, deadline, [&] { return stop.load(); });
}

void SystemClock::Wake()
{
    std::lock_guard<std::mutex> hold(_lock);
    _woken.notify_all();
}
} // namespace jxq
