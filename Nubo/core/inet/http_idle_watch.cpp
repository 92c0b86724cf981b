/*
 * Holds idle connections in an epoll set so that no request thread has to wait on them. Park adds
 * a connection under a fresh id; the watch thread returns it to the queue when epoll reports it,
 * or closes it after too long a silence. _lock guards the parked map, which callers and the watch
 * thread share. Stop ends the thread before it closes the descriptors that thread uses.
 */
#include "Nubo/core/inet/http_idle_watch.h"

#include "Nubo/core/inet/http_silence.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace inet
{
bool HttpIdleWatch::Start(std::shared_ptr<HttpConnectionQueue> queue)
{
    Stop();
    _epoll = epoll_create1(EPOLL_CLOEXEC);
    _wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Id 0 marks the wake event, and _Watch releases nothing for it.
    epoll_event wake = {EPOLLIN, {.u64 = 0}};
    if(_epoll == -1 || _wake == -1 || epoll_ctl(_epoll, EPOLL_CTL_ADD, _wake, &wake) != 0)
    {
        Stop();
        return false;
    }
    _queue = std::move(queue);
    _running = true;
    if(_thread.Create([this] { _Watch(); }).IsRunning())
        return true;
    Stop();
    return false;
}

void HttpIdleWatch::Stop()
{
    // Only the call that turns the flag off wakes and joins the thread. The cleanup below runs
    // regardless, which lets Start use Stop after a partial failure.
    if(_running.exchange(false))
    {
        uint64_t one = 1;
        if(write(_wake, &one, sizeof(one)) != sizeof(one))
            _thread.stop = true; // the watch still sees the flag at its next look at the clock
        _thread.WaitForEnding();
    }
    std::unordered_map<uint64_t, Parked> parked;
    {
        std::lock_guard<std::mutex> hold(_lock);
        parked.swap(_parked);
    }
    for(auto& [id, p] : parked)
        p.item.connection->Close();
    parked.clear();
    for(int* fd : {&_epoll, &_wake})
        if(*fd != -1)
            close(*fd), *fd = -1;
    _queue.reset();
}

void HttpIdleWatch::Park(HttpIncomingConnection&& item)
{
    int fd = item.connection->GetHandle();
    std::lock_guard<std::mutex> hold(_lock);
    // An early return leaves item unmoved with the caller.
    if(!_running.load() || fd == -1)
        return;
    // Descriptor numbers are reused by the system, while these ids keep counting up, so an event
    // cannot be matched to a later connection.
    uint64_t id = _next_id++;
    epoll_event watch = {EPOLLIN | EPOLLRDHUP, {.u64 = id}};
    // An event may fire before the emplace below, but _Release then waits for _lock and finds the
    // entry.
    if(epoll_ctl(_epoll, EPOLL_CTL_ADD, fd, &watch) != 0)
        return;
    _parked.emplace(id, Parked{std::move(item), HttpSilenceClock()});
}

void HttpIdleWatch::_Watch()
{
    constexpr int BATCH = 64;
    epoll_event events[BATCH];
    uint64_t last_check = HttpSilenceClock();
    while(_running.load() && !_thread.stop.load())
    {
        int n = epoll_wait(_epoll, events, BATCH, HTTP_SILENCE_CHECK_MS);
        for(int i = 0; i < n; i++)
            if(events[i].data.u64 != 0)
                _Release(events[i].data.u64);
        uint64_t now = HttpSilenceClock();
        // A steady flow of events may keep the wait from timing out, so elapsed time also triggers
        // the check; short of that, events do not cause a scan of the whole map.
        if(now - last_check >= uint64_t(HTTP_SILENCE_CHECK_MS) || n == 0)
            _CloseSilent(now), last_check = now;
    }
}

// Back to the queue: the connection has bytes to read, or its client has gone, which the request
// thread finds out when it reads.
void HttpIdleWatch::_Release(uint64_t id)
{
    HttpIncomingConnection item;
    {
        std::lock_guard<std::mutex> hold(_lock);
        auto found = _parked.find(id);
        if(found == _parked.end())
            return;
        item = std::move(found->second.item);
        _parked.erase(found);
        // Unregistered before the push: epoll would go on reporting unread bytes while a request
        // thread has the connection.
        epoll_ctl(_epoll, EPOLL_CTL_DEL, item.connection->GetHandle(), nullptr);
    }
    _queue->Push(std::move(item));
}

void HttpIdleWatch::_CloseSilent(uint64_t now)
{
    // Gathered under the lock and closed after it, so that closing does not hold up Park.
    std::vector<std::shared_ptr<HttpAcceptedSocket>> silent;
    {
        std::lock_guard<std::mutex> hold(_lock);
        for(auto it = _parked.begin(); it != _parked.end();)
        {
            if(now - it->second.since < HTTP_SILENCE_LIMIT_MS)
            {
                ++it;
                continue;
            }
            epoll_ctl(_epoll, EPOLL_CTL_DEL, it->second.item.connection->GetHandle(), nullptr);
            silent.push_back(std::move(it->second.item.connection));
            it = _parked.erase(it);
        }
    }
    for(auto& connection : silent)
        connection->Close();
}
} // namespace inet
