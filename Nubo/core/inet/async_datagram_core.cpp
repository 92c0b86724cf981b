#include "Nubo/core/inet/async_datagram_core.h"

#include <algorithm>
#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

namespace inet
{
namespace
{
using ReadLock = os::ReadWriteMutex::Holder<false>;
using WriteLock = os::ReadWriteMutex::Holder<true>;

uint32_t ProcessorCount()
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? uint32_t(n) : 1;
}

constexpr uint32_t WATCHED = EPOLLIN | EPOLLONESHOT;

bool Watch(int epoll, int fd, int op)
{
    epoll_event e = {};
    e.data.fd = fd;
    e.events = WATCHED;
    return epoll_ctl(epoll, op, fd, &e) == 0;
}
} // namespace

bool AsyncDatagramCoreBase::_Init(os::Thread::Function func, uint32_t thread_count, uint32_t stack_size)
{
    uint32_t cpus = ProcessorCount();
    uint32_t n = thread_count ? thread_count : cpus;
    {
        WriteLock hold(_lock);
        _registry.ShrinkSize(0);
        _OpenWatchSet();
        _fdMax = -1;
    }
    bool pinned = n == cpus && n < 64;
    _threads = std::make_unique<os::Thread[]>(n);
    _threadCount = n;
    for(uint32_t i = 0; i < n; i++)
        _threads[i].Create(func, this, pinned ? 1ull << i : os::Thread::NO_AFFINITY, stack_size);
    return true;
}

bool AsyncDatagramCoreBase::_OpenWatchSet()
{
    if(_epoll == -1)
        _epoll = epoll_create1(EPOLL_CLOEXEC);
    return _epoll != -1;
}

AsyncDatagramCoreBase::Entry* AsyncDatagramCoreBase::_Find(int fd)
{
    for(Entry& e : _registry)
        if(e.fd == fd)
            return &e;
    return nullptr;
}

bool AsyncDatagramCoreBase::_AddObject(int fd, void* obj)
{
    WriteLock hold(_lock);
    if(fd < 0 || IsTerminated() || _registry.GetSize() >= uint32_t(MAX_OBJECTS) || _Find(fd))
        return false;
    if(!_OpenWatchSet() || !Watch(_epoll, fd, EPOLL_CTL_ADD))
        return false;
    _registry.push_back(Entry{fd, obj});
    _fdMax = std::max(_fdMax.load(), fd);
    return true;
}

void AsyncDatagramCoreBase::_RemoveObject(int fd)
{
    WriteLock hold(_lock);
    if(Entry* e = _Find(fd))
    {
        epoll_ctl(_epoll, EPOLL_CTL_DEL, fd, nullptr); // a descriptor closed already has left the set
        _registry.erase(uint32_t(e - _registry.Begin()));
    }
    if(!IsTerminated())
        _UpdateFDMax();
}

void AsyncDatagramCoreBase::_Rearm(int fd)
{
    Watch(_epoll, fd, EPOLL_CTL_MOD); // a socket removed meanwhile stays out
}

void AsyncDatagramCoreBase::_UpdateFDMax()
{
    int top = -1;
    for(const Entry& e : _registry)
        top = std::max(top, e.fd);
    _fdMax = top;
}

bool AsyncDatagramCoreBase::_PickUpEvent(Event& event)
{
    if(IsTerminated() || _epoll == -1)
        return false;
    epoll_event ready;
    if(epoll_wait(_epoll, &ready, 1, PICKUP_WAIT_MS) != 1 || IsTerminated())
        return false;
    ReadLock hold(_lock);
    Entry* e = _Find(ready.data.fd);
    event.count = e ? 1 : 0;
    event.slots[0] = e ? e->obj : nullptr;
    return true;
}

void AsyncDatagramCoreBase::Term()
{
    if(IsTerminated())
        return;
    if(_threads)
        _threads[0].stop = true;
    {
        WriteLock hold(_lock);
        for(const Entry& e : _registry)
            epoll_ctl(_epoll, EPOLL_CTL_DEL, e.fd, nullptr);
        _registry.ShrinkSize(0);
        _fdMax = FD_TERMINATED;
    }
    for(uint32_t i = 0; i < _threadCount; i++)
        _threads[i].WaitForEnding();
    _threads.reset();
    _threadCount = 0;
    if(_epoll != -1)
        close(_epoll);
    _epoll = -1;
}
} // namespace inet
