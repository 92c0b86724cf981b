/*
 * Keeps a descriptor list and runs select on it through up to three sets. The constructor's flags
 * decide which sets exist; an absent one goes to select as null. WaitForEvents marks the whole
 * list in each set, select leaves only the ready ones marked, and get_next_event walks the list by
 * position to find them. Results should therefore be read before the list changes or another wait
 * begins.
 */
#include "Nubo/core/inet/socket_event.h"

#include "Nubo/core/rt/mem_alloc.h"

#include <algorithm>

namespace inet
{
namespace
{
bool Watchable(int fd) { return fd >= 0 && fd < FD_SETSIZE; }
} // namespace

SocketEvent::my_fd_set::my_fd_set(const DescriptorList& list, bool present) : _list(list)
{
    if(!present)
        return;
    _set = static_cast<fd_set*>(rt::_details::Malloc32AL(sizeof(fd_set)));
    if(_set)
        FD_ZERO(_set);
}

SocketEvent::my_fd_set::~my_fd_set() { rt::_details::Free32AL(_set); }

int SocketEvent::my_fd_set::get_next_event()
{
    if(!_set)
        return -1;
    int count = int(_list.GetSize());
    while(++_cursor < count)
        if(FD_ISSET(_list[uint32_t(_cursor)], _set))
            return _list[uint32_t(_cursor)];
    // Parked at the end, so further calls keep answering -1 until the next wait rewinds the
    // cursor.
    _cursor = count;
    return -1;
}

SocketEvent::SocketEvent(uint32_t sets)
    : fd_set_read(_fds, sets & FD_READ), fd_set_write(_fds, sets & FD_WRITE),
      fd_set_exception(_fds, sets & FD_EXCEPTION)
{
}

bool SocketEvent::Add(int fd)
{
    if(!Watchable(fd))
        return false;
    if(std::find(_fds.begin(), _fds.end(), fd) == _fds.end())
    {
        _fds.push_back(fd);
        _fd_max = std::max(_fd_max, fd);
    }
    return true;
}

bool SocketEvent::Assign(const int* fds, uint32_t count)
{
    if(!std::all_of(fds, fds + count, Watchable))
        return false;
    _fds = rt::Buffer_Ref<int, uint32_t>(fds, count);
    _ClearSets();
    _UpdateFDMax();
    return true;
}

uint32_t SocketEvent::Remove(int fd)
{
    // Runs backwards because erase shifts later entries down, and goes on after a match since
    // Assign may have stored duplicates.
    for(uint32_t i = _fds.GetSize(); i-- > 0;)
        if(_fds[i] == fd)
            _fds.erase(i);
    // WaitForEvents only adds bits, so one left here would keep a removed descriptor watched.
    if(Watchable(fd))
        for(my_fd_set* s : _sets)
            if(s->_set)
                FD_CLR(fd, s->_set);
    _UpdateFDMax();
    return GetCount();
}

void SocketEvent::RemoveAll()
{
    _fds.ShrinkSize(0);
    _ClearSets();
}

void SocketEvent::_ClearSets()
{
    for(my_fd_set* s : _sets)
        if(s->_set)
            FD_ZERO(s->_set);
}

void SocketEvent::_UpdateFDMax()
{
    _fd_max = _fds.IsEmpty() ? 0 : *std::max_element(_fds.begin(), _fds.end());
}

int SocketEvent::WaitForEvents(uint32_t timeout_ms)
{
    if(_fds.IsEmpty())
        return 0;
    for(my_fd_set* s : _sets)
    {
        s->_cursor = -1;
        if(s->_set)
            for(int fd : _fds)
                FD_SET(fd, s->_set);
    }
    // 1500 ms becomes 1 s and 500,000 microseconds.
    timeval timeout = {time_t(timeout_ms / 1000), suseconds_t((timeout_ms % 1000) * 1000)};
    return select(_fd_max + 1, fd_set_read._set, fd_set_write._set, fd_set_exception._set,
                  timeout_ms == 0xFFFFFFFF ? nullptr : &timeout);
}
} // namespace inet
