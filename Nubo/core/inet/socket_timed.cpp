/*
 * Puts a time limit on socket calls by making the descriptor non-blocking and waiting for it with
 * select. Connect and send try first and wait only when the call is pending; accept and receive
 * wait first and then try once. __Create turns blocking off, so a descriptor handed in through
 * Attach keeps the mode it came with. The limit applies to each wait, so a Send that keeps making
 * progress may outlast the send time-out.
 */
#include "Nubo/core/inet/socket_timed.h"

#include <algorithm>
#include <cerrno>

namespace inet
{
namespace
{
constexpr uint32_t SEND_PIECE_MAX = 32768;
}

bool SocketTimed::__Create(const sockaddr& addr, socklen_t len, int type, bool reuse, int family)
{
    if(!Socket::__Create(addr, len, type, reuse, family))
        return false;
    if(EnableNonblockingIO(true))
        return true;
    Close(); // a blocking socket would ignore every time-out
    return false;
}

bool SocketTimed::__ConnectTo(const sockaddr& addr, socklen_t len)
{
    if(connect(_descriptor, &addr, len) == 0)
        return true;
    return IsLastErrorOpPending() && _WaitForReady(_descriptor, true, _send_timeout);
}

bool SocketTimed::__Accept(Socket& conn, sockaddr& peer, socklen_t len)
{
    return _WaitForReady(_descriptor, false, _recv_timeout) && Socket::__Accept(conn, peer, len);
}

bool SocketTimed::Recv(void* buf, uint32_t size, uint32_t& got, bool)
{
    // select leaves errno alone on a time-out, so after this reset a non-zero value means that the
    // wait itself failed.
    errno = 0;
    if(!_WaitForReady(_descriptor, false, _recv_timeout) && errno != 0)
        return false;
    // Ready, or a quiet time-out: one try, where nothing to read yet is no failure.
    ssize_t n = recv(_descriptor, buf, size, 0);
    got = n > 0 ? uint32_t(n) : 0;
    return n >= 0 || IsLastErrorOpPending();
}

bool SocketTimed::__RecvFrom(void* buf, uint32_t size, uint32_t& got, sockaddr& from, socklen_t from_len,
                             bool)
{
    return _WaitForReady(_descriptor, false, _recv_timeout) &&
           Socket::__RecvFrom(buf, size, got, from, from_len);
}

bool SocketTimed::Send(const void* data, uint32_t len, bool no_wait, uint32_t* sent)
{
    if(sent)
        *sent = 0;
    auto p = static_cast<const char*>(data);
    while(len > 0)
    {
        // 100,000 bytes go as three pieces of 32,768 and one of 1,696 if each is taken whole;
        // MSG_NOSIGNAL turns a broken connection into an error instead of SIGPIPE.
        ssize_t n = send(_descriptor, p, std::min(len, SEND_PIECE_MAX), MSG_NOSIGNAL);
        if(n > 0)
        {
            if(sent)
                *sent += uint32_t(n);
            p += n, len -= uint32_t(n);
            continue;
        }
        if(!IsLastErrorOpPending())
        {
            _CloseIfDisconnected();
            return false;
        }
        // True here does not mean all was sent: the caller must compare sent with len.
        if(no_wait)
            return true;
        // A peer that stops reading must not hold the sender for ever: one time-out ends it.
        if(!_WaitForReady(_descriptor, true, _send_timeout))
            return false;
    }
    return true;
}

bool SocketTimed::__SendTo(const void* data, uint32_t len, const sockaddr& to, socklen_t to_len, bool no_wait)
{
    return _SendToWaiting(_descriptor, data, len, &to, to_len, no_wait, _send_timeout);
}
} // namespace inet
