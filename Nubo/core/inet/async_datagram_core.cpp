#include "Nubo/core/inet/async_datagram_core.h"

#include "Nubo/core/os/sysinfo.h"

#include <algorithm>
#include <cerrno>
#include <linux/futex.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace inet
{
namespace
{
using ReadLock = os::ReadWriteMutex::Holder<false>;
using WriteLock = os::ReadWriteMutex::Holder<true>;

constexpr uint32_t WATCHED = EPOLLIN | EPOLLONESHOT;

bool Watch(int epoll, int fd, int op)
{
    epoll_event e = {};
    e.data.fd = fd;
    e.events = WATCHED;
    return epoll_ctl(epoll, op, fd, &e) == 0;
}
} // namespace

// The threads are not bound to processors: the wait is handed to a parked thread, which must run
// at once, and a thread bound to a busy processor would keep every socket waiting for it.
bool AsyncDatagramCoreBase::_Init(os::Thread::Function func, uint32_t thread_count, uint32_t stack_size)
{
    uint32_t n = thread_count ? thread_count : uint32_t(os::GetNumberOfProcessors());
    bool started;
    {
        WriteLock hold(_lock);
        _registry.ShrinkSize(0);
        started = _OpenWatchSet();
        _fd_max = -1;
    }
    _reported = 0;
    _unready = 0;
    _threads = std::make_unique<os::Thread[]>(n);
    _thread_count = n;
    for(uint32_t i = 0; i < n && started; i++)
        started = _threads[i].Create(func, this, os::Thread::NO_AFFINITY, stack_size);
    started = started && _AllThreadsReady(n);
    if(!started)
        Term(); // a pump short of threads or without its watch set would look alive and serve nothing
    return started;
}

// A new thread may wait milliseconds for its first turn on a processor; datagrams that arrive
// meanwhile would find nobody to read them.
bool AsyncDatagramCoreBase::_AllThreadsReady(uint32_t n)
{
    for(uint32_t reported; (reported = _reported.load()) < n;)
        _reported.wait(reported);
    return _unready.load() == 0;
}

void AsyncDatagramCoreBase::_ReportThreadStart(bool ready)
{
    if(!ready)
        _unready++;
    _reported++;
    _reported.notify_all();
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
    _fd_max = std::max(_fd_max.load(), fd);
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
    _fd_max = top;
}

void AsyncDatagramCoreBase::_Wake(Waiter& w)
{
    w.turn = 1;
    syscall(SYS_futex, &w.turn, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// A watch handed to a thread that has not run yet is taken back: the thread that asks has just run,
// and a busy machine may keep the other one waiting for a processor while sockets fill up.
bool AsyncDatagramCoreBase::_TakeTheWatch(Waiter& self)
{
    std::unique_lock<std::mutex> hold(_wait_lock);
    if(_watcher == &self || !_watcher || !_watcher->started)
    {
        _watcher = &self;
        return self.started = true;
    }
    if(IsTerminated())
        return false;
    self.turn = 0;
    _parked.push_back(&self);
    hold.unlock();
    while(self.turn.load() == 0) // woken with the watch, or by the stop
        syscall(SYS_futex, &self.turn, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    hold.lock();
    return self.started = _watcher == &self; // false: taken back meanwhile, or stopped
}

void AsyncDatagramCoreBase::_HandOverTheWatch(Waiter& self)
{
    std::lock_guard<std::mutex> hold(_wait_lock);
    if(_watcher != &self)
        return;
    _watcher = nullptr;
    if(_parked.empty())
        return;
    _watcher = _parked.back();
    _parked.pop_back();
    _watcher->started = false;
    _Wake(*_watcher);
}

void AsyncDatagramCoreBase::_WakeParked()
{
    std::lock_guard<std::mutex> hold(_wait_lock);
    for(Waiter* w : _parked)
        _Wake(*w);
    _parked.clear();
    _watcher = nullptr;
}

bool AsyncDatagramCoreBase::_PickUpEvent(Event& event)
{
    thread_local Waiter self;
    if(IsTerminated() || _epoll == -1 || !_TakeTheWatch(self) || IsTerminated())
        return false;
    epoll_event ready;
    if(epoll_wait(_epoll, &ready, 1, PICKUP_WAIT_MS) != 1 || IsTerminated())
        return false; // still the watcher
    _HandOverTheWatch(self);
    void* obj = _ObjectOf(ready.data.fd);
    event.count = obj ? 1 : 0;
    event.slots[0] = obj;
    return true;
}

void* AsyncDatagramCoreBase::_TakeReady()
{
    epoll_event ready;
    if(IsTerminated() || epoll_wait(_epoll, &ready, 1, 0) != 1)
        return nullptr;
    return _ObjectOf(ready.data.fd);
}

void* AsyncDatagramCoreBase::_ObjectOf(int fd)
{
    ReadLock hold(_lock);
    Entry* e = _Find(fd);
    return e ? e->obj : nullptr;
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
        _fd_max = FD_TERMINATED;
    }
    _WakeParked(); // after the terminated state is set: no thread parks from then on
    for(uint32_t i = 0; i < _thread_count; i++)
        _threads[i].WaitForEnding();
    _threads.reset();
    _thread_count = 0;
    if(_epoll != -1)
        close(_epoll);
    _epoll = -1;
}
} // namespace inet
