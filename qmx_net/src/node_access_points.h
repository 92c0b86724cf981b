#pragma once
// jxq::NodeAccessPoints: how a node can be reached, as a byte record of at most 595 bytes that
// travels inside other protocols' packets and messages:
//   byte 0  public counts: low nibble IPv4, high nibble IPv6
//   byte 1  local counts, the same way
//   byte 2  bouncer counts: low nibble IPv4 bouncers, high nibble IPv6 bouncers
//   then the public IPv4 endpoints (6 bytes each), public IPv6 (18), local IPv4 (6), local IPv6
//   (18), IPv4 bouncers (7) and IPv6 bouncers (19), each list in that order.
// Endpoints are jxq::IPv4 and jxq::IPv6, network byte order. A bouncer is a peer that relays to
// us: its endpoint and a "via" byte naming the public endpoint of this record through which the
// bouncer knows us (bit 7 clear: index into the public IPv4 list, set: into the public IPv6 list).
// The core writes at most 8 entries to a list; the nibbles allow 15, so a peer's counts can
// claim up to 1113 bytes.
//
// Threads: a plain value.
// On failure: nothing fails. ToString reads nothing past the 595 bytes, whatever the counts
// claim, and names a bouncer's public endpoint only when its via index lies in that list.
#include "Nubo/core/rt/string.h"

#include <cstdint>

namespace jxq
{
struct NodeAccessPoints
{
    static constexpr uint32_t SIZE_MAX_BYTES = 595;
    static constexpr uint32_t IPV4_SIZE = 6, IPV6_SIZE = 18, BOUNCER4_SIZE = 7, BOUNCER6_SIZE = 19;
    static constexpr uint8_t VIA_IPV6 = 0x80;

    uint8_t Bytes[SIZE_MAX_BYTES];

    uint32_t PublicCountV4() const { return Bytes[0] & 0xF; }
    uint32_t PublicCountV6() const { return Bytes[0] >> 4; }
    uint32_t LocalCountV4() const { return Bytes[1] & 0xF; }
    uint32_t LocalCountV6() const { return Bytes[1] >> 4; }
    uint32_t BouncerCountV4() const { return Bytes[2] & 0xF; }
    uint32_t BouncerCountV6() const { return Bytes[2] >> 4; }

    // The size its counts give: 3 + 6 (public v4 + local v4) + 18 (public v6 + local v6) + 7 v4
    // bouncers + 19 v6 bouncers. A peer's record may claim more than 595; readers check it against
    // what they received.
    uint32_t GetSize() const;
    // "Public IPs:\n", a line per public endpoint (IPv4, then IPv6), "Local IPs:\n" and the local
    // lines, then, with any bouncer, "Bouncers:\n" and a line per bouncer
    // "    <bouncer> => <its public endpoint>\n". Endpoint lines are four spaces, the endpoint text
    // and "\n".
    void ToString(rt::String& text) const;
};
} // namespace jxq
