/*
 * Judges addresses by their leading bytes in network order, so the tests do not depend on the
 * host's byte order. A destination must first pass the checks that hold for every requester; only
 * then does its scope get compared with the requester's.
 */
#include "qmx_net/src/relay_destination.h"

namespace jxq
{
namespace _details
{
namespace
{
const uint8_t* IPv4Bytes(const NetworkAddress& a) { return reinterpret_cast<const uint8_t*>(&a.v4.IP); }

bool IsLocalScopeIPv4(const uint8_t* ip)
{
    // The mask keeps the second byte's top four bits: 172.31 gives 16 and matches, 172.32 gives 32
    // and does not.
    return ip[0] == 10 || (ip[0] == 172 && (ip[1] & 0xF0) == 16) || (ip[0] == 192 && ip[1] == 168) ||
           (ip[0] == 169 && ip[1] == 254);
}

bool IsLocalScopeIPv6(const uint8_t* ip)
{
    return (ip[0] & 0xFE) == 0xFC || (ip[0] == 0xFE && (ip[1] & 0xC0) == 0x80);
}

bool IsNeverDestinationIPv4(const uint8_t* ip)
{
    static const uint8_t all_ones[4] = {255, 255, 255, 255};
    return ip[0] == 0 || ip[0] == 127 || (ip[0] & 0xF0) == 0xE0 || std::memcmp(ip, all_ones, 4) == 0;
}

bool IsNeverDestinationIPv6(const uint8_t* ip)
{
    static const uint8_t zero[16] = {};
    bool v4_mapped = std::memcmp(ip, zero, 10) == 0 && ip[10] == 0xFF && ip[11] == 0xFF;
    bool unspecified_or_loopback = std::memcmp(ip, zero, 15) == 0 && ip[15] <= 1;
    return v4_mapped || unspecified_or_loopback || ip[0] == 0xFF;
}
} // namespace

bool IsLocalScopeAddress(const NetworkAddress& a)
{
    if(a.IsIPv4())
        return IsLocalScopeIPv4(IPv4Bytes(a));
    return a.IsIPv6() && IsLocalScopeIPv6(a.v6.IP);
}

bool IsRelayDestinationAllowed(const NetworkAddress& destination, const NetworkAddress& requester)
{
    if(destination.IsIPv4())
    {
        if(destination.v4.Port == 0 || IsNeverDestinationIPv4(IPv4Bytes(destination)))
            return false;
    }
    else if(!destination.IsIPv6() || destination.v6.Port == 0 || IsNeverDestinationIPv6(destination.v6.IP))
        return false;
    return !IsLocalScopeAddress(destination) || IsLocalScopeAddress(requester);
}
} // namespace _details
} // namespace jxq
