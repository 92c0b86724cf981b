#pragma once
// Waits for one socket with select. select cannot watch a descriptor at or above FD_SETSIZE: such
// a descriptor sets nothing, so a wait on it simply times out instead of writing past the set.
//
// Threads: no state of its own; any thread may wait on or send through a descriptor it may use.
// On failure: false, with errno from the failed call; a time-out, or a datagram sent only in part
// (which is not sent again), leaves errno as it was.
#include <cstdint>
#include <sys/select.h>
#include <sys/socket.h>

namespace inet
{
struct _FD
{
    fd_set set;
    int count; // the descriptor count to hand to select: 0 when nothing is set

    explicit _FD(int fd)
    {
        FD_ZERO(&set);
        count = 0;
        if(fd >= 0 && fd < FD_SETSIZE)
            FD_SET(fd, &set), count = fd + 1;
    }
};

// True when fd became readable (or writable) within the time-out.
[[nodiscard]] bool _WaitForReady(int fd, bool writable, timeval timeout);

// One datagram: sent whole (true), or, on a full send buffer and unless no_wait, sent again after
// one wait for room of at most the time-out. Partial sends and other errors answer false.
[[nodiscard]] bool _SendToWaiting(int fd, const void* data, uint32_t len, const sockaddr* to,
                                  socklen_t to_len, bool no_wait, timeval timeout);
} // namespace inet
