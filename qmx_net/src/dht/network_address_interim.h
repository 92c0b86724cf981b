#pragma once
// Until the network service core lands: the subset of its endpoint and descriptor types that the
// DHT uses, with the core's names and layout (network byte order; a 20-byte NetworkAddress whose
// type is the count of address and port bytes that follow).
#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace jxq
{
enum NETADDR_TYPE : uint16_t
{
    NADDRT_NULL = 0,
    NADDRT_IPV4 = 6,
    NADDRT_IPV6 = 18,
    NADDRT_DELETED = 0x80,
};

struct __attribute__((packed)) IPv4
{
    uint32_t IP;
    uint16_t Port;
    bool operator==(const IPv4& x) const { return IP == x.IP && Port == x.Port; }
};
struct __attribute__((packed)) IPv6
{
    uint8_t IP[16];
    uint16_t Port;
    bool operator==(const IPv6& x) const { return std::memcmp(this, &x, sizeof(IPv6)) == 0; }
    static const IPv6& Zero()
    {
        static const IPv6 zero{};
        return zero;
    }
};
static_assert(sizeof(IPv4) == 6 && sizeof(IPv6) == 18);

struct NetworkAddress
{
    uint16_t Type = NADDRT_NULL;
    union
    {
        IPv4 v4;
        IPv6 v6;
        uint8_t Bytes[18];
    };

    NetworkAddress() { std::memset(Bytes, 0, sizeof(Bytes)); }
    bool IsEmpty() const { return (Type & ~NADDRT_DELETED) == NADDRT_NULL; }
    bool IsIPv4() const { return Type == NADDRT_IPV4; }
    bool IsIPv6() const { return Type == NADDRT_IPV6; }
    void SetIPv4(const IPv4& a) { Type = NADDRT_IPV4, v4 = a; }
    void SetIPv6(const IPv6& a) { Type = NADDRT_IPV6, v6 = a; }
    bool operator==(const NetworkAddress& x) const
    {
        return Type == x.Type &&
               (IsEmpty() || std::memcmp(Bytes, x.Bytes, Type == NADDRT_IPV6 ? 18 : 6) == 0);
    }
    bool operator!=(const NetworkAddress& x) const { return !(*this == x); }
};
static_assert(sizeof(NetworkAddress) == 20);

// The 12-byte node descriptor as it travels ("nd").
struct NetworkPeerDesc
{
    uint16_t ModuleBits;
    char NodeName[6];
    uint32_t NetworkTime;
};
static_assert(sizeof(NetworkPeerDesc) == 12);

// The core's live descriptor, copied whole into messages.
class NetworkNodeDesc
{
    std::atomic<uint16_t> _module_bits{0};
    std::atomic<uint32_t> _network_time{0};

public:
    void CopyTo(void* twelve_bytes) const
    {
        NetworkPeerDesc d{};
        d.ModuleBits = _module_bits.load();
        d.NetworkTime = _network_time.load();
        std::memcpy(twelve_bytes, &d, sizeof(d));
    }
    void SetModuleBits(uint16_t bits) { _module_bits.store(bits); }
    void SetNetworkTime(uint32_t t) { _network_time.store(t); }
};

namespace tos
{
// The endpoint's text form: "a.b.c.d:port" or "[v6]:port"; "[nullptr]" for no address.
class ip
{
    char _text[64];

public:
    explicit ip(const NetworkAddress& a)
    {
        char host[INET6_ADDRSTRLEN];
        _text[0] = 0;
        if(a.IsIPv4() && inet_ntop(AF_INET, &a.v4.IP, host, sizeof(host)))
            std::snprintf(_text, sizeof(_text), "%s:%u", host, ntohs(a.v4.Port));
        else if(a.IsIPv6() && inet_ntop(AF_INET6, a.v6.IP, host, sizeof(host)))
            std::snprintf(_text, sizeof(_text), "[%s]:%u", host, ntohs(a.v6.Port));
        else if(a.IsEmpty())
            std::snprintf(_text, sizeof(_text), "[nullptr]");
    }
    const char* Begin() const { return _text; }
    uint64_t GetLength() const { return std::strlen(_text); }
};
} // namespace tos
} // namespace jxq
