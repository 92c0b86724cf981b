#pragma once
// jxq::DhtTxRecentHosts: the endpoints a swarm transaction queried lately, per family, so that
// one phase of work asks each endpoint once and no more than `host_capacity` endpoints in all.
// Entries older than `host_window` ticks are forgotten by Iterate.
// Threads: none of its own; its transaction's lock guards it.
// On failure: a full family refuses every new endpoint until Empty.
#include "qmx_net/src/net_address.h"

#include <cstdint>
#include <unordered_map>

namespace jxq
{
class MainlineDHT;

class DhtTxRecentHosts
{
public:
    MainlineDHT& dht;
    std::unordered_map<IPv4, uint32_t> hosts_v4;
    std::unordered_map<IPv6, uint32_t> hosts_v6;
    uint32_t host_capacity = 1000;
    uint32_t host_window = 300; // ticks

    explicit DhtTxRecentHosts(MainlineDHT& dht) : dht(dht) {}

    // False when the family is full or the endpoint is known; else true, and with `record` the
    // endpoint is entered. Endpoints of neither family are refused.
    bool IsQueryAllowed(const IPv4& endpoint, bool record);
    bool IsQueryAllowed(const IPv6& endpoint, bool record);
    bool IsQueryAllowed(const NetworkAddress& endpoint, bool record);
    // Enters the endpoint now, or renews its tick.
    void AddQueried(const NetworkAddress& endpoint);
    void Iterate();
    void SetCapacityHint(uint32_t n);
    bool IsFull() const { return hosts_v4.size() >= host_capacity || hosts_v6.size() >= host_capacity; }
    uint32_t GetSize() const { return uint32_t(hosts_v4.size() + hosts_v6.size()); }
    void Empty()
    {
        hosts_v4.clear();
        hosts_v6.clear();
    }
};
} // namespace jxq
