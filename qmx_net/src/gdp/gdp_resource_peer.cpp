/*
 * Turns a peer's endpoint into text, with inet_ntop writing the address and the port added after a
 * colon; a failed conversion gives an empty string.
 */
#include "qmx_net/src/gdp/gdp_resource_peer.h"

#include <arpa/inet.h>

namespace jxq
{
std::string ResourcePeerText(const NetworkAddress& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    const bool v6 = address.IsIPv6();
    if(!(v6 || address.IsIPv4()) ||
       !inet_ntop(v6 ? AF_INET6 : AF_INET, v6 ? static_cast<const void*>(address.v6.IP) : &address.v4.IP,
                  text, sizeof(text)))
        return {};
    return std::string(text) + ':' + std::to_string(v6 ? address.v6.GetPort() : address.v4.GetPort());
}
} // namespace jxq
