#pragma once
// Loopback socket addresses for the network tests.
#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>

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
} // namespace testing_support
