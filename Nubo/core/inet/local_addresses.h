#pragma once
// The machine's local IPv4 and IPv6 addresses and its host name, read afresh from the system on
// every call.
#include "Nubo/core/inet/inet_addr.h"
#include "Nubo/core/rt/string.h"

#include <cstdint>

struct ifaddrs;

namespace inet
{
// The host name up to its first '.'; empty when it cannot be read.
void GetHostName(rt::String& name);

// Fills up to max usable addresses (port 0) of interfaces that are up and answers the count.
// Without prefixes each new address goes to the front and the previous front moves to the end;
// with prefixes (separated by ',' or ';') only interfaces whose name starts with one are listed,
// and one of the earliest prefix ends up in front. Unless no_loopback, the loopback address is
// appended when there is room (to addrs only). The optional arrays have room for max entries.
uint32_t GetLocalAddresses(InetAddr* addrs, uint32_t max, bool no_loopback, InetAddr* broadcasts = nullptr,
                           uint32_t* masks = nullptr, const char* prefixes = nullptr,
                           rt::String* names = nullptr);
// The IPv6 form: destination addresses in place of broadcasts, no masks.
uint32_t GetLocalAddresses(InetAddrT<sockaddr_in6>* addrs, uint32_t max, bool no_loopback,
                           InetAddrT<sockaddr_in6>* destinations = nullptr, const char* prefixes = nullptr,
                           rt::String* names = nullptr);

// Where the entries of a listing go; any array but addrs may be null.
template <typename SADDR> struct LocalAddressOut
{
    InetAddrT<SADDR>* addrs;
    uint32_t max;
    InetAddrT<SADDR>* peers; // broadcast (IPv4) or destination (IPv6) addresses
    uint32_t* masks;         // IPv4 only
    rt::String* names;
};

// Both forms over an interface list the caller read: the listing itself, without the loopback tail.
template <typename SADDR>
uint32_t GetLocalAddressT(const ifaddrs* list, const LocalAddressOut<SADDR>& out, const char* prefixes);
} // namespace inet
