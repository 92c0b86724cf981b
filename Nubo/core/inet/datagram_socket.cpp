/*
 * Opens a UDP socket for an IPv6 or IPv4 address through the shared __Create, and sends through
 * _SendToWaiting with a bounded wait.
 */
#include "Nubo/core/inet/datagram_socket.h"

#include "Nubo/core/inet/socket_wait.h"

namespace inet
{
bool DatagramSocket::Create(const sockaddr_in6& addr, bool reuse)
{
    return __Create(_Sa(addr), sizeof(addr), SOCK_DGRAM, reuse, AF_INET6);
}

bool DatagramSocket::Create(const sockaddr_in& addr, bool reuse)
{
    return __Create(_Sa(addr), sizeof(addr), SOCK_DGRAM, reuse, AF_INET);
}

bool DatagramSocket::__SendTo(const void* data, uint32_t len, const void* to, int to_len, bool drop_when_busy)
{
    // The limit is 0 seconds plus 100000 microseconds, which makes the 100 ms.
    return _SendToWaiting(_descriptor, data, len, static_cast<const sockaddr*>(to), socklen_t(to_len),
                          drop_when_busy, {0, 100000});
}
} // namespace inet
