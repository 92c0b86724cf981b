#pragma once
// jxq::tos: the text forms of addresses, endpoints and identifiers in every network log, report
// and node file, one type made from each value and held by value like rt::tos's number texts:
//   jxq::IPv4 endpoint          "1.2.3.4:80" (an empty endpoint gives "0.0.0.0:0")
//   IPv4 address, u32           "1.2.3.4" (network byte order, octets in memory order)
//   16-byte IPv6 address        "[2001:db8::1]" (the system's text form inside brackets)
//   jxq::IPv6 endpoint          "[2001:db8::1]:80"
//   jxq::NetworkAddress         the endpoint form of its family; "[nullptr]" for type 0; empty for
//                               any other type
//   jxq::DhtAddress             its 40 lower-case hexadecimal digits, two per byte
//
// Threads: a plain value, made and read on any thread.
// On failure: an address the system cannot print gives its brackets and port only.
#include "Nubo/core/rt/number_format.h"
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/net_address.h"

namespace jxq
{
class tos : public rt::tos::S_<1, 64>
{
public:
    explicit tos(const IPv4& endpoint);
    explicit tos(uint32_t ipv4_address);
    explicit tos(const uint8_t (&ipv6_address)[16]);
    explicit tos(const IPv6& endpoint);
    explicit tos(const NetworkAddress& address);
    explicit tos(const DhtAddress& id);
};
} // namespace jxq
