#pragma once
// inet::HttpReadySet: what the embedded HTTP server's request threads wait on. It holds the
// connections that wait for their next bytes (kept-alive ones between requests, accepted ones
// whose client has sent nothing yet, and ones whose request has come only in part), a signal for
// each connection put into the queue, and the stop signal; each request thread takes from it the
// next connection that has bytes to read (or whose client has gone), or the next queued one. A
// waiting connection holds no request thread, and it is closed when it has been silent for
// HTTP_SILENCE_LIMIT_MS, or when the request it carries has not finished its header block
// HTTP_HEADER_DEADLINE_MS after its first byte.
//
// The set is made of shards, each an epoll set with a few threads of its own: threads that all
// waited on one epoll set would spend more time taking turns on its lock than serving. A connection
// waits in the shard of the thread that served it, unless that shard has no idle thread and
// another has; a queued connection is signalled to the shard with the most idle threads; and a
// thread that found nothing in its own shard for a whole wait looks into the others, so a shard
// whose threads are all busy in long handlers does not leave its connections waiting for them.
//
// Threads: Next, Park and NotifyQueued from any thread, between Open and Close.
// On failure: Open answers false when the system gives no epoll set or eventfd; a connection that
// cannot be watched is released (and closed unless another owner holds it).
#include "Nubo/core/inet/http_incoming_connection.h"

#include <atomic>
#include <cstdint>
#include <memory>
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

    bool Open(uint32_t shards = 1);
    // Closes every waiting connection; the set can be opened again.
    void Close();

    // One more item in the queue: wakes a request thread for it.
    void NotifyQueued();
    // Wakes every thread in Next, for good: they answer false from now on.
    void WakeAll();
    // The connection waits until it has bytes to read, with the request it carries; shard is the
    // parking thread's own.
    void Park(HttpIncomingConnection&& item, uint32_t shard = 0);
    // Waits up to timeout_ms in the shard for a connection with bytes to read, or for one from
    // queue; false on time-out, after WakeAll, or when another thread was quicker. Closes overdue
    // connections as it goes.
    bool Next(HttpConnectionQueue& queue, HttpIncomingConnection& item, int timeout_ms, uint32_t shard = 0);

private:
    // A waiting connection. Its epoll key holds the slot's index and generation, so an event for
    // a slot that was emptied (and maybe reused) meanwhile is known as stale.
    struct Slot
    {
        HttpIncomingConnection item;
        uint64_t deadline = 0; // on HttpSilenceClock()
        uint32_t generation = 0;
        bool used = false;
        bool armed = false; // its event can come
    };
    struct Shard
    {
        std::mutex lock; // guards the slots
        std::vector<Slot> slots;
        std::vector<uint32_t> free;
        int epoll = -1;
        int queued = -1;          // eventfd counting the queued items signalled to this shard
        std::atomic<int> idle{0}; // threads waiting in Next
    };
    static constexpr uint64_t QUEUED_KEY = ~0ull, STOP_KEY = ~0ull - 1;

    std::vector<std::unique_ptr<Shard>> _shards;
    int _stop = -1; // eventfd, readable for good once written; in every shard's epoll set
    std::atomic<bool> _open{false};
    std::atomic<uint32_t> _next_queued{0}; // spreads queued signals over shards of equal idleness
    std::atomic<uint64_t> _last_deadline_check{0};

    // The shard with the most idle threads, preferring the given one.
    uint32_t _IdlestShard(uint32_t preferred) const;
    bool _Take(Shard& shard, uint64_t key, HttpIncomingConnection& item);
    void _CloseOverdue();
};
} // namespace inet
