/*
 * Waits for one descriptor with a fresh select per call, and tries a datagram again whenever such
 * a wait finds room after a full send buffer.
 */
#include "Nubo/core/inet/socket_wait.h"

#include "Nubo/core/inet/socket.h"

namespace inet
{
bool _WaitForReady(int fd, bool writable, timeval timeout)
{
    _FD one(fd);
    // select may write the remaining time into timeout, which is this call's own copy.
    return select(one.count, writable ? nullptr : &one.set, writable ? &one.set : nullptr, nullptr,
                  &timeout) == 1;
}

bool _SendToWaiting(int fd, const void* data, uint32_t len, const sockaddr* to, socklen_t to_len,
                    bool no_wait, timeval timeout)
{
    for(;;)
    {
        ssize_t n = sendto(fd, data, len, MSG_NOSIGNAL, to, to_len);
        if(n == ssize_t(len))
            return true;
        if(n >= 0 || no_wait || !Socket::IsLastErrorOpPending())
            return false;
        if(!_WaitForReady(fd, true, timeout))
            return false;
    }
}
} // namespace inet
