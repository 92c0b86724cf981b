#pragma once
// inet::HttpIdleWatch: keeps the embedded HTTP server's connections that have nothing to read off
// its request threads. A parked connection waits in an epoll set; once it has bytes to read (or
// its client has gone) it goes back to the server's queue, and one that stays silent for
// HTTP_SILENCE_LIMIT_MS is closed. So idle kept-alive connections and clients that connect ahead
// of their first request hold no request thread.
//
// Threads: one watch thread between Start and Stop; Park may be called from any thread.
// On failure: Start answers false when the system gives no epoll set or thread; a connection that
// cannot be watched, or that is parked while the watch is not running, is released (and closed
// unless another owner holds it).
#include "Nubo/core/inet/http_incoming_connection.h"
#include "Nubo/core/os/thread.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace inet
{
class HttpIdleWatch
{
public:
    HttpIdleWatch() = default;
    ~HttpIdleWatch() { Stop(); }
    HttpIdleWatch(const HttpIdleWatch&) = delete;
    HttpIdleWatch& operator=(const HttpIdleWatch&) = delete;

    // Readable connections go to queue from now on.
    bool Start(std::shared_ptr<HttpConnectionQueue> queue);
    // Ends the watch thread and closes every parked connection.
    void Stop();
    void Park(HttpIncomingConnection&& item);

private:
    struct Parked
    {
        HttpIncomingConnection item;
        uint64_t since; // HttpSilenceClock() when parked
    };

    std::mutex _lock; // guards _parked, _next_id and the epoll set's membership
    std::unordered_map<uint64_t, Parked> _parked;
    uint64_t _next_id = 1; // 0 is the wake-up descriptor's key
    int _epoll = -1;
    int _wake = -1; // an eventfd that Stop writes to end the wait at once
    std::atomic<bool> _running{false};
    std::shared_ptr<HttpConnectionQueue> _queue;
    os::Thread _thread;

    void _Watch();
    void _Release(uint64_t id);
    void _CloseSilent(uint64_t now);
};
} // namespace inet
