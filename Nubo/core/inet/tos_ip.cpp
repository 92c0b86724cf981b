#include "Nubo/core/inet/tos_ip.h"

namespace rt
{
namespace tos
{
namespace
{
// The address text by inet_ntop at out (empty if it fails), then the closing text and the port.
int WriteAddress(char* out, int family, const void* address, const char* close, uint16_t port)
{
    constexpr socklen_t ADDRESS_ROOM = 47;
    char* p = out;
    if(inet_ntop(family, address, p, ADDRESS_ROOM))
        p += std::strlen(p);
    while(*close)
        *p++ = *close++;
    p += _details::string_ops::itoa(int(port), p);
    return int(p - out);
}
} // namespace

ip::ip(const inet::InetAddr& addr)
{
    _Format([&](char* b) { return WriteAddress(b, AF_INET, &addr.sin_addr, ":", addr.GetPort()); });
}

ip::ip(const inet::InetAddrT<sockaddr_in6>& addr)
{
    _Format(
        [&](char* b)
        {
            b[0] = '[';
            return 1 + WriteAddress(b + 1, AF_INET6, &addr.sin6_addr, "]:", addr.GetPort());
        });
}
} // namespace tos
} // namespace rt
