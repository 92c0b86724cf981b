#pragma once
// inet::HttpReadySet: what the embedded HTTP server's request threads wait on. One epoll set holds
// the connections that wait for their next bytes (kept-alive ones between requests, and accepted
// ones whose client has sent nothing yet), a signal for each connection put into the queue, and
// the stop signal; each request thread takes from it the next connection that has bytes to read
// (or whose client has gone), or the next queued one. A waiting connection holds no request
// thread, and one silent for HTTP_SILENCE_LIMIT_MS is closed.
//
// Threads: Next, Park and NotifyQueued from any thread, between Open and Close.
// On failure: Open answers false when the system gives no epoll set or eventfd; a connection that
// cannot be watched, or that is parked while the set is closed, is released (and closed unless
// another owner holds it).
#include "Nubo/core/inet/http_incoming_connection.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace inet
{
class HttpReadySet
{
public:
    HttpReadySet() = default;
    ~HttpReadySet() { Close(); }
    HttpReadySet(const HttpReadySet&) = delete;
    HttpReadySet& operator=(const HttpReadySet&) = delete;

    bool Open();
    // Closes every waiting connection; the set can be opened again.
    void Close();

    // One more item in the queue: wakes a request thread for it.
    void NotifyQueued();
    // Wakes every thread in Next, for good: they answer false from now on.
    void WakeAll();
    // The connection waits here until it has bytes to read, with the request it carries.
    void Park(HttpIncomingConnection&& item);
    // Waits up to timeout_ms for a connection with bytes to read, or for one from queue; false on
    // time-out, after WakeAll, or when another thread was quicker. Closes overdue connections as
    // it goes.
    bool Next(HttpConnectionQueue& queue, HttpIncomingConnection& item, int timeout_ms);

private:
    // A waiting connection. Its epoll key holds the slot's index and generation, so an event for
    // a slot that was emptied (and maybe reused) meanwhile is known as stale.
    struct Slot
    {
        HttpIncomingConnection item;
        uint64_t deadline = 0; // on HttpSilenceClock()
        uint32_t generation = 0;
        bool used = false;
    };
    static constexpr uint64_t QUEUED_KEY = ~0ull, STOP_KEY = ~0ull - 1;

    std::mutex _lock; // guards the slots and the epoll set's membership
    std::vector<Slot> _slots;
    std::vector<uint32_t> _free;
    int _epoll = -1;
    int _queued = -1; // eventfd counting queued items
    int _stop = -1;   // eventfd, readable for good once written
    std::atomic<bool> _open{false};
    std::atomic<uint64_t> _last_deadline_check{0};

    bool _Take(uint64_t key, HttpIncomingConnection& item);
    void _CloseOverdue();
};
} // namespace inet
