#include "Nubo/core/inet/async_datagram_core.h"

#include <algorithm>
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
} // namespace

bool AsyncDatagramCoreBase::_Init(os::Thread::Function func, uint32_t thread_count, uint32_t stack_size)
{
    uint32_t cpus = ProcessorCount();
    uint32_t n = thread_count ? thread_count : cpus;
    {
        WriteLock hold(_lock);
        _watch.clear(), _objects.clear();
        _watch.reserve(MAX_OBJECTS), _objects.reserve(MAX_OBJECTS);
        _fdMax = -1;
    }
    bool pinned = n == cpus && n < 64;
    _threads = std::make_unique<os::Thread[]>(n);
    _threadCount = n;
    for(uint32_t i = 0; i < n; i++)
        _threads[i].Create(func, this, pinned ? 1ull << i : os::Thread::NO_AFFINITY, stack_size);
    return true;
}

bool AsyncDatagramCoreBase::_AddObject(int fd, void* obj)
{
    WriteLock hold(_lock);
    if(fd < 0 || IsTerminated() || _watch.size() >= size_t(MAX_OBJECTS))
        return false;
    if(std::any_of(_watch.begin(), _watch.end(), [fd](const pollfd& p) { return p.fd == fd; }))
        return false;
    _watch.push_back({fd, POLLIN, 0});
    _objects.push_back(obj);
    _fdMax = std::max(_fdMax.load(), fd);
    return true;
}

void AsyncDatagramCoreBase::_RemoveObject(int fd)
{
    WriteLock hold(_lock);
    for(size_t i = 0; i < _watch.size(); i++)
        if(_watch[i].fd == fd)
        {
            _watch.erase(_watch.begin() + long(i));
            _objects.erase(_objects.begin() + long(i));
            break;
        }
    if(!IsTerminated())
        _UpdateFDMax();
}

void AsyncDatagramCoreBase::_UpdateFDMax()
{
    int top = -1;
    for(const pollfd& p : _watch)
        top = std::max(top, p.fd);
    _fdMax = top;
}

bool AsyncDatagramCoreBase::_PickUpEvent(Event& event)
{
    if(IsTerminated())
        return false;
    pollfd copy[MAX_OBJECTS];
    int count;
    {
        ReadLock hold(_lock);
        count = int(_watch.size());
        std::copy(_watch.begin(), _watch.end(), copy);
    }
    int ready = count ? poll(copy, nfds_t(count), PICKUP_WAIT_MS) : poll(nullptr, 0, PICKUP_WAIT_MS);
    if(ready <= 0 || IsTerminated())
        return false;
    ReadLock hold(_lock);
    event.slots[0] = _FirstReady(copy, count);
    event.count = event.slots[0] ? 1 : 0;
    return true;
}

// The first descriptor of the copy, in registry order, that is ready and still registered.
void* AsyncDatagramCoreBase::_FirstReady(const pollfd* ready, int count) const
{
    for(int i = 0; i < count; i++)
    {
        if(!ready[i].revents)
            continue;
        for(size_t j = 0; j < _watch.size(); j++)
            if(_watch[j].fd == ready[i].fd)
                return _objects[j];
    }
    return nullptr;
}

void AsyncDatagramCoreBase::Term()
{
    if(IsTerminated())
        return;
    if(_threads)
        _threads[0].stop = true;
    {
        WriteLock hold(_lock);
        _watch.clear(), _objects.clear();
        _fdMax = FD_TERMINATED;
    }
    for(uint32_t i = 0; i < _threadCount; i++)
        _threads[i].WaitForEnding();
    _threads.reset();
    _threadCount = 0;
}
} // namespace inet
