/*
 * Turns replies from a swarm's peers into one bounded list and publishes it. A reply enters
 * through OnReply, which measures the round trip, lets _OnSwarmPeerContacted add or refresh the
 * sender, and follows the endpoints and nodes it names while more contacts are wanted. Iterate is
 * the periodic step that publishes, ends a discovery and tends the peers. Both paths share peers
 * and peers_changed; listed_count, set at publication, decides maturity and with it how far
 * replies are followed and whether scans ping.
 */
#include "qmx_net/src/dht/dht_tx_conn_swarm.h"

#include "qmx_net/src/dht/mainline_dht.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace jxq
{
namespace
{
constexpr int64_t DISCOVERY_RUNS_MS = 10000, HOSTS_RESET_AFTER_MS = 15000;

} // namespace

// Matches the sender by identifier, then by endpoint. A record with the same identifier and
// masking but another endpoint does not end the search, so one identifier can hold several
// records.
int DhtTxConnSwarm::_OnSwarmPeerContacted(const DhtMessageParse& msg, const PacketRecvContext& from,
                                          uint32_t tick, float latency, bool may_add)
{
    if(msg.id == node_id)
        return 0;
    const bool secure = from.flags & PRF_MASKED_BY_SENDER;
    const NetworkAddress& sender = from.sender;
    bool replacing = false;
    for(uint32_t i = 0; i < peers.size(); i++)
    {
        Node& n = peers[i];
        if(n.id != msg.id)
            continue;
        if(sender == n.address || sender == n.alternative)
        {
            _RefreshRecord(peers, i, msg, from, tick, latency, false, peers_changed);
            return 1;
        }
        // A masked sender displaces an unmasked record of its identifier; in the opposite case
        // below the packet is ignored and the masked record stays.
        if(secure && !(n.flags & NODE_SECURE))
        {
            // Whatever their family, unlike a member's list.
            recent_hosts.AddQueried(n.address);
            _RemoveDuplicatedInsecurePeers(peers, i, i + 1, NADDRT_NULL, true, msg.id);
            replacing = true;
            break;
        }
        if(!secure && (n.flags & NODE_SECURE))
        {
            recent_hosts.AddQueried(sender);
            return 0;
        }
    }
    // A replacement needs no may_add but still obeys the cap, which is tested after the removal:
    // with size 50, 100 remaining records refuse it.
    if((!replacing && !may_add) || peers.size() >= 2 * swarm_size)
        return 0;
    // A negative latency means none was measured, so the list's average stands in; a measured 0 is
    // kept.
    const float sample = latency < -1e-5f ? average_latency : latency;
    Node n = _NewRecord(msg.id, sender, tick, sample, secure, true, false);
    _UpdateNodeAuxInfo(n, msg, sender);
    peers.push_back(n);
    peers_changed = true;
    _ReportPeer(n);
    _KeepBestInFront(peers, uint32_t(peers.size() - 1));
    return 2;
}

void DhtTxConnSwarm::OnReply(const DhtTxReplyContext& reply)
{
    MainlineDHT& dht = Dht();
    const DhtMessageParse& msg = reply.msg;
    const PacketRecvContext& from = *reply.sender;
    // The signed difference is clamped at 0, so a stamp later than the receive tick cannot wrap to
    // a huge latency. Stamp 500 received at 507 gives 7 ticks.
    const uint32_t rtt = uint32_t(std::max<int64_t>(0, int64_t(reply.recv_tick) - int64_t(msg.stamp)));
    const int result = _OnSwarmPeerContacted(msg, from, reply.recv_tick, float(rtt), msg.swmb);
    // Read before the time sample below, which may change the answer; the later tests need the
    // state this reply found.
    const bool unsynchronised = _ClockUnsynchronised();
    bool sampled = false;
    if(msg.swmb && result && msg.Has(DhtMessageParse::FOUND_ND) && msg.nd.NetworkTime &&
       dht.Core()._GetNetworkTime())
        sampled =
            dht.Core().SampleNetworkTime(msg.nd.NetworkTime, int32_t(std::lround((rtt + 1.25) * 100)), from);
    if(result == 2 && ((sampled && unsynchronised) || !(from.flags & PRF_MASKED_BY_SENDER)))
        _SendContactMessage(from.sender, true, false, SEND_MASKED_ONLY);
    if(!IsMature() || unsynchronised)
    {
        if(msg.Has(DhtMessageParse::FOUND_VALUES))
            _SendContactMessageToPeers(msg.values, msg.values_count);
        if(msg.Has(DhtMessageParse::FOUND_ALTVALS))
            _SendContactMessageToPeers(msg.altvals, msg.altvals_count);
    }
    if(discovery_started_at >= 1)
        _FollowReplyNodes(msg, peers.size() < 2 * swarm_size, false);
}

void DhtTxConnSwarm::_SendContactMessageToPeers(const NetworkAddress* endpoints, uint32_t count)
{
    for(uint32_t i = 0; i < count; i++)
    {
        if(!(peers.size() < swarm_size || _ClockUnsynchronised()) ||
           !recent_hosts.IsQueryAllowed(endpoints[i], true))
            continue;
        _SendContactMessage(endpoints[i], peers.size() >= 2 * swarm_size, false, SEND_MASKED);
    }
}

void DhtTxConnSwarm::Iterate()
{
    const uint32_t tick = Dht().GetTick();
    const int64_t now = _Now();
    if(!discovery_started_at)
        recent_hosts.Iterate();
    _PublishWhenDue(peers_changed, bootstrap_dirty, tick);
    if(discovery_started_at)
    {
        _TryBootstrapFileWhenDue(peers.empty(), now);
        // With size 50, discovery ends at 26 peers, when either family's host table is full, or
        // after 10 s.
        if(peers.size() > swarm_size / 2 || recent_hosts.hosts_v4.size() >= recent_hosts.host_capacity ||
           recent_hosts.hosts_v6.size() >= recent_hosts.host_capacity ||
           now - discovery_started_at >= DISCOVERY_RUNS_MS)
            _StopAllActiveWorks();
    }
    _TendPeers(!peers.empty(), tick, now);
}

void DhtTxConnSwarm::_PingAllPeers(bool force)
{
    // A forced scan bypasses the timer, so it does not use up the period's regular scan.
    if(!force && !scan_timer.Fire(Dht().GetTick()))
        return;
    const bool ping = (IsMature() || peers.size() >= 2 * swarm_size) && !_ClockUnsynchronised();
    const size_t before = peers.size();
    average_latency = _PingScan(ping, force, peers);
    peers_changed = peers_changed || peers.size() != before;
}

void DhtTxConnSwarm::_UpdateOutputPeers(bool force)
{
    if(!peers_changed && !force)
        return;
    // The reference stays bound to this buffer across _Publish, so listed_count below is read from
    // the list just published, whatever spare then points to.
    DhtSwarmPeerList& next = *spare;
    next.backward_count = 0;
    next.forward_count = _ListForward(peers, next.Peers());
    peers_changed = false;
    _Publish();
    listed_count = next.forward_count;
}

void DhtTxConnSwarm::_StopAllActiveWorks()
{
    hosts_reset_at = _Now() + HOSTS_RESET_AFTER_MS;
    discovery_started_at = 0;
}

void DhtTxConnSwarm::GetStateReport(rt::String& text) const
{
    os::CriticalSection::Holder hold(lock);
    _ReportHeader(text);
    char line[160];
    std::snprintf(line, sizeof(line), "Peers:%zu/%u LNTC:%d HOSTS:%zu/%zu", peers.size(), swarm_size,
                  int(average_latency * 100), recent_hosts.hosts_v4.size(), recent_hosts.hosts_v6.size());
    text += line;
    _ReportStateWords(text);
    text += "\n";
    _PrintPeers(true, peers, text);
}
} // namespace jxq
