/*
 * Parses text lines of the form host:port into network addresses, and defines the counter that
 * CoreEvent raises. Hosts must be numeric, since nothing here resolves names.
 */
#include "qmx_net/src/dht/interim_core.h"

#include "Nubo/core/os/file.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <string>

namespace jxq
{
std::atomic<uint32_t> _interim_connectivity_events{0};

namespace _details
{
namespace
{
bool ParseEndpoint(const std::string& line, NetworkAddress& out, NETADDR_TYPE family)
{
    // The last colon separates the port, so the colons inside an IPv6 host stay in the host:
    // "[2001:db8::1]:6881" splits into "[2001:db8::1]" and 6881.
    size_t colon = line.rfind(':');
    if(colon == std::string::npos || colon < 4)
        return false;
    int port = std::atoi(line.c_str() + colon + 1);
    if(port < 1 || port > 65535)
        return false;
    std::string host = line.substr(0, colon);
    // IPv6 needs its brackets. With family IPv4 this branch is skipped, and a bracketed host then
    // fails the IPv4 parse below.
    if(family != NADDRT_IPV4 && host.front() == '[')
    {
        IPv6 a;
        if(host.back() != ']' || inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), a.IP) != 1)
            return false;
        const in6_addr* ip = reinterpret_cast<const in6_addr*>(a.IP);
        if(IN6_IS_ADDR_UNSPECIFIED(ip) || IN6_IS_ADDR_LOOPBACK(ip) || IN6_IS_ADDR_V4MAPPED(ip))
            return false;
        a.Port = htons(uint16_t(port));
        out.SetIPv6(a);
        return true;
    }
    if(family == NADDRT_IPV6)
        return false;
    IPv4 a;
    if(inet_pton(AF_INET, host.c_str(), &a.IP) != 1 || a.IP == 0 || a.IP == 0xFFFFFFFF ||
       a.IP == htonl(INADDR_LOOPBACK))
        return false;
    a.Port = htons(uint16_t(port));
    out.SetIPv4(a);
    return true;
}
} // namespace

// Appends to the list without clearing it, so an address the caller already holds is not added
// again. Lines that do not parse are skipped and the load still succeeds.
bool LoadNetworkAddressTable(const char* path, std::vector<NetworkAddress>& list, NETADDR_TYPE family)
{
    rt::String text;
    if(!os::File::LoadText(path, text))
        return false;
    std::string all(text.Begin(), text.GetLength());
    size_t at = 0;
    while(at < all.size())
    {
        // Either character ends a line, so a CRLF pair yields an extra empty line, which the
        // length test drops.
        size_t end = all.find_first_of("\r\n", at);
        std::string line = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? all.size() : end + 1;
        NetworkAddress a;
        if(line.size() >= 7 && ParseEndpoint(line, a, family) &&
           std::find(list.begin(), list.end(), a) == list.end())
            list.push_back(a);
    }
    return true;
}
} // namespace _details
} // namespace jxq
