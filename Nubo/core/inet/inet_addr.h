#pragma once
// Socket addresses in the platform's own layouts, sockaddr_in and sockaddr_in6, passed to the
// socket calls as they are.
#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>

namespace inet
{
template <typename SADDR> class InetAddrT;

template <> class InetAddrT<sockaddr_in> : public sockaddr_in
{
public:
    InetAddrT()
    {
        std::memset(static_cast<sockaddr_in*>(this), 0, sizeof(sockaddr_in));
        sin_family = AF_INET;
    }
    uint16_t GetPort() const { return ntohs(sin_port); }
    void SetPort(uint16_t port) { sin_port = htons(port); }
    const uint8_t* GetBinaryAddress() const { return reinterpret_cast<const uint8_t*>(&sin_addr); }
};

template <> class InetAddrT<sockaddr_in6> : public sockaddr_in6
{
public:
    InetAddrT()
    {
        std::memset(static_cast<sockaddr_in6*>(this), 0, sizeof(sockaddr_in6));
        sin6_family = AF_INET6;
    }
    uint16_t GetPort() const { return ntohs(sin6_port); }
    void SetPort(uint16_t port) { sin6_port = htons(port); }
    const uint8_t* GetBinaryAddress() const { return reinterpret_cast<const uint8_t*>(&sin6_addr); }
};

using InetAddr = InetAddrT<sockaddr_in>;
static_assert(sizeof(InetAddr) == 16 && sizeof(InetAddrT<sockaddr_in6>) == 28);
} // namespace inet
