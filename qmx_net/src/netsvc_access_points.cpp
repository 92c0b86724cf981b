// The core's access-point record: it gathers what the record is written from (the DHT's voted
// public endpoints, a joined swarm's bouncer candidates, our interface addresses and ports) and
// hands it to the writer (access_points_writer.h).
#include "qmx_net/src/access_points_writer.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/netsvc_core.h"

#include <cstring>

namespace jxq
{
namespace
{
using _details::AccessPointSources;

constexpr uint32_t LISTED_MAX = 16;

// Our public endpoints once more than 2 DHT votes agree on them.
void AddVotedEndpoints(const MainlineDHT& dht, IPv4& v4, IPv6& v6, AccessPointSources& s)
{
    if(dht.IsPublicAddressAvailable() && (v4 = dht.GetPublicAddress()).IP)
        s.voted_v4 = &v4;
    if(dht.IsPublicAddressAvailableV6() && !(v6 = dht.GetPublicAddressV6()).IsAddressZero())
        s.voted_v6 = &v6;
}

// The bouncer candidates of joined swarm number `swarm` (from 1; 0 names none), which its
// join-swarm transaction lists under its own lock: the peers that reported our endpoint recently.
void AddSwarmBouncers(const MainlineDHT& dht, uint32_t swarm, AccessPointSources& s)
{
    if(const DhtTxJoinSwarm* join = dht._JoinSwarmTxns().Get(swarm))
        join->CopyPeersAsBouncers(s.bouncers, s.bouncers_other_family, s.reported);
}
} // namespace

bool NetworkServiceCore::GetNodeAccessPoints(NodeAccessPoints& record, uint32_t budget, uint32_t swarm) const
{
    AccessPointSources sources;
    IPv4 voted_v4;
    IPv6 voted_v6;
    if(_dht)
    {
        AddVotedEndpoints(*_dht, voted_v4, voted_v6, sources);
        AddSwarmBouncers(*_dht, swarm, sources);
    }
    sources.port_v4 = uint16_t(GetUdpPort());
    sources.port_v6 = uint16_t(GetUdpPortV6());
    {
        os::ThreadSafeMutable<LocalInterfaceTable>::Snapshot table(_interfaces);
        for(const auto& [ip, e] : *table)
            sources.local_v4.push_back(ip);
    }
    // Listed afresh, as the interfaces are now.
    IPv6InterfaceAddress listed[LISTED_MAX];
    uint32_t n = sources.port_v6 ? _seam.interfaces->ListIPv6(listed, LISTED_MAX) : 0;
    for(uint32_t i = 0; i < n; i++)
    {
        IPv6 a = {};
        std::memcpy(a.IP, listed[i].address, sizeof(a.IP));
        sources.local_v6.push_back(a);
    }
    return _details::WriteNodeAccessPoints(record, budget, sources);
}
} // namespace jxq
