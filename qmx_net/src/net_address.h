#pragma once
// jxq::NetworkAddress: a node's UDP endpoint in the 20-byte form that packets and files carry
// whole: a 16-bit type, 6 for IPv4 and 18 for IPv6 (the count of address and port bytes that
// follow), 0 for no address; then the address and the port, both in network byte order as they
// stand in a socket address. Hash maps keyed by addresses mark deleted slots with type 0x80,
// which counts as empty too. jxq::IPv4 and jxq::IPv6 are the 6- and 18-byte address-and-port
// parts, compared and hashed as plain bytes.
//
// Threads: plain values; a shared one is guarded by its owner.
// On failure: SetSocketAddress answers false for a family other than IPv4 and IPv6.
#include "Nubo/core/ext/key_traits.h"
#include "Nubo/core/inet/inet_addr.h"
#include "Nubo/core/rt/hash_fnv.h"

#include <cstdint>
#include <cstring>
#include <functional>

namespace jxq
{
// Which families a parser accepts.
enum NETADDR_TYPE : uint16_t
{
    NADDRT_NULL = 0, // either family
    NADDRT_IPV4 = 6,
    NADDRT_IPV6 = 18,
    NADDRT_DELETED = 0x80,
};

struct __attribute__((packed)) IPv4
{
    uint32_t IP;   // network byte order
    uint16_t Port; // network byte order

    bool IsEmpty() const { return IP == 0 && Port == 0; }
    uint16_t GetPort() const { return ntohs(Port); }
    bool operator==(const IPv4& x) const { return IP == x.IP && Port == x.Port; }
    bool operator!=(const IPv4& x) const { return !(*this == x); }
    // Inline, as IPv6's: every send and every received datagram passes here.
    void CopyTo(inet::InetAddr& out) const
    {
        std::memset(static_cast<sockaddr_in*>(&out), 0, sizeof(sockaddr_in));
        out.sin_family = AF_INET;
        out.sin_addr.s_addr = IP;
        out.sin_port = Port;
    }
    void CopyFrom(const sockaddr_in& in) { IP = in.sin_addr.s_addr, Port = in.sin_port; }
};

struct __attribute__((packed)) IPv6
{
    uint8_t IP[16];
    uint16_t Port; // network byte order

    bool IsAddressZero() const;
    uint16_t GetPort() const { return ntohs(Port); }
    bool operator==(const IPv6& x) const { return std::memcmp(this, &x, sizeof(IPv6)) == 0; }
    bool operator!=(const IPv6& x) const { return !(*this == x); }
    void CopyTo(inet::InetAddrT<sockaddr_in6>& out) const
    {
        std::memset(static_cast<sockaddr_in6*>(&out), 0, sizeof(sockaddr_in6));
        out.sin6_family = AF_INET6;
        std::memcpy(&out.sin6_addr, IP, 16);
        out.sin6_port = Port;
    }
    void CopyFrom(const sockaddr_in6& in)
    {
        std::memcpy(IP, &in.sin6_addr, 16);
        Port = in.sin6_port;
    }
    // The process-wide all-zero endpoint.
    static const IPv6& Zero();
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
    explicit NetworkAddress(const IPv4& a) : NetworkAddress() { SetIPv4(a); }
    explicit NetworkAddress(const IPv6& a) : NetworkAddress() { SetIPv6(a); }

    // Type 0, ignoring the deleted-slot bit.
    bool IsEmpty() const { return (Type & ~NADDRT_DELETED) == NADDRT_NULL; }
    bool IsIPv4() const { return Type == NADDRT_IPV4; }
    bool IsIPv6() const { return Type == NADDRT_IPV6; }
    void SetIPv4(const IPv4& a) { Type = NADDRT_IPV4, v4 = a; }
    void SetIPv6(const IPv6& a) { Type = NADDRT_IPV6, v6 = a; }
    // From a socket address of either family; false (left empty) for any other. Inline: every
    // received datagram's sender is made here.
    bool SetSocketAddress(const sockaddr* sa, socklen_t len)
    {
        Type = NADDRT_NULL;
        std::memset(Bytes, 0, sizeof(Bytes));
        if(sa->sa_family == AF_INET6 && len >= socklen_t(sizeof(sockaddr_in6)))
            Type = NADDRT_IPV6, v6.CopyFrom(*reinterpret_cast<const sockaddr_in6*>(sa));
        else if(sa->sa_family == AF_INET && len >= socklen_t(sizeof(sockaddr_in)))
            Type = NADDRT_IPV4, v4.CopyFrom(*reinterpret_cast<const sockaddr_in*>(sa));
        return !IsEmpty();
    }

    // Equal types and, unless empty, equal address and port bytes. Inline: hash tables keyed by
    // addresses compare keys on every probe.
    bool operator==(const NetworkAddress& x) const
    {
        if(Type != x.Type)
            return false;
        if(IsEmpty())
            return true;
        return Type == NADDRT_IPV6 ? v6 == x.v6 : v4 == x.v4;
    }
    bool operator!=(const NetworkAddress& x) const { return !(*this == x); }

    // The 32-bit signature that keys the address-keyed masked form (packet_masking.h): for IPv6
    // the XOR of the address's four little-endian words, for any other type the IPv4 address
    // word, either XORed with MaskingPortKey of the port.
    uint32_t GetAddressSignature() const;
};
static_assert(sizeof(NetworkAddress) == 20);

// The address signature of an own endpoint, computed as for an address of that family.
uint32_t AddressSignatureOf(const IPv4& a);
uint32_t AddressSignatureOf(const IPv6& a);
} // namespace jxq

namespace jxq::_details
{
// The word-wise hash of an address's bytes with its high bits folded into the low ones, which pick
// a table's bucket: an 8-byte word's upper half never reaches the low bits of the product alone,
// and there lie the last octets and the port, all that tells a subnet's peers apart.
inline size_t AddressHash(const void* bytes, uint64_t size)
{
    uint64_t h = rt::HashFnv1aWords(bytes, size);
    h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull;
    h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53ull;
    return size_t(h ^ (h >> 33));
}
} // namespace jxq::_details

template <> struct std::hash<jxq::NetworkAddress>
{
    size_t operator()(const jxq::NetworkAddress& a) const
    {
        // Over what equality compares: the type, and the bytes the type names.
        uint32_t n = a.IsEmpty() ? 2 : 2u + (a.Type == jxq::NADDRT_IPV6 ? 18u : 6u);
        return jxq::_details::AddressHash(&a, n);
    }
};
template <> struct std::hash<jxq::IPv4>
{
    size_t operator()(const jxq::IPv4& a) const { return jxq::_details::AddressHash(&a, sizeof(a)); }
};
template <> struct std::hash<jxq::IPv6>
{
    size_t operator()(const jxq::IPv6& a) const { return jxq::_details::AddressHash(&a, sizeof(a)); }
};

namespace ext
{
// Maps keyed by addresses: type 0 marks an empty slot, type 0x80 a deleted one.
template <> inline constexpr bool has_own_reserved_keys<jxq::NetworkAddress> = true;
template <> struct key_traits<jxq::NetworkAddress, false>
{
    static const jxq::NetworkAddress& empty_key()
    {
        static const jxq::NetworkAddress key;
        return key;
    }
    static const jxq::NetworkAddress& deleted_key()
    {
        static const jxq::NetworkAddress key = []
        {
            jxq::NetworkAddress a;
            a.Type = jxq::NADDRT_DELETED;
            return a;
        }();
        return key;
    }
};
} // namespace ext
