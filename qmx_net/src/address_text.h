#pragma once
// jxq::tos::ip: the text forms of addresses and endpoints in every network log, report and node
// file, held by value like rt::tos's number texts:
//   jxq::IPv4 endpoint          "1.2.3.4:80" (an empty endpoint gives "0.0.0.0:0")
//   IPv4 address, u32           "1.2.3.4" (network byte order, octets in memory order)
//   16-byte IPv6 address        "[2001:db8::1]" (the system's text form inside brackets)
//   jxq::IPv6 endpoint          "[2001:db8::1]:80"
//   jxq::NetworkAddress         the endpoint form of its family; "[nullptr]" for type 0; empty for
//                               any other type
// jxq::tos::DhtAddress (dht_address.h) gives an identifier's 40 hexadecimal digits.
//
// Threads: a plain value, made and read on any thread.
// On failure: an address the system cannot print gives its brackets and port only.
#include "Nubo/core/rt/number_format.h"
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/net_address.h"

namespace jxq
{
namespace tos
{
class ip : public rt::tos::S_<1, 64>
{
public:
    explicit ip(const IPv4& endpoint);
    explicit ip(uint32_t ipv4_address);
    explicit ip(const uint8_t (&ipv6_address)[16]);
    explicit ip(const IPv6& endpoint);
    explicit ip(const NetworkAddress& address);
};
} // namespace tos
} // namespace jxq
