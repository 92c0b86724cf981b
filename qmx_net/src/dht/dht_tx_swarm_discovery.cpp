// Active discovery of a swarm's peers: the swarm node file, the routing tables and the swarm's
// bootstrap file; and the save of the swarm node file.
#include "Nubo/core/os/codec/base32.h"
#include "Nubo/core/os/log.h"
#include "qmx_net/src/address_table_file.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/dht/dht_tx_swarm.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/netsvc_events.h"

#include <string>

namespace jxq
{
// The 20 address bytes are 160 bits, at 5 bits a character 32 characters; the buffer has one more.
std::string DhtTxSwarm::_SwarmNodeFilePath() const
{
    char name[33];
    os::Base32EncodeLowercase(name, swarm_address.Bytes, DhtAddress::LEN);
    const rt::String& cache = Dht().Core().GetCachePath();
    return std::string(cache.Begin(), cache.GetLength()) + "/" + std::string(name, 32) + ".nodes";
}

// Asks the saved peers first, then the closest nodes of both routing tables. The bootstrap file is
// used at once only when none of these gave an endpoint; otherwise _TryBootstrapFileWhenDue may
// turn to it later.
void DhtTxSwarm::_StartActiveDiscovery(bool mature)
{
    MainlineDHT& dht = Dht();
    // A value other than zero marks a discovery as running and keeps _RediscoverWhenIdle from
    // starting another.
    discovery_started_at = _Now();
    bootstrap_file_used = false;
    // Wide limits for the search: a swarm_size of 10 allows 6000 hosts before _FollowReplyNodes
    // stops the work. _ResetRecentHostsWhenDue later narrows this to 300.
    recent_hosts.SetCapacityHint(swarm_size * 900);
    recent_hosts.host_capacity = swarm_size * 600;
    recent_hosts.host_window = 36000;

    bool contacted = false;
    SwarmAddressTable known;
    _details::LoadSwarmNetworkAddressTable(_SwarmNodeFilePath().c_str(), known, 0);
    // Both addresses of a saved peer are tried, since either may be the one still reachable; the
    // type test skips an alternative that was not recorded.
    for(const auto& [endpoint, alternative] : known)
        for(const NetworkAddress* a : {&endpoint, &alternative})
            if(a->IsIPv4() || a->IsIPv6())
            {
                _SendContactMessage(*a, false, true, SEND_MASKED);
                recent_hosts.AddQueried(*a);
                contacted = true;
            }

    _CollectedNode closest[8];
    uint32_t found_v6 = 0;
    for(bool ipv6 : {false, true})
    {
        auto collect = [&]
        {
            return ipv6 ? dht.GetClosestNodesIPv6(swarm_address, closest, 8)
                        : dht.GetClosestNodes(swarm_address, closest, 8);
        };
        uint32_t n = collect();
        // An empty table is refreshed and read once more, but only for a swarm that is not yet
        // mature.
        if(!n && !mature)
        {
            dht._RefreshTable(ipv6);
            n = collect();
        }
        for(uint32_t i = 0; i < n; i++)
        {
            _SendContactMessage(closest[i].address, false, false, SEND_DHT);
            recent_hosts.AddQueried(closest[i].address);
        }
        if(ipv6)
            found_v6 = n;
        else
            contacted = contacted || n;
    }
    // The IPv6 count is held apart from `contacted`, so both must be empty here. Three IPv6 nodes
    // and nothing else are enough to hold the file back.
    if(!found_v6 && !contacted)
    {
        // Set before sending so that _TryBootstrapFileWhenDue does not send to the same file again
        // during this discovery.
        bootstrap_file_used = true;
        _SendContactMessageFromBootstrapFile();
    }
}

void DhtTxSwarm::Awaken()
{
    os::CriticalSection::Holder hold(lock);
    _PingAllPeers(true);
}

void DhtTxSwarm::_TendPeers(bool has_records, uint32_t tick, int64_t now)
{
    if(has_records)
    {
        // One record is enough to give up the remaining initial attempts; if the peers are lost
        // later, rediscovery_timer sets the pace.
        initial_discoveries = 0;
        _PingAllPeers(false);
    }
    else
        _RediscoverWhenIdle(tick, IsMature());
    _ResetRecentHostsWhenDue(now);
}

// Queries the nodes named in a reply, which is how the search moves closer to the swarm. Each one
// needs room in the swarm and the consent of recent_hosts, so an endpoint named by many replies
// does not cause a query each time.
void DhtTxSwarm::_FollowReplyNodes(const DhtMessageParse& msg, bool has_room, bool cloak)
{
    auto follow = [&](const Peer& node)
    {
        if(has_room && recent_hosts.IsQueryAllowed(node.address, true))
            _SendContactMessage(node.address, false, cloak, SEND_DHT);
    };
    if(msg.Has(DhtMessageParse::FOUND_NODES))
        for(uint32_t i = 0; i < msg.nodes_count; i++)
            follow(DhtMessageParse::CompactNode(msg.nodes, i, false));
    if(msg.Has(DhtMessageParse::FOUND_NODES6))
        for(uint32_t i = 0; i < msg.nodes6_count; i++)
            follow(DhtMessageParse::CompactNode(msg.nodes6, i, true));
    // Checked after the whole reply, so one reply may carry the count somewhat past the capacity
    // before the work stops.
    if(recent_hosts.GetSize() > recent_hosts.host_capacity)
        _StopAllActiveWorks();
}

void DhtTxSwarm::_PostSwarmChanged() const
{
    CoreEventWith(MODULE_NETWORK, NETWORK_SWARM_CHANGED, tos(swarm_address));
}

void DhtTxSwarm::_PublishWhenDue(bool changed, bool& bootstrap_dirty, uint32_t tick)
{
    if(changed)
    {
        bootstrap_dirty = true;
        // Read before the update, which can change the answer; the comparison below would
        // otherwise never see a transition.
        const bool was_mature = IsMature();
        _UpdateOutputPeers(false);
        if(was_mature != IsMature())
        {
            _PostSwarmChanged();
            // A swarm that has just lost its maturity should not wait out the rest of the
            // rediscovery interval.
            if(!IsMature())
                rediscovery_timer.next = 0;
        }
    }
    else if(publish_timer.Fire(tick))
        _UpdateOutputPeers(true);
    // The timer is asked only when there is something to save, so quiet ticks do not use up its
    // turn.
    if(bootstrap_dirty && save_timer.Fire(tick))
    {
        bootstrap_dirty = false;
        _UpdateBootstrapList();
    }
}

// Second chance for the file: with a start at 10000 and still no peers, it is used from 13000 on,
// once per discovery.
void DhtTxSwarm::_TryBootstrapFileWhenDue(bool empty, int64_t now)
{
    if(empty && !bootstrap_file_used && now - discovery_started_at >= 3000)
    {
        bootstrap_file_used = true;
        _SendContactMessageFromBootstrapFile();
    }
}

void DhtTxSwarm::_RediscoverWhenIdle(uint32_t tick, bool mature)
{
    if(discovery_started_at)
        return;
    // Initial attempts have their own timer and count, and run as not mature so that an empty
    // routing table gets refreshed. Only when they are used up does the ordinary timer take over.
    if(initial_discoveries > 0)
    {
        if(initial_discovery_timer.Fire(tick))
            initial_discoveries--, _StartActiveDiscovery(false);
    }
    else if(rediscovery_timer.Fire(tick))
        _StartActiveDiscovery(mature);
}

void DhtTxSwarm::_ResetRecentHostsWhenDue(int64_t now)
{
    // Zero means that no reset is planned.
    if(!hosts_reset_at || hosts_reset_at > now)
        return;
    recent_hosts.Empty();
    recent_hosts.SetCapacityHint(swarm_size * 60);
    recent_hosts.host_capacity = swarm_size * 30;
    recent_hosts.host_window = 300;
    hosts_reset_at = 0;
}

// False when no file is set or it cannot be loaded. Only the main endpoint of each line is
// contacted, not the alternative.
bool DhtTxSwarm::_SendContactMessageFromBootstrapFile()
{
    if(bootstrap_file.empty())
        return false;
    SwarmAddressTable lines;
    if(!_details::LoadSwarmNetworkAddressTable(bootstrap_file.c_str(), lines, 0))
        return false;
    // Only the file name is logged: "a/b.txt" has its slash at 1 and gives "b.txt"; without a
    // slash the whole string is used.
    const size_t slash = bootstrap_file.find_last_of('/');
    const std::string line = "[NET]: Swarm bootstrap by " + std::to_string(lines.size()) + " peers (" +
                             bootstrap_file.substr(slash == std::string::npos ? 0 : slash + 1) + ")";
    os::LogWrite(line.c_str(), __FILE__, __LINE__, __func__, os::LOG_CONSOLE | os::LOG_NORMAL);
    for(const auto& [endpoint, alternative] : lines)
        _SendContactMessage(endpoint, false, true, SEND_MASKED);
    return true;
}

// The caller must hold `lock`. It is released during the disk work and taken again before
// returning, so whatever the caller read from the swarm beforehand may have changed.
void DhtTxSwarm::_SaveSwarmNodeFile(const std::vector<const std::vector<Node>*>& lists)
{
    SwarmAddressTable map;
    // Copied while the lock is still held, as the lists may change after it is released. For an
    // address found twice the earlier list wins.
    for(const std::vector<Node>* list : lists)
        for(const Node& n : *list)
            if(!map.count(n.address))
                map[n.address] = n.alternative;
    const std::string path = _SwarmNodeFilePath();
    lock.Unlock();
    // The old file is read into the same map before being overwritten, so its peers are not simply
    // replaced by the current ones.
    _details::LoadSwarmNetworkAddressTable(path.c_str(), map, 256);
    if(!_details::SaveSwarmNetworkAddressTable(path.c_str(), map))
    {
        const std::string line = "Failed to save swarm bootstrap list: " + path;
        os::LogWrite(line.c_str(), __FILE__, __LINE__, __func__,
                     os::LOG_CONSOLE | os::LOG_FILE | os::LOG_WARNING);
    }
    lock.Lock();
}
} // namespace jxq
