/*
 * Wraps one socket descriptor, with -1 meaning none. __Create makes, configures and binds it in
 * one step; after that it can connect, listen, send and receive. The calls answer success as a
 * bool and leave the reason in errno, which the GetLastError and IsLastError functions read, so
 * these must be asked before another system call overwrites it. Close and Detach are the two ways
 * a descriptor leaves the object.
 */
#include "Nubo/core/inet/socket.h"

#include "Nubo/core/os/log.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace inet
{
namespace
{
// Writing to a broken stream fails with EPIPE instead of killing the process; stream sends also
// pass MSG_NOSIGNAL, this covers writes that do not.
const bool _SigPipeIgnored = (std::signal(SIGPIPE, SIG_IGN), true);

void SetOption(int fd, int name, int value) { setsockopt(fd, SOL_SOCKET, name, &value, sizeof(value)); }

// Answers -1 when fd is not an open socket, which IsValid uses as its test.
int SocketType(int fd)
{
    int type = 0;
    socklen_t len = sizeof(type);
    if(getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0)
        return -1;
    return type;
}
} // namespace

// Compares two 16-byte addresses. Copying them into words first lets the arguments have any
// alignment.
bool IN6_ADDR_EQUAL(const void* a, const void* b)
{
    uint64_t wa[2], wb[2];
    std::memcpy(wa, a, 16);
    std::memcpy(wb, b, 16);
    return wa[0] == wb[0] && wa[1] == wb[1];
}

bool Socket::__Create(const sockaddr& addr, socklen_t len, int type, bool reuse, int family)
{
    (void)_SigPipeIgnored;
    _descriptor = socket(family, type, 0);
    if(_descriptor != -1)
    {
        if(type == SOCK_DGRAM)
            SetOption(_descriptor, SO_BROADCAST, 1);
        else if(type == SOCK_STREAM)
        {
            // Closing discards unsent data and resets the connection.
            linger off = {1, 0};
            setsockopt(_descriptor, SOL_SOCKET, SO_LINGER, &off, sizeof(off));
        }
        // Address reuse is consulted by bind, so it has to be set before it.
        if(reuse)
            SetOption(_descriptor, SO_REUSEADDR, 1);
        if(bind(_descriptor, &addr, len) == 0)
            return true;
    }
    // Taken at once, because logging and Close below can overwrite errno. It is put back at the
    // end, so the caller sees why the socket or bind call failed.
    int err = GetLastError();
    char line[64];
    std::snprintf(line, sizeof(line), "[NET]: Socket Creation Error = %d", err);
    os::LogWrite(line, __FILE__, __LINE__, __func__, os::LOG_CONSOLE | os::LOG_WARNING);
    Close();
    errno = err;
    return false;
}

void Socket::Close()
{
    if(_descriptor == -1)
        return;
    // The member is cleared first, so a second Close does nothing and cannot close a descriptor
    // number the system has since given to something else.
    int fd = _descriptor;
    _descriptor = -1;
    if(SocketType(fd) == SOCK_STREAM)
        shutdown(fd, SHUT_RDWR);
    close(fd);
}

// The caller takes over the descriptor and has to close it; this object is left empty.
int Socket::Detach()
{
    int fd = _descriptor;
    _descriptor = -1;
    return fd;
}

bool Socket::__GetPeerName(sockaddr& addr, socklen_t len) const
{
    socklen_t got = len;
    // The size the system reports must equal len, so an IPv4 peer (16 bytes) is not accepted into
    // an IPv6 address (28 bytes).
    return getpeername(_descriptor, &addr, &got) == 0 && got == len;
}

bool Socket::__GetBindName(sockaddr& addr, socklen_t len) const
{
    socklen_t got = len;
    return getsockname(_descriptor, &addr, &got) == 0;
}

uint16_t Socket::GetBindPort() const
{
    // The larger of the two layouts, so either family fits. The family field sits at the same
    // place in both and tells which port to read.
    sockaddr_in6 addr = {};
    socklen_t len = sizeof(addr);
    if(getsockname(_descriptor, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    if(addr.sin6_family == AF_INET6)
        return ntohs(addr.sin6_port);
    if(addr.sin6_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    return 0;
}

bool Socket::__ConnectTo(const sockaddr& addr, socklen_t len)
{
    return connect(_descriptor, &addr, len) == 0;
}

bool Socket::IsValid() const { return _descriptor != -1 && SocketType(_descriptor) != -1; }

bool Socket::IsConnected() const
{
    sockaddr_in6 addr;
    socklen_t len = sizeof(addr);
    // The system names a peer only for a connected socket, so a bound or listening one answers
    // false.
    return IsValid() && getpeername(_descriptor, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
}

// True only when all len bytes were taken; a partial send answers false and the count is not
// reported. A lost connection also closes the socket, while other errors, such as a full buffer on
// a nonblocking socket, leave it open.
bool Socket::Send(const void* data, uint32_t len)
{
    if(send(_descriptor, data, len, MSG_NOSIGNAL) == ssize_t(len))
        return true;
    _CloseIfDisconnected();
    return false;
}

bool Socket::__SendTo(const void* data, uint32_t len, const sockaddr& to, socklen_t to_len)
{
    return sendto(_descriptor, data, len, MSG_NOSIGNAL, &to, to_len) == ssize_t(len);
}

bool Socket::Recv(void* buf, uint32_t size, uint32_t& got, bool peek)
{
    ssize_t n = recv(_descriptor, buf, size, peek ? MSG_PEEK : 0);
    // On a stream, true with got at 0 means the peer has ended its side; an error answers false,
    // also with got at 0.
    got = n > 0 ? uint32_t(n) : 0;
    return n >= 0;
}

bool Socket::__RecvFrom(void* buf, uint32_t size, uint32_t& got, sockaddr& from, socklen_t from_len,
                        bool peek)
{
    socklen_t addr_len = from_len;
    ssize_t n = recvfrom(_descriptor, buf, size, peek ? MSG_PEEK : 0, &from, &addr_len);
    got = n > 0 ? uint32_t(n) : 0;
    // got is set even when the sender's address has an unexpected size and the answer is false.
    return n >= 0 && addr_len == from_len;
}

bool Socket::SetBufferSize(int size, bool receive)
{
    return setsockopt(_descriptor, SOL_SOCKET, receive ? SO_RCVBUF : SO_SNDBUF, &size, sizeof(size)) == 0;
}

bool Socket::Listen(uint32_t backlog) { return listen(_descriptor, int(backlog)) == 0; }

// conn should hold no descriptor, since the one it has is replaced without being closed. When the
// peer address has another size the answer is false, yet conn already owns the accepted
// connection.
bool Socket::__Accept(Socket& conn, sockaddr& peer, socklen_t len)
{
    socklen_t got = len;
    int fd = accept(_descriptor, &peer, &got);
    if(fd == -1)
        return false;
    conn._descriptor = fd;
    return got == len;
}

bool Socket::EnableNonblockingIO(bool on)
{
    // The request reads an int through the pointer, so the bool is widened first.
    int value = on;
    return ioctl(_descriptor, FIONBIO, &value) == 0;
}

// __Create already turns broadcast on for datagram sockets. A failure here is only logged, not
// reported to the caller.
void Socket::EnableDatagramBroadcast(bool on)
{
    int value = on;
    if(setsockopt(_descriptor, SOL_SOCKET, SO_BROADCAST, &value, sizeof(value)) == 0)
        return;
    char line[160];
    std::snprintf(line, sizeof(line), "[NET]: failed to enable broadcast (err:%s)", std::strerror(errno));
    os::LogWrite(line, __FILE__, __LINE__, __func__, os::LOG_CONSOLE | os::LOG_FILE | os::LOG_WARNING);
}

int Socket::GetLastError() { return errno; }

// EAGAIN comes from a nonblocking transfer that would have to wait, EINPROGRESS from a nonblocking
// connect still under way.
bool Socket::IsLastErrorOpPending() { return errno == EAGAIN || errno == EINPROGRESS; }

bool Socket::IsLastErrorDisconnected()
{
    return errno == EPIPE || errno == ECONNABORTED || errno == ECONNRESET;
}

void Socket::_CloseIfDisconnected()
{
    if(!IsLastErrorDisconnected())
        return;
    // Close makes system calls of its own that can change errno, so the value is kept for the
    // caller to ask about after Send fails.
    int err = errno;
    Close();
    errno = err;
}
} // namespace inet
