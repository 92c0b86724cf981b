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
    // From "host", "host:port", ":port" (the first local address) or "port"; host names are looked
    // up (blocking). False when the text names no usable IPv4 address; the port is set all the same.
    bool SetAddress(const char* text, uint16_t default_port = 0);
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
    // As the IPv4 form; an address text carries its colons inside quotes: "'fe80::1':8080".
    bool SetAddress(const char* text, uint16_t default_port = 0);
    // False for ::, ::1, the all-ones address, IPv4-mapped addresses and port 0.
    bool IsValidDestination() const;
};

using InetAddr = InetAddrT<sockaddr_in>;
static_assert(sizeof(InetAddr) == 16 && sizeof(InetAddrT<sockaddr_in6>) == 28);
} // namespace inet
