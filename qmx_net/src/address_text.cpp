#include "qmx_net/src/address_text.h"

#include <arpa/inet.h>
#include <cstring>

namespace jxq
{
namespace tos
{
namespace
{
int WriteIPv4(char* out, uint32_t address)
{
    return inet_ntop(AF_INET, &address, out, INET_ADDRSTRLEN) ? int(std::strlen(out)) : 0;
}

int WriteIPv6(char* out, const uint8_t* address)
{
    out[0] = '[';
    int n = inet_ntop(AF_INET6, address, out + 1, INET6_ADDRSTRLEN) ? int(std::strlen(out + 1)) : 0;
    out[n + 1] = ']';
    return n + 2;
}

int WritePort(char* out, uint16_t port_network_order)
{
    out[0] = ':';
    return 1 + rt::_details::string_ops::itoa(int(ntohs(port_network_order)), out + 1);
}
} // namespace

ip::ip(const IPv4& endpoint)
{
    _Format(
        [&](char* b)
        {
            int n = WriteIPv4(b, endpoint.IP);
            return n + WritePort(b + n, endpoint.Port);
        });
}

ip::ip(uint32_t ipv4_address)
{
    _Format([&](char* b) { return WriteIPv4(b, ipv4_address); });
}

ip::ip(const uint8_t (&ipv6_address)[16])
{
    _Format([&](char* b) { return WriteIPv6(b, ipv6_address); });
}

ip::ip(const IPv6& endpoint)
{
    _Format(
        [&](char* b)
        {
            int n = WriteIPv6(b, endpoint.IP);
            return n + WritePort(b + n, endpoint.Port);
        });
}

ip::ip(const NetworkAddress& address)
{
    if(address.IsIPv4())
        *this = ip(address.v4);
    else if(address.IsIPv6())
        *this = ip(address.v6);
    else if(address.Type == NADDRT_NULL)
        _Format([](char* b) { return std::memcpy(b, "[nullptr]", 9), 9; });
}
} // namespace tos
} // namespace jxq
