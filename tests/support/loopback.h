/*
 * Builds IPv4 and IPv6 loopback socket addresses, turns binary addresses into text, and probes
 * whether a local port accepts TCP connections.
 */
#pragma once
// Loopback socket addresses and address texts for the network tests.
#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support
{
inline sockaddr_in Loopback4(uint16_t port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline sockaddr_in6 Loopback6(uint16_t port)
{
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    return a;
}

inline std::string IpText(const void* address, int family)
{
    // INET6_ADDRSTRLEN holds the longest text of either family, terminator included.
    char buf[INET6_ADDRSTRLEN];
    return inet_ntop(family, address, buf, sizeof(buf));
}
inline std::string IpText(const sockaddr_in& a) { return IpText(&a.sin_addr, AF_INET); }
inline std::string IpText(const sockaddr_in6& a) { return IpText(&a.sin6_addr, AF_INET6); }
inline std::string IpText(uint32_t network_order_ip) { return IpText(&network_order_ip, AF_INET); }
// Whether a TCP connection to 127.0.0.1 at the port is accepted; never for port 0.
inline bool ListensOnLoopback(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = Loopback4(port);
    // Port 0 short-circuits before connect. A successful probe is a real connection, so the
    // listener sees one that closes without sending anything.
    bool connected = port && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
    close(fd);
    return connected;
}
} // namespace testing_support
