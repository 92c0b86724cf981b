#pragma once
// Family-generic access to the address bytes of the two socket address layouts, and the IPv6
// addresses that never name a reachable peer.
#include <cstdint>
#include <cstring>
#include <netinet/in.h>

namespace inet
{
namespace _details
{
template <typename SADDR> constexpr int FamilyOf()
{
    return sizeof(SADDR) == sizeof(sockaddr_in) ? AF_INET : AF_INET6;
}
template <typename SADDR> constexpr size_t AddressSizeOf() { return FamilyOf<SADDR>() == AF_INET ? 4 : 16; }

inline uint8_t* AddressBytes(sockaddr_in& a) { return reinterpret_cast<uint8_t*>(&a.sin_addr); }
inline uint8_t* AddressBytes(sockaddr_in6& a) { return reinterpret_cast<uint8_t*>(&a.sin6_addr); }
inline const uint8_t* AddressBytes(const sockaddr_in& a)
{
    return reinterpret_cast<const uint8_t*>(&a.sin_addr);
}
inline const uint8_t* AddressBytes(const sockaddr_in6& a)
{
    return reinterpret_cast<const uint8_t*>(&a.sin6_addr);
}

inline bool IsAllOnes(const uint8_t* ip, size_t size)
{
    for(size_t i = 0; i < size; i++)
        if(ip[i] != 0xFF)
            return false;
    return true;
}

// ::, ::1, the all-ones address and IPv4-mapped addresses (::ffff:a.b.c.d).
inline bool IsPlaceholderIPv6(const in6_addr& ip)
{
    return IN6_IS_ADDR_UNSPECIFIED(&ip) || IN6_IS_ADDR_LOOPBACK(&ip) || IN6_IS_ADDR_V4MAPPED(&ip) ||
           IsAllOnes(ip.s6_addr, 16);
}
} // namespace _details
} // namespace inet
