#pragma once
// inet::SocketEvent: a list of descriptors watched by one select over up to three sets
// (readable, writable, exceptional). After WaitForEvents each set enumerates its ready
// descriptors in list order.
//
// Threads: one thread owns the list and its waits; the descriptors may be used elsewhere.
// On failure: Add and Assign answer false for a descriptor select cannot watch (Assign keeps
// the list as it was); WaitForEvents answers -1 with the cause in errno.
#include "Nubo/core/rt/buffer.h"

#include <cstdint>
#include <sys/select.h>

namespace inet
{
class SocketEvent
{
public:
    using DescriptorList = rt::BufferOpBase<rt::_details::BufStgAdjustable<int, uint32_t>>;

    enum : uint32_t
    {
        FD_READ = 1,
        FD_WRITE = 2,
        FD_EXCEPTION = 4,
    };

    class my_fd_set
    {
        friend class SocketEvent;
        const DescriptorList& _list;
        int _cursor = -1;
        fd_set* _set = nullptr;

        my_fd_set(const DescriptorList& list, bool present);

    public:
        ~my_fd_set();
        my_fd_set(const my_fd_set&) = delete;
        my_fd_set& operator=(const my_fd_set&) = delete;
        // The next ready descriptor after the cursor, -1 when there is none (or no set).
        int get_next_event();
        bool IsPresent() const { return _set != nullptr; }
    };

    explicit SocketEvent(uint32_t sets = FD_READ);
    SocketEvent(const SocketEvent&) = delete;
    SocketEvent& operator=(const SocketEvent&) = delete;

    // select cannot watch a descriptor at or above FD_SETSIZE: such a descriptor is refused.
    bool Add(int fd);
    [[nodiscard]] bool Assign(const int* fds, uint32_t count);
    uint32_t Remove(int fd);
    // Clears the sets too, so that no bit of a descriptor that may be closed by now is watched.
    void RemoveAll();
    void _UpdateFDMax();
    uint32_t GetCount() const { return _fds.GetSize(); }
    int GetFDMax() const { return _fd_max; }
    // Ready descriptors (0 on time-out, -1 on failure); 0xFFFFFFFF waits without limit.
    int WaitForEvents(uint32_t timeout_ms = 0xFFFFFFFF);

private:
    DescriptorList _fds;

public:
    my_fd_set fd_set_read;
    my_fd_set fd_set_write;
    my_fd_set fd_set_exception;

private:
    int _fd_max = 0;

    void _ClearSets();

    my_fd_set* _sets[3] = {&fd_set_read, &fd_set_write, &fd_set_exception};
};
} // namespace inet
