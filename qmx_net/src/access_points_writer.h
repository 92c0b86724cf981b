#pragma once
// jxq::_details::WriteNodeAccessPoints: fills a jxq::NodeAccessPoints record from what the core
// knows, within a byte budget. The core's GetNodeAccessPoints gathers the sources; this decides
// what goes in.
//
// Public endpoints are the DHT's voted ones and our endpoints as the swarm's peers reported them,
// most reported first; bouncers are swarm peers tied to the public endpoint through which they
// know us, never written without it. Every candidate has an order key (public before local before
// the bouncers of the same public endpoint, IPv4 before IPv6); candidates are taken in key order
// while no list holds 8 entries and the record stays within the budget.
//
// Threads: a plain function over its arguments.
// On failure: a budget below 4 gives false and an all-zero record; what does not fit is left out.
#include "qmx_net/src/net_address.h"
#include "qmx_net/src/node_access_points.h"

#include <cstdint>
#include <vector>

namespace jxq
{
namespace _details
{
struct AccessPointSources
{
    // The DHT's public endpoints once more than 2 votes agree on them.
    const IPv4* voted_v4 = nullptr;
    const IPv6* voted_v6 = nullptr;
    // The swarm's bouncer candidates, three lists of one length: the peer's address, its address
    // in the other family (or empty) and our endpoint as it reported it.
    std::vector<NetworkAddress> bouncers, bouncers_other_family, reported;
    // Our interface addresses and the ports of our sockets (0 when not open).
    std::vector<uint32_t> local_v4;
    std::vector<IPv6> local_v6;        // ports ignored
    uint16_t port_v4 = 0, port_v6 = 0; // host byte order
};

// Entries of one kind: the high byte is its size in the record, the low byte names its list.
enum NAP_KIND : uint32_t
{
    NAP_LOCAL_V4 = 0x600,
    NAP_PUBLIC_V4 = 0x601,
    NAP_BOUNCER_V4 = 0x702,            // a peer reached over IPv4
    NAP_BOUNCER_V4_OF_V6_PEER = 0x704, // the IPv4 address of a peer reached over IPv6
    NAP_LOCAL_V6 = 0x1210,
    NAP_PUBLIC_V6 = 0x1211,
    NAP_BOUNCER_V6_OF_V4_PEER = 0x1312, // the IPv6 address of a peer reached over IPv4
    NAP_BOUNCER_V6 = 0x1314,            // a peer reached over IPv6
};

struct nap_item
{
    uint32_t kind;
    int32_t key;
    uint8_t bytes[NodeAccessPoints::BOUNCER6_SIZE];
};

bool WriteNodeAccessPoints(NodeAccessPoints& record, uint32_t budget, const AccessPointSources& sources);
} // namespace _details
} // namespace jxq
