#pragma once
// simple::SteadyTimer: a steady-clock timer on a manager's I/O context. Its cancel also marks the
// timer, because a plain cancel misses an expiry whose handler is already queued: a repeating
// timer looks at cancelled() before it re-arms.
//
// Threads: like every Asio timer, use it on the thread that runs its I/O context (for a manager's
// timer: in its handler, or through HttpManager::thread_safe).
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstddef>

namespace simple
{
class SteadyTimer : public boost::asio::steady_timer
{
public:
    using boost::asio::steady_timer::steady_timer;

    std::size_t cancel()
    {
        _cancelled = true;
        return boost::asio::steady_timer::cancel();
    }
    // cancel() was called at least once.
    bool cancelled() const { return _cancelled; }

private:
    std::atomic<bool> _cancelled{false};
};
} // namespace simple
