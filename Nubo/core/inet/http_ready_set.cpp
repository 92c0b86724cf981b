#include "Nubo/core/inet/http_ready_set.h"

#include "Nubo/core/inet/http_silence.h"

#include <algorithm>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace inet
{
namespace
{
// When a parked connection is given up: after the silence limit, or at its request's header
// deadline when that comes first.
uint64_t DeadlineOf(const HttpIncomingConnection& item, uint64_t now)
{
    uint64_t deadline = now + HTTP_SILENCE_LIMIT_MS;
    if(item.pending.InHeaderBlock())
        deadline = std::min(deadline, item.pending.started_ms + HTTP_HEADER_DEADLINE_MS);
    return deadline;
}

bool Watch(int epoll, int fd, uint64_t key, uint32_t events)
{
    epoll_event event = {events, {.u64 = key}};
    return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

void CloseDescriptor(int& fd)
{
    if(fd != -1)
        close(fd), fd = -1;
}
} // namespace

bool HttpReadySet::Open()
{
    Close();
    _epoll = epoll_create1(EPOLL_CLOEXEC);
    _queued = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    _stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if(_epoll == -1 || _queued == -1 || _stop == -1 || !Watch(_epoll, _queued, QUEUED_KEY, EPOLLIN) ||
       !Watch(_epoll, _stop, STOP_KEY, EPOLLIN))
    {
        Close();
        return false;
    }
    _last_deadline_check = HttpSilenceClock();
    _open = true;
    return true;
}

void HttpReadySet::Close()
{
    std::vector<Slot> waiting;
    {
        std::lock_guard<std::mutex> hold(_lock);
        _open = false;
        waiting.swap(_slots);
        _free.clear();
    }
    for(Slot& slot : waiting)
        if(slot.used)
            slot.item.connection->Close();
    CloseDescriptor(_epoll);
    CloseDescriptor(_queued);
    CloseDescriptor(_stop);
}

void HttpReadySet::NotifyQueued()
{
    uint64_t one = 1;
    if(write(_queued, &one, sizeof(one)) != sizeof(one))
        return; // the counter is full: the threads still find the item at their next look
}

void HttpReadySet::WakeAll()
{
    uint64_t one = 1;
    if(write(_stop, &one, sizeof(one)) != sizeof(one))
        return; // written before: everyone is awake already
}

void HttpReadySet::Park(HttpIncomingConnection&& item)
{
    int fd = item.connection->GetHandle();
    std::lock_guard<std::mutex> hold(_lock);
    if(!_open.load() || fd == -1)
        return;
    uint32_t index;
    if(_free.empty())
        index = uint32_t(_slots.size()), _slots.emplace_back();
    else
        index = _free.back(), _free.pop_back();
    Slot& slot = _slots[index];
    // A connection stays in the set from its first wait on; later waits only re-arm it.
    epoll_event event = {EPOLLIN | EPOLLRDHUP | EPOLLONESHOT,
                         {.u64 = uint64_t(++slot.generation) << 32 | index}};
    // A descriptor attached in place of the watched one is new to the set.
    bool armed = item.watched && epoll_ctl(_epoll, EPOLL_CTL_MOD, fd, &event) == 0;
    if(!armed && epoll_ctl(_epoll, EPOLL_CTL_ADD, fd, &event) != 0)
    {
        _free.push_back(index);
        return;
    }
    item.watched = true;
    slot.deadline = DeadlineOf(item, HttpSilenceClock());
    slot.item = std::move(item);
    slot.used = true;
}

bool HttpReadySet::Next(HttpConnectionQueue& queue, HttpIncomingConnection& item, int timeout_ms)
{
    epoll_event event;
    int n = epoll_wait(_epoll, &event, 1, timeout_ms);
    _CloseOverdue();
    if(n != 1 || event.data.u64 == STOP_KEY)
        return false;
    if(event.data.u64 != QUEUED_KEY)
        return _Take(event.data.u64, item);
    uint64_t one;
    if(read(_queued, &one, sizeof(one)) != sizeof(one))
        return false; // another thread took the signal
    // The signal stands for an item that is in the queue, but try_dequeue may miss it while other
    // threads take items (it reads the queue's two ends one after the other): a signal given up
    // here would strand the item, and with it the connection. The queue's own blocking wait loops
    // the same way.
    while(!queue.try_dequeue(item))
        sched_yield();
    return true;
}

bool HttpReadySet::_Take(uint64_t key, HttpIncomingConnection& item)
{
    uint32_t index = uint32_t(key), generation = uint32_t(key >> 32);
    std::lock_guard<std::mutex> hold(_lock);
    if(index >= _slots.size() || !_slots[index].used || _slots[index].generation != generation)
        return false;
    Slot& slot = _slots[index];
    item = std::move(slot.item);
    slot.used = false;
    _free.push_back(index);
    return true;
}

// At most once per HTTP_SILENCE_CHECK_MS, by whichever thread comes first.
void HttpReadySet::_CloseOverdue()
{
    uint64_t now = HttpSilenceClock(), last = _last_deadline_check.load();
    if(now - last < uint64_t(HTTP_SILENCE_CHECK_MS) ||
       !_last_deadline_check.compare_exchange_strong(last, now))
        return;
    std::vector<HttpIncomingConnection> overdue; // with the bytes they carry
    {
        std::lock_guard<std::mutex> hold(_lock);
        for(uint32_t index = 0; index < _slots.size(); index++)
        {
            Slot& slot = _slots[index];
            if(!slot.used || now < slot.deadline)
                continue;
            epoll_ctl(_epoll, EPOLL_CTL_DEL, slot.item.connection->GetHandle(), nullptr);
            overdue.push_back(std::move(slot.item));
            slot.used = false;
            _free.push_back(index);
        }
    }
    for(HttpIncomingConnection& item : overdue)
        item.connection->Close();
}
} // namespace inet
