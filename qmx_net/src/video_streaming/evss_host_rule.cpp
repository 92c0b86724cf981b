/*
 * Splits the Host value at its last colon, compares the port as a number and then the name, either
 * as "localhost" or as an IPv4 address in binary form.
 */
#include "qmx_net/src/video_streaming/evss_host_rule.h"

#include <arpa/inet.h>
#include <strings.h>

namespace jxq
{
bool EvssHostNamesServer(const std::string& host, const inet::InetAddr& bound, bool on_loopback)
{
    if(host.empty())
        return true;
    size_t colon = host.rfind(':');
    // A Host without a port names port 80, which the server does not listen on.
    if(colon == std::string::npos || colon + 1 == host.size() || host.size() - colon > 6)
        return false;
    unsigned port = 0;
    // The length test above leaves one to five digits, so port stays at or below 99999 and cannot
    // overflow.
    for(size_t i = colon + 1; i < host.size(); i++)
    {
        if(host[i] < '0' || host[i] > '9')
            return false;
        port = port * 10 + unsigned(host[i] - '0');
    }
    if(port != bound.GetPort())
        return false;
    std::string name = host.substr(0, colon);
    if(on_loopback && strcasecmp(name.c_str(), "localhost") == 0)
        return true;
    in_addr named;
    return inet_pton(AF_INET, name.c_str(), &named) == 1 && named.s_addr == bound.sin_addr.s_addr;
}
} // namespace jxq
