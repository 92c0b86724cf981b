// A member's side of the swarm protocol: contacts from peers, the get_peers and ping queries it
// answers, and the replies to its own queries.
#include "qmx_net/src/dht/dht_bencode_put.h"
#include "qmx_net/src/dht/dht_tx_join_swarm.h"
#include "qmx_net/src/dht/mainline_dht.h"

#include "Nubo/core/os/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace jxq
{
using namespace _details::bencode;

namespace
{
// An address that is not IPv6 gets the IPv4 size, so callers must pass one of the two families.
uint32_t EndpointSize(const NetworkAddress& a) { return a.IsIPv6() ? sizeof(IPv6) : sizeof(IPv4); }

// "<key>l<n>:<endpoint>...e" over the published peers of one family, at most `max`.
uint8_t* PutEndpointList(uint8_t* p, const char* key, const DhtSwarmPeerList& list, NETADDR_TYPE family,
                         uint32_t max)
{
    // The key brings its own bencode length prefix and is copied as it stands. A family without
    // peers still gives a valid empty list, such as "6:valuesle".
    p = Put(p, key, uint32_t(std::strlen(key)));
    *p++ = 'l';
    uint32_t n = 0;
    // The cap counts entries written, not entries scanned, so peers of the other family do not use
    // it up.
    for(uint32_t i = 0; i < list.Count() && n < max; i++)
    {
        const NetworkAddress& a = list.Peers()[i];
        if(a.Type != family)
            continue;
        p = PutString(p, a.Bytes, EndpointSize(a));
        n++;
    }
    *p++ = 'e';
    return p;
}
} // namespace

// Files a contact into the forward or backward list and tells the caller what became of it. `lock`
// must be held: OnGetPeers and OnPing take it, OnReply runs under the table's hold. With `may_add`
// false a known peer is still refreshed and an insecure record still replaced, but no new peer is
// admitted.
DhtTxJoinSwarm::CONTACT DhtTxJoinSwarm::_OnSwarmPeerContacted(const DhtMessageParse& msg,
                                                              const PacketRecvContext& from, uint32_t tick,
                                                              float latency, bool may_add, bool inbound)
{
    if(msg.id == node_id)
        return CONTACT_IGNORED;
    // The side follows from the two ids alone, so a peer id belongs to the same list each time and
    // one list is enough to search.
    const bool forward = DhtAddress::CyclicLessThan(node_id, msg.id);
    std::vector<Node>& list = forward ? forward_peers : backward_peers;
    bool& changed = forward ? forward_changed : backward_changed;
    const bool secure = from.flags & PRF_MASKED_BY_SENDER;
    const NetworkAddress& sender = from.sender;

    bool replacing = false;
    // A record of the same id and equal security but another endpoint does not end the search, so
    // one id may hold several records.
    for(uint32_t i = 0; i < list.size(); i++)
    {
        Node& n = list[i];
        if(n.id != msg.id)
            continue;
        // The alternative endpoint counts as the peer's own, so a peer heard over its other
        // address family refreshes its record instead of gaining a second one.
        if(sender == n.address || sender == n.alternative)
        {
            if(msg.leave)
            {
                list.erase(list.begin() + i);
                changed = true;
                return CONTACT_LEFT;
            }
            _RefreshRecord(list, i, msg, from, tick, latency, inbound, changed);
            return CONTACT_REFRESHED;
        }
        // A masked contact displaces an insecure record of its id. The old endpoint goes to the
        // limiter first, because `n` refers into the list. Destination i with start i + 1
        // overwrites this record and drops later insecure duplicates of the sender's family.
        if(secure && !(n.flags & NODE_SECURE))
        {
            recent_hosts.AddQueried(n.address);
            _RemoveDuplicatedInsecurePeers(list, i, i + 1, NETADDR_TYPE(sender.Type), forward, msg.id);
            replacing = true;
            break;
        }
        // The reverse is refused: an unmasked contact cannot displace a secure record, and its
        // endpoint is entered in the limiter.
        if(!secure && (n.flags & NODE_SECURE))
        {
            recent_hosts.AddQueried(sender);
            return CONTACT_IGNORED;
        }
    }
    if(!replacing && !may_add)
        return CONTACT_IGNORED;
    // With swarm_size 8 a list stops at 16 records. A replacement has just freed a slot, so it
    // passes even where the list was exactly full.
    if(list.size() >= 2 * swarm_size)
        return CONTACT_IGNORED;
    // Queries pass -1 because they carry no round trip; the larger of the two sides' latencies
    // then stands in.
    const float sample = latency < -1e-5f ? std::max(forward_latency, backward_latency) : latency;
    Node n = _NewRecord(msg.id, sender, tick, sample, secure, forward, inbound);
    _UpdateNodeAuxInfo(n, msg, sender);
    list.push_back(n);
    changed = true;
    if(!forward)
    {
        const uint32_t half = swarm_size / 2, count = uint32_t(list.size());
        // True only when this push brings the list to exactly half: with swarm_size 8, going from
        // 3 to 4 records posts, going from 4 to 5 does not.
        if((count - 1 < half) != (count < half))
            _PostSwarmChanged();
    }
    _ReportPeer(n);
    _KeepBestInFront(list, uint32_t(list.size() - 1));
    return CONTACT_ADDED;
}

void DhtTxJoinSwarm::OnGetPeers(const DhtMessageParse& msg, const PacketRecvContext& from)
{
    MainlineDHT& dht = Dht();
    if(std::memcmp(msg.target, swarm_address.Bytes, DhtAddress::LEN))
    {
        os::LogWrite("[BC]: Swarm Address mismatch", __FILE__, __LINE__, __func__, os::LOG_NORMAL);
        return;
    }
    if(!_IsPrivateSwarmQueryValid(msg, from.sender))
        return;
    CONTACT result;
    {
        os::CriticalSection::Holder hold(lock);
        // A get_peers adds a new record only when it carries the swarm member mark; other askers
        // are answered without being recorded.
        result = _OnSwarmPeerContacted(msg, from, dht.GetTick(), -1, msg.swmb, true);
    }
    const NetworkAddress& sender = from.sender;
    const bool ipv6 = sender.IsIPv6();
    const DhtSwarmPeerList& peers = GetPeers();
    MainlineDHT::DhtPacket packet;
    uint8_t* p = Put(packet.Data(), "d1:rd2:id20:");
    p = Put(p, node_id.Bytes, DhtAddress::LEN);
    // While the published list is shorter than swarm_size, the reply also names up to 8 nodes near
    // the swarm address, so the asker can search on.
    if(peers.Count() < swarm_size)
    {
        _CollectedNode closest[8];
        const uint32_t n = ipv6 ? dht.GetClosestNodesIPv6(swarm_address, closest, 8)
                                : dht.GetClosestNodes(swarm_address, closest, 8);
        const uint32_t size = DhtAddress::LEN + EndpointSize(sender);
        p = ipv6 ? Put(p, "6:nodes6") : Put(p, "5:nodes");
        // The length precedes the bytes, so it is computed from the number of nodes found; with
        // none it becomes the valid empty string "0:".
        p = PutDecimal(p, n * size);
        *p++ = ':';
        for(uint32_t i = 0; i < n; i++)
        {
            p = Put(p, closest[i].id.Bytes, DhtAddress::LEN);
            p = Put(p, closest[i].address.Bytes, size - DhtAddress::LEN);
        }
    }
    if(peers.Count())
    {
        const NETADDR_TYPE own = ipv6 ? NADDRT_IPV6 : NADDRT_IPV4, other = ipv6 ? NADDRT_IPV4 : NADDRT_IPV6;
        // The caps bound the packet. Compact endpoints of 6 and 18 bytes take 8 and 21 bytes as
        // bencoded strings, so 42 and 16 entries both come to 336 bytes.
        auto max = [](NETADDR_TYPE f) { return f == NADDRT_IPV6 ? 16u : 42u; };
        p = PutEndpointList(p, "6:values", peers, own, max(own));
        p = PutEndpointList(p, "7:altvals", peers, other, max(other));
    }
    // The first "e" closes the "r" dictionary; what follows belongs to the message itself.
    p = Put(p, "4:swmb1:1e1:t");
    p = PutString(p, msg.t, msg.t_length);
    p = PutDescriptor(p, dht.Core().GetNodeDesc());
    if(result == CONTACT_REFRESHED || result == CONTACT_ADDED)
        p = _AppendCloakedIp(p, sender);
    p = _AppendPrivateSwarmPacketNum(p, ipv6);
    p = _AppendAltIp(p, sender);
    p = Put(p, "2:ip");
    p = PutString(p, sender.Bytes, EndpointSize(sender));
    p = Put(p, "1:y1:re");
    packet.SetLength(uint32_t(p - packet.Data()));
    dht.SendPacket(packet, sender, (from.flags & SEND_MASKED_ONLY) | SEND_DHT);
}

void DhtTxJoinSwarm::OnPing(const DhtMessageParse& msg, const PacketRecvContext& from)
{
    MainlineDHT& dht = Dht();
    if(!_IsPrivateSwarmQueryValid(msg, from.sender))
        return;
    // A connecting node's ping (owner 0x40) is answered but never recorded.
    const bool connecting =
        msg.t_length == DhtMessageCompose::TRANSACTION_ID_SIZE && (msg.t[0] & 0xF0) == KIND_CONNECT;
    CONTACT result = CONTACT_IGNORED;
    if(!connecting)
    {
        os::CriticalSection::Holder hold(lock);
        result = _OnSwarmPeerContacted(msg, from, dht.GetTick(), -1, true, true);
        // A leaving peer gets no answer to its ping.
        if(result == CONTACT_LEFT)
            return;
    }
    const NetworkAddress& sender = from.sender;
    MainlineDHT::DhtPacket packet;
    uint8_t* p = Put(packet.Data(), "d2:ip");
    p = PutString(p, sender.Bytes, EndpointSize(sender));
    p = Put(p, "1:rd2:id20:");
    p = Put(p, node_id.Bytes, DhtAddress::LEN);
    p = Put(p, "e1:t");
    p = PutString(p, msg.t, msg.t_length);
    p = Put(p, "1:v4:");
    p = Put(p, DHT_VERSION_DEFAULT, 4);
    p = Put(p, "3:app4:");
    p = Put(p, app_tag, 4);
    p = PutDescriptor(p, dht.Core().GetNodeDesc());
    if(result == CONTACT_REFRESHED || result == CONTACT_ADDED)
        p = _AppendCloakedIp(p, sender);
    p = _AppendPrivateSwarmPacketNum(p, sender.IsIPv6());
    p = _AppendAltIp(p, sender);
    p = Put(p, "1:y1:re");
    packet.SetLength(uint32_t(p - packet.Data()));
    dht.SendPacket(packet, sender, from.flags | SEND_DHT);
}

void DhtTxJoinSwarm::OnReply(const DhtTxReplyContext& reply)
{
    MainlineDHT& dht = Dht();
    const DhtMessageParse& msg = reply.msg;
    const PacketRecvContext& from = *reply.sender;
    // Signed 64-bit arithmetic keeps a stamp later than the receive tick from wrapping: received
    // at 1000 with stamp 1005 gives 0. The result is never negative, so it cannot be taken for the
    // -1 of a query.
    const uint32_t rtt = uint32_t(std::max<int64_t>(0, int64_t(reply.recv_tick) - int64_t(msg.stamp)));
    const CONTACT result = _OnSwarmPeerContacted(msg, from, reply.recv_tick, float(rtt), msg.swmb, false);
    const bool member = msg.swmb && result != CONTACT_IGNORED;
    // Read before the sampling below, which may change the clock's state; the later tests need the
    // state in which the reply arrived.
    const bool unsynchronised = _ClockUnsynchronised();

    bool sampled = false;
    // Network time is sampled from swarm members only. The round trip is converted from ticks to
    // milliseconds: 2 ticks give (2 + 1.25) * 100 = 325.
    if(member && msg.Has(DhtMessageParse::FOUND_ND) && msg.nd.NetworkTime && dht.Core()._GetNetworkTime())
        sampled =
            dht.Core().SampleNetworkTime(msg.nd.NetworkTime, int32_t(std::lround((rtt + 1.25) * 100)), from);
    // A new peer that answered unmasked is pinged masked, so that its answer can turn the record
    // secure.
    if(result == CONTACT_ADDED && ((sampled && unsynchronised) || !(from.flags & PRF_MASKED_BY_SENDER)))
        _SendContactMessage(from.sender, true, member, SEND_MASKED_ONLY);

    // A mature swarm with a synchronised clock does not contact the peers a reply lists.
    if(!IsMature() || unsynchronised)
    {
        if(msg.Has(DhtMessageParse::FOUND_VALUES))
            _SendContactMessageToPeers(msg.values, msg.values_count, member);
        if(msg.Has(DhtMessageParse::FOUND_ALTVALS))
            _SendContactMessageToPeers(msg.altvals, msg.altvals_count, member);
    }

    if(discovery_started_at || announce_started_at)
    {
        const uint32_t full = 2 * swarm_size;
        _FollowReplyNodes(msg, forward_peers.size() < full || backward_peers.size() < full, member);
    }

    // The announcement needs the token this reply brought, and does not depend on the sender being
    // a member. Port stays 0 while no public address of that family is known.
    if(msg.Has(DhtMessageParse::FOUND_TOKEN) && msg.token_length <= 63)
    {
        uint32_t port = 0;
        if(from.sender.IsIPv6() ? dht.IsPublicAddressAvailableV6() : dht.IsPublicAddressAvailable())
            port =
                from.sender.IsIPv6() ? dht.GetPublicAddressV6().GetPort() : dht.GetPublicAddress().GetPort();
        MainlineDHT::DhtPacket packet;
        packet.SetLength(dht.Composer().ComposeQueryAnnouncePeer(packet.Data(), swarm_address, port,
                                                                 dht.Core().GetNodeDesc(), msg.token,
                                                                 msg.token_length, KIND_JOIN, index));
        dht._SendCounted(packet, from.sender, (from.flags & SEND_MASKED_ONLY) | SEND_DHT,
                         MainlineDHT::ANNOUNCE_PEER_SENT);
    }
}

void DhtTxJoinSwarm::_SendContactMessageToPeers(const NetworkAddress* endpoints, uint32_t count, bool cloak)
{
    const uint32_t full = 2 * swarm_size;
    for(uint32_t i = 0; i < count; i++)
    {
        const bool wanted =
            forward_peers.size() < swarm_size || backward_peers.size() < full || _ClockUnsynchronised();
        // `wanted` is tested first because the limiter call records the endpoint; the other order
        // would mark endpoints that are never contacted.
        if(!wanted || !recent_hosts.IsQueryAllowed(endpoints[i], true))
            continue;
        // With both lists full, only the unsynchronised clock can have made the endpoint wanted,
        // so a ping is enough and no more peers are asked for.
        const bool ping = forward_peers.size() >= full && backward_peers.size() >= full;
        _SendContactMessage(endpoints[i], ping, cloak, SEND_MASKED);
    }
}
} // namespace jxq
