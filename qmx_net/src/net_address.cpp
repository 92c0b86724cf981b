/*
 * Reduces an endpoint to the 32-bit word that keys the address-keyed masked form. The free
 * functions and GetAddressSignature share two helpers, so an endpoint gives one word whichever
 * struct holds it.
 */
#include "qmx_net/src/net_address.h"

#include "qmx_net/src/packet_masking.h"

namespace jxq
{
namespace
{
// Assembled byte by byte, so neither host byte order nor p's alignment matters: bytes 01 02 03 04
// give 0x04030201.
uint32_t LittleEndianWord(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t SignatureOfIPv4(const uint8_t* ip, uint16_t port_network_order)
{
    return LittleEndianWord(ip) ^ MaskingPortKey(ntohs(port_network_order));
}

uint32_t SignatureOfIPv6(const uint8_t* ip, uint16_t port_network_order)
{
    uint32_t words = LittleEndianWord(ip) ^ LittleEndianWord(ip + 4) ^ LittleEndianWord(ip + 8) ^
                     LittleEndianWord(ip + 12);
    return words ^ MaskingPortKey(ntohs(port_network_order));
}
} // namespace

bool IPv6::IsAddressZero() const
{
    static const uint8_t zero[16] = {};
    return std::memcmp(IP, zero, 16) == 0;
}

const IPv6& IPv6::Zero()
{
    static const IPv6 zero = {};
    return zero;
}

uint32_t NetworkAddress::GetAddressSignature() const
{
    // An empty address also takes the IPv4 branch, reading the leading bytes.
    return Type == NADDRT_IPV6 ? SignatureOfIPv6(v6.IP, v6.Port)
                               : SignatureOfIPv4(reinterpret_cast<const uint8_t*>(Bytes), v4.Port);
}

uint32_t AddressSignatureOf(const IPv4& a)
{
    return SignatureOfIPv4(reinterpret_cast<const uint8_t*>(&a), a.Port);
}

uint32_t AddressSignatureOf(const IPv6& a) { return SignatureOfIPv6(a.IP, a.Port); }
} // namespace jxq
