/*
 * Limits how often a swarm transaction contacts the same endpoint, with one map per address family
 * from endpoint to the tick of its entry. A query check refuses known endpoints and full maps, and
 * can enter the endpoint in the same step. Iterate must run for old entries to free their places.
 */
#include "qmx_net/src/dht/dht_tx_recent_hosts.h"

#include "qmx_net/src/dht/mainline_dht.h"

#include <algorithm>
#include <iterator>

namespace jxq
{
namespace
{
template <typename MAP, typename KEY>
bool Allowed(MAP& map, const KEY& endpoint, bool record, uint32_t capacity, uint32_t tick)
{
    // A refused endpoint keeps its old tick, so repeated asking does not prolong its stay.
    if(map.size() >= capacity || map.count(endpoint))
        return false;
    if(record)
        map.emplace(endpoint, tick);
    return true;
}
} // namespace

bool DhtTxRecentHosts::IsQueryAllowed(const IPv4& endpoint, bool record)
{
    return Allowed(hosts_v4, endpoint, record, host_capacity, dht.GetTick());
}

bool DhtTxRecentHosts::IsQueryAllowed(const IPv6& endpoint, bool record)
{
    return Allowed(hosts_v6, endpoint, record, host_capacity, dht.GetTick());
}

bool DhtTxRecentHosts::IsQueryAllowed(const NetworkAddress& endpoint, bool record)
{
    if(endpoint.IsIPv4())
        return IsQueryAllowed(endpoint.v4, record);
    return endpoint.IsIPv6() && IsQueryAllowed(endpoint.v6, record);
}

// Does not look at the capacity, so a map can grow past it.
void DhtTxRecentHosts::AddQueried(const NetworkAddress& endpoint)
{
    if(endpoint.IsIPv4())
        hosts_v4[endpoint.v4] = dht.GetTick();
    else if(endpoint.IsIPv6())
        hosts_v6[endpoint.v6] = dht.GetTick();
}

void DhtTxRecentHosts::Iterate()
{
    const uint32_t now = dht.GetTick();
    // Clamped at 0 so that early ticks do not wrap: at tick 200 nothing is dropped; at 1000
    // entries before 700 are.
    const uint32_t horizon = now > host_window ? now - host_window : 0;
    auto old = [&](const auto& entry) { return entry.second < horizon; };
    std::erase_if(hosts_v4, old);
    std::erase_if(hosts_v6, old);
}

void DhtTxRecentHosts::SetCapacityHint(uint32_t n)
{
    if(hosts_v4.size() < n / 3)
        hosts_v4.reserve(n);
    if(hosts_v6.size() < n / 3)
        hosts_v6.reserve(n);
}
} // namespace jxq
