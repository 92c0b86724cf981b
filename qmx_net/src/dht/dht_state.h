#pragma once
// jxq::NetworkState_DHT: the DHT's part of the network service's state record: the voted public
// endpoints, the IPv4 routing table's size estimates and buckets, and the message statistics.
#include "qmx_net/src/net_address.h"

#include <cstdint>

namespace jxq
{
struct NetworkState_DHT
{
    static constexpr uint32_t BUCKETS = 41;
    static constexpr uint32_t COUNTERS = 14;

    struct Bucket
    {
        uint32_t fresh_known; // fresh nodes with a known latency
        uint32_t nodes;
        uint32_t average_latency; // hundredths of a tick; 0 when none is known
        uint32_t max_latency;
    };

    IPv4 public_ip;
    IPv6 public_ipv6;
    uint32_t average_latency; // hundredths of a tick
    uint64_t size_all_nodes;
    uint64_t size_known_latency;
    uint32_t first_distance; // 120
    Bucket buckets[BUCKETS]; // distances 120 to 160
    uint32_t recent_nodes, long_known_nodes, stale_nodes;
    uint64_t bytes_received, bytes_sent;
    uint32_t packets_received, packets_sent;
    uint64_t counters[COUNTERS];
};
} // namespace jxq
