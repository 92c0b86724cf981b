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

bool HttpReadySet::Open(uint32_t shards)
{
    Close();
    _stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bool opened = _stop != -1;
    for(uint32_t i = 0; opened && i < std::max(shards, 1u); i++)
    {
        Shard& shard = *_shards.emplace_back(std::make_unique<Shard>());
        shard.epoll = epoll_create1(EPOLL_CLOEXEC);
        shard.queued = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
        opened = shard.epoll != -1 && shard.queued != -1 &&
                 Watch(shard.epoll, shard.queued, QUEUED_KEY, EPOLLIN) &&
                 Watch(shard.epoll, _stop, STOP_KEY, EPOLLIN);
    }
    if(!opened)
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
    _open = false;
    for(auto& shard : _shards)
    {
        std::vector<Slot> waiting;
        {
            std::lock_guard<std::mutex> hold(shard->lock);
            waiting.swap(shard->slots);
            shard->free.clear();
        }
        for(Slot& slot : waiting)
            if(slot.used)
                slot.item.connection->Close();
        CloseDescriptor(shard->epoll);
        CloseDescriptor(shard->queued);
    }
    _shards.clear();
    CloseDescriptor(_stop);
}

uint32_t HttpReadySet::_IdlestShard(uint32_t preferred) const
{
    uint32_t idlest = preferred;
    for(uint32_t i = 0; i < _shards.size(); i++)
        if(_shards[i]->idle.load(std::memory_order_relaxed) >
           _shards[idlest]->idle.load(std::memory_order_relaxed))
            idlest = i;
    return idlest;
}

void HttpReadySet::NotifyQueued()
{
    uint32_t turn = _next_queued.fetch_add(1, std::memory_order_relaxed) % uint32_t(_shards.size());
    uint64_t one = 1;
    if(write(_shards[_IdlestShard(turn)]->queued, &one, sizeof(one)) != sizeof(one))
        return; // the counter is full: the threads still find the item at their next look
}

void HttpReadySet::WakeAll()
{
    uint64_t one = 1;
    if(write(_stop, &one, sizeof(one)) != sizeof(one))
        return; // written before: everyone is awake already
}

void HttpReadySet::Park(HttpIncomingConnection&& item, uint32_t own_shard)
{
    const int fd = item.connection->GetHandle();
    if(fd == -1 || !_open.load())
        return;
    // Where a thread will see it soon: its own shard, unless every thread there is busy.
    Shard& shard =
        *_shards[_shards[own_shard]->idle.load(std::memory_order_relaxed) > 0 ? own_shard
                                                                              : _IdlestShard(own_shard)];
    // A connection stays in an epoll set from its first wait there; later waits only re-arm it. A
    // descriptor attached in place of the watched one is new to the set.
    const int watched_in = item.watched_in;
    item.watched_in = shard.epoll;
    uint64_t key;
    {
        std::lock_guard<std::mutex> hold(shard.lock);
        uint32_t index;
        if(shard.free.empty())
            index = uint32_t(shard.slots.size()), shard.slots.emplace_back();
        else
            index = shard.free.back(), shard.free.pop_back();
        Slot& slot = shard.slots[index];
        key = uint64_t(++slot.generation) << 32 | index;
        slot.deadline = DeadlineOf(item, HttpSilenceClock());
        slot.item = std::move(item);
        slot.used = true;
        slot.armed = false;
    }
    // Armed outside the lock, which the shard's threads take for every connection they wake for;
    // the slot is filled first, as its event may come at once.
    epoll_event event = {EPOLLIN | EPOLLRDHUP | EPOLLONESHOT, {.u64 = key}};
    if(watched_in != -1 && watched_in != shard.epoll)
        epoll_ctl(watched_in, EPOLL_CTL_DEL, fd, nullptr);
    bool armed = (watched_in == shard.epoll && epoll_ctl(shard.epoll, EPOLL_CTL_MOD, fd, &event) == 0) ||
                 epoll_ctl(shard.epoll, EPOLL_CTL_ADD, fd, &event) == 0;
    HttpIncomingConnection unwatched;
    {
        std::lock_guard<std::mutex> hold(shard.lock);
        Slot& slot = shard.slots[uint32_t(key)];
        // Its event may have come and gone already.
        if(!slot.used || slot.generation != uint32_t(key >> 32))
            return;
        if(armed)
        {
            slot.armed = true;
            return;
        }
        unwatched = std::move(slot.item);
        slot.used = false;
        shard.free.push_back(uint32_t(key));
    }
}

bool HttpReadySet::Next(HttpConnectionQueue& queue, HttpIncomingConnection& item, int timeout_ms,
                        uint32_t shard_index)
{
    Shard* shard = _shards[shard_index].get();
    epoll_event event;
    shard->idle.fetch_add(1, std::memory_order_relaxed);
    int n = epoll_wait(shard->epoll, &event, 1, timeout_ms);
    shard->idle.fetch_sub(1, std::memory_order_relaxed);
    _CloseOverdue();
    // A thread that waited in vain looks into the other shards once, in case all of a shard's
    // threads are busy in long handlers while its connections wait.
    for(uint32_t i = 1; n == 0 && i < _shards.size(); i++)
    {
        shard = _shards[(shard_index + i) % _shards.size()].get();
        n = epoll_wait(shard->epoll, &event, 1, 0);
    }
    if(n != 1 || event.data.u64 == STOP_KEY)
        return false;
    if(event.data.u64 != QUEUED_KEY)
        return _Take(*shard, event.data.u64, item);
    uint64_t one;
    if(read(shard->queued, &one, sizeof(one)) != sizeof(one))
        return false; // another thread took the signal
    // The signal stands for an item that is in the queue, but try_dequeue may miss it while other
    // threads take items (it reads the queue's two ends one after the other): a signal given up
    // here would strand the item, and with it the connection. The queue's own blocking wait loops
    // the same way.
    while(!queue.try_dequeue(item))
        sched_yield();
    return true;
}

bool HttpReadySet::_Take(Shard& shard, uint64_t key, HttpIncomingConnection& item)
{
    uint32_t index = uint32_t(key), generation = uint32_t(key >> 32);
    std::lock_guard<std::mutex> hold(shard.lock);
    if(index >= shard.slots.size() || !shard.slots[index].used || shard.slots[index].generation != generation)
        return false;
    Slot& slot = shard.slots[index];
    item = std::move(slot.item);
    slot.used = false;
    shard.free.push_back(index);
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
    for(auto& shard : _shards)
    {
        std::lock_guard<std::mutex> hold(shard->lock);
        for(uint32_t index = 0; index < shard->slots.size(); index++)
        {
            Slot& slot = shard->slots[index];
            // A slot not armed yet is its parker's until it is.
            if(!slot.used || !slot.armed || now < slot.deadline)
                continue;
            epoll_ctl(shard->epoll, EPOLL_CTL_DEL, slot.item.connection->GetHandle(), nullptr);
            overdue.push_back(std::move(slot.item));
            slot.used = false;
            shard->free.push_back(index);
        }
    }
    for(HttpIncomingConnection& item : overdue)
        item.connection->Close();
}
} // namespace inet
