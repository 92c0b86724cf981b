/*
 * Reads "host:port" texts, with IPv6 hosts in brackets, into a NetworkAddress. Both parsers split
 * at the last colon, convert the host with inet_pton and write the address only after every check
 * has passed. ParseIpString can also restrict the family and refuses unsuitable destinations,
 * while TextToNetworkAddress checks the form alone.
 */
#include "qmx_net/src/address_parse.h"

#include <arpa/inet.h>

namespace jxq
{
namespace
{
constexpr uint64_t HOST_MIN = 4;
constexpr uint64_t HOST_MAX = 64; // room for the longest bracketed IPv6 text

struct EndpointText
{
    rt::String_Ref host;
    uint16_t port;
};

// Host and port around the last ':'; false without a colon, with a short host or a port outside
// 1 to 65535.
bool SplitEndpoint(const rt::String_Ref& text, EndpointText& out)
{
    // The last colon is the one that counts, since an IPv6 host has its own: "[::1]:80" gives
    // "[::1]" and 80.
    const char* colon = nullptr;
    for(const char* p = text.Begin(); p < text.End(); p++)
        if(*p == ':')
            colon = p;
    if(!colon)
        return false;
    out.host = rt::String_Ref(text.Begin(), colon);
    // ParseHost copies into a fixed buffer and relies on this upper limit; the lower one leaves
    // room for both brackets.
    if(out.host.GetLength() < HOST_MIN || out.host.GetLength() > HOST_MAX)
        return false;
    uint32_t port = 0;
    if(rt::String_Ref(colon + 1, text.End()).ToNumber(port) < 0 || port < 1 || port > 65535)
        return false;
    out.port = uint16_t(port);
    return true;
}

// inet_pton wants a terminated text.
bool ParseHost(int family, const rt::String_Ref& host, void* out)
{
    char text[HOST_MAX + 1];
    std::memcpy(text, host.Begin(), host.GetLength());
    text[host.GetLength()] = 0;
    return inet_pton(family, text, out) == 1;
}

// Callers have already seen the opening bracket; only the closing one is checked here.
bool ParseBracketedIPv6(const rt::String_Ref& host, IPv6& out)
{
    if(host.Last() != ']')
        return false;
    return ParseHost(AF_INET6, rt::String_Ref(host.Begin() + 1, host.GetLength() - 2), out.IP);
}

void Store(NetworkAddress& address, NETADDR_TYPE type)
{
    if(address.IsEmpty())
        address.Type = type;
}

// Compares whole addresses in network byte order, as inet_pton stores them.
bool IsUnreachableIPv4(uint32_t ip)
{
    return ip == htonl(INADDR_ANY) || ip == htonl(INADDR_BROADCAST) || ip == htonl(INADDR_LOOPBACK);
}
} // namespace

namespace _details
{
bool ParseIpString(const rt::String_Ref& text, NetworkAddress& address, NETADDR_TYPE family)
{
    EndpointText parts;
    if(text.IsEmpty() || !SplitEndpoint(text, parts))
        return false;
    // When only IPv4 is wanted, a bracketed text falls through to the IPv4 conversion, which
    // refuses it.
    if(family != NADDRT_IPV4 && text[0] == '[')
    {
        IPv6 v6;
        if(!ParseBracketedIPv6(parts.host, v6))
            return false;
        v6.Port = htons(parts.port);
        inet::InetAddrT<sockaddr_in6> check;
        v6.CopyTo(check);
        if(!check.IsValidDestination())
            return false;
        Store(address, NADDRT_IPV6);
        address.v6 = v6;
        return true;
    }
    if(family == NADDRT_IPV6)
        return false;
    uint32_t ip;
    if(!ParseHost(AF_INET, parts.host, &ip) || IsUnreachableIPv4(ip))
        return false;
    Store(address, NADDRT_IPV4);
    address.v4 = IPv4{ip, htons(parts.port)};
    return true;
}
} // namespace _details

bool TextToNetworkAddress(NetworkAddress& address, const rt::String_Ref& text)
{
    constexpr uint64_t TEXT_MIN = 7;
    EndpointText parts;
    if(text.GetLength() < TEXT_MIN || !SplitEndpoint(text, parts))
        return false;
    if(text[0] == '[')
    {
        IPv6 v6;
        if(!ParseBracketedIPv6(parts.host, v6))
            return false;
        v6.Port = htons(parts.port);
        Store(address, NADDRT_IPV6);
        address.v6 = v6;
        return true;
    }
    uint32_t ip;
    if(!ParseHost(AF_INET, parts.host, &ip))
        return false;
    Store(address, NADDRT_IPV4);
    address.v4 = IPv4{ip, htons(parts.port)};
    return true;
}
} // namespace jxq
