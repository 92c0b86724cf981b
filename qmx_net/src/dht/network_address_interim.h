#pragma once
// Until the network service core lands: its endpoint types as the DHT uses them, in the core's
// layout (network byte order, a 20-byte NetworkAddress whose type is the length of what follows).
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace jxq
{
#pragma pack(push, 1)
struct IPv4
{
    uint32_t ip;
    uint16_t port;
    bool operator==(const IPv4& x) const { return ip == x.ip && port == x.port; }
};
struct IPv6
{
    uint8_t ip[16];
    uint16_t port;
    bool operator==(const IPv6& x) const { return std::memcmp(this, &x, sizeof(IPv6)) == 0; }
    static const IPv6& Zero()
    {
        static const IPv6 zero{};
        return zero;
    }
};
#pragma pack(pop)
static_assert(sizeof(IPv4) == 6 && sizeof(IPv6) == 18);

enum NETADDR_TYPE : uint16_t
{
    NADDRT_NULL = 0,
    NADDRT_IPV4 = 6,
    NADDRT_IPV6 = 18,
};

struct NetworkAddress
{
    uint16_t _type = 0;
    uint8_t _addr[18] = {};

    uint16_t Type() const { return _type & 0x7F; }
    bool IsIPv4() const { return _type == NADDRT_IPV4; }
    bool IsIPv6() const { return _type == NADDRT_IPV6; }
    const IPv4& V4() const { return *reinterpret_cast<const IPv4*>(_addr); }
    const IPv6& V6() const { return *reinterpret_cast<const IPv6*>(_addr); }
    void SetV4(const IPv4& a)
    {
        _type = NADDRT_IPV4;
        std::memcpy(_addr, &a, sizeof(a));
    }
    void SetV6(const IPv6& a)
    {
        _type = NADDRT_IPV6;
        std::memcpy(_addr, &a, sizeof(a));
    }
    bool operator==(const NetworkAddress& x) const
    {
        return _type == x._type && (Type() == 0 || std::memcmp(_addr, x._addr, _type) == 0);
    }
    bool operator!=(const NetworkAddress& x) const { return !(*this == x); }
};
static_assert(sizeof(NetworkAddress) == 20);

// The 12-byte node descriptor carried verbatim under "nd".
struct NetworkNodeDesc
{
    uint8_t bytes[12];
};

// The endpoint's text form: "a.b.c.d:port" or "[v6]:port".
inline std::string ToText(const NetworkAddress& a)
{
    char host[INET6_ADDRSTRLEN];
    char line[INET6_ADDRSTRLEN + 10];
    if(a.IsIPv4())
    {
        inet_ntop(AF_INET, &a.V4().ip, host, sizeof(host));
        std::snprintf(line, sizeof(line), "%s:%u", host, ntohs(a.V4().port));
    }
    else if(a.IsIPv6())
    {
        inet_ntop(AF_INET6, a.V6().ip, host, sizeof(host));
        std::snprintf(line, sizeof(line), "[%s]:%u", host, ntohs(a.V6().port));
    }
    else
        return a.Type() == 0 ? "[nullptr]" : "";
    return line;
}
} // namespace jxq
