// What LAN discovery does with the packets it receives.
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/local_swarm.h"
#include "qmx_net/src/net_log.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/netsvc_events.h"
#include "qmx_net/src/relay_destination.h"

#include <algorithm>
#include <cstring>

namespace jxq
{
namespace
{
// Covers the 12-byte header plus one byte, so the header fields and p[2] can be read at once. What
// each type really needs is checked afterwards through RequiredSize.
constexpr uint32_t SHORTEST_PACKET = 13;

// A peer's round-trip latency (units of 100 ms), smoothed as the DHT smooths its nodes'.
float SmoothedLatency(float latency, float sample)
{
    // A temporary node carries the old latency in and the smoothed one out; nothing else of it is
    // used.
    DhtNodeBase node;
    node.latency = latency;
    node.UpdateLatency(sample);
    return node.latency;
}

// The size a packet of that type needs, from what it holds so far; 0 for an unknown type or a
// count beyond what the format allows.
uint32_t RequiredSize(const uint8_t* p, uint32_t length)
{
    // Byte 2 is the header's Type. The caller has already made sure that a whole header is there.
    switch(p[2])
    {
    case lsm::GET:
    case lsm::GET_REPLY:
    {
        // Too short to hold the count: the answer, 22, is larger than length, so the caller's
        // length check drops the packet before the count is read.
        if(length < lsm::PacketGet::SizeFor(0))
            return lsm::PacketGet::SizeFor(0);
        // Copied bytewise because the packet may lie at any alignment.
        uint16_t count;
        std::memcpy(&count, p + offsetof(lsm::PacketGet, Count), sizeof(count));
        // A count of 3 needs 40 bytes and 167 needs 1024, the whole record; 168 gives 0, so
        // handlers can loop up to Count without leaving Entries.
        return count > lsm::GET_ENTRIES_MAX ? 0 : lsm::PacketGet::SizeFor(count);
    }
    case lsm::PING:
    case lsm::PING_REPLY: return sizeof(lsm::PacketPing);
    case lsm::DHT_FIND_NODE: return sizeof(lsm::PacketDHTQuery);
    case lsm::DHT_FIND_NODE_REPLY:
    {
        if(length < lsm::PacketDhtIPList::SizeFor(0))
            return lsm::PacketDhtIPList::SizeFor(0);
        uint8_t count = p[offsetof(lsm::PacketDhtIPList, Count)];
        // 8 nodes need 177 bytes; a count of 9 gives 0 and the packet is dropped.
        return count > lsm::DHT_NODES_MAX ? 0 : lsm::PacketDhtIPList::SizeFor(count);
    }
    default: return 0;
    }
}

// Copies the packet's first bytes into its record; the rest stays zero.
template <typename T> T Read(const uint8_t* p, uint32_t length)
{
    // Working on a copy frees the handlers from the packet's alignment and length. Padding beyond
    // the record is cut off, and entries the sender left out read as zero.
    T record;
    std::memset(static_cast<void*>(&record), 0, sizeof(T));
    std::memcpy(static_cast<void*>(&record), p, std::min<uint32_t>(length, sizeof(T)));
    return record;
}
} // namespace

void LocalSwarm::_OnRecv(const void* packet, uint32_t length, const PacketRecvContext& context)
{
    const auto* p = static_cast<const uint8_t*>(packet);
    // The handlers use sender.v4 without asking again, so other senders have to be turned away
    // here.
    if(length < SHORTEST_PACKET || context.outer || !context.sender.IsIPv4())
        return;
    lsm::PacketHeader header = Read<lsm::PacketHeader>(p, length);
    if(header.Kind != lsm::KIND || header.Version != lsm::VERSION || header.AppId != _AppName.load())
        return;
    // Zero means unknown type or excessive count. Longer packets pass, since padding is allowed.
    uint32_t required = RequiredSize(p, length);
    if(!required || length < required)
        return;
    switch(header.Type)
    {
    case lsm::GET: return _OnGet(Read<lsm::PacketGet>(p, length), length, context);
    case lsm::GET_REPLY:
    {
        // _OnGetReply expects the lock to be held, because _OnGet calls it from inside its own
        // hold. The lock must be re-entrant: _SendPing and _PreparePacketGet take it again further
        // down.
        os::CriticalSection::Holder hold(_lock);
        return _OnGetReply(Read<lsm::PacketGet>(p, length), context);
    }
    case lsm::PING: return _OnPing(Read<lsm::PacketPing>(p, length), context);
    case lsm::PING_REPLY: return _OnPingReply(Read<lsm::PacketPing>(p, length), context);
    case lsm::DHT_FIND_NODE: return _OnDhtFindNode(Read<lsm::PacketDHTQuery>(p, length), context);
    // Only DHT_FIND_NODE_REPLY gets here; RequiredSize gave 0 for unknown types.
    default: return _OnDhtFindNodeReply(Read<lsm::PacketDhtIPList>(p, length));
    }
}

bool LocalSwarm::_IsNearSender(const NetworkAddress& sender)
{
    // Near means on one of our subnets or already in the peer table. The table lookup needs the
    // lock, which the callers hold.
    return _core->IsSubnetIP(sender.v4.IP) || _FindPeer(sender);
}

bool LocalSwarm::_IsTrustedSender(const NetworkAddress& sender)
{
    return _IsNearSender(sender) ||
           std::find(_probe_round.begin(), _probe_round.end(), sender.v4) != _probe_round.end();
}

void LocalSwarm::_OnGet(const lsm::PacketGet& get, uint32_t length, const PacketRecvContext& context)
{
    os::CriticalSection::Holder hold(_lock);
    lsm::PacketGet reply;
    // With a local address for this sender the reply names only that one as ours; with 0 it lists
    // every interface. A reply of 5 entries takes 52 bytes, so a Get padded to 1024 bytes is
    // answered wherever it came from, while a bare 22-byte Get needs a near sender.
    uint32_t size = _PreparePacketGet(reply, lsm::GET_REPLY, _core->GetLocalIP(context.sender.v4.IP));
    // A reply larger than its request could be aimed at someone else: only for those near us.
    if(size <= length || _IsNearSender(context.sender))
        _SendFromSocket(&reply, size, context.sender.v4);
    // A Get lists peers just as a GetReply does, so its entries are followed up too.
    _OnGetReply(get, context);
}

void LocalSwarm::_OnGetReply(const lsm::PacketGet& reply, const PacketRecvContext& context)
{
    const NetworkAddress& sender = context.sender;
    // Address and port must both match a destination of the latest probe round; _Probe clears the
    // older ones.
    bool probed = std::find(_probe_round.begin(), _probe_round.end(), sender.v4) != _probe_round.end();
    if(!probed && !_IsNearSender(sender))
        return;
    // Kept in network byte order, to compare directly with the ports of the entries.
    uint16_t own_port = htons(uint16_t(_core->GetUdpPort()));
    // Our external endpoint counts as known only when both address and port have votes. The port
    // votes are in host order, hence the htons below.
    bool external_known = _ip_votes.entries[0].Wei > 0 && _port_votes.entries[0].Wei > 0;
    IPv4 external = {_ip_votes.entries[0].Val, htons(_port_votes.entries[0].Val)};
    uint32_t broadcasts = _broadcast_count;
    for(uint32_t i = 0; i < reply.Count; i++)
    {
        NetworkAddress entry(reply.Entries[i]);
        // Skips ourselves, by local or external endpoint, and peers already in the table, so that
        // each exchange of lists does not ping them again.
        if((entry.v4.Port == own_port && _core->IsLocalIP(entry.v4.IP)) ||
           (external_known && entry.v4 == external) || _FindPeer(entry))
            continue;
        // Only unicast destinations the relay rules allow; private ones from a sender that is
        // private itself, or answered our probe.
        bool broadcast = std::any_of(_broadcast, _broadcast + broadcasts,
                                     [&](const std::atomic<uint32_t>& b) { return b == entry.v4.IP; });
        // For a sender that answered a probe, the entry is passed as its own source, which is how
        // a private entry from an external sender gets through.
        if(broadcast || !_details::IsRelayDestinationAllowed(entry, probed ? entry : sender))
            continue;
        // An entry is only hearsay: it enters the table when its own PingReply arrives in
        // _TakePingReply.
        _SendPing(entry, 0);
    }
}

void LocalSwarm::_OnPing(const lsm::PacketPing& ping, const PacketRecvContext& context)
{
    const NetworkAddress& sender = context.sender;
    // Starting from a copy echoes Time unchanged; the pinger needs it for the round trip and to
    // find the ping in its ring.
    lsm::PacketPing reply = ping;
    reply.Header.Type = lsm::PING_REPLY;
    reply.Header.Flags = 0;
    // The pinger learns from this how it looks from outside and feeds it to its votes.
    reply.Observed = sender.v4;
    reply.NodeId = _core->GetNodeId();
    reply.Desc = _desc.Get();
    _core->_Send(&reply, sizeof(reply), sender, 0);

    // The reply above needs no lock; the table lookups below do. Pinging back only unknown senders
    // lets the exchange end once both sides have each other in their tables.
    os::CriticalSection::Holder hold(_lock);
    // A flagged Ping from afar would buy a 1024-byte answer with 58 bytes: it counts as unflagged.
    if((ping.Header.Flags & lsm::FLAG_WANTS_REPLY) && _IsNearSender(sender))
        _SendPacketGetThroughCore(sender, _core->GetLocalIP(sender.v4.IP));
    else if(!_FindPeer(sender))
        _SendPing(sender, 0);
}

void LocalSwarm::_OnPingReply(const lsm::PacketPing& reply, const PacketRecvContext& context)
{
    // Our own time of the last day, else no answer to a ping of ours; compared so that no echoed
    // value can overflow the round trip.
    int64_t now = _core->GetSeam().clock->WallMs();
    if(reply.Time > now || reply.Time < now - ECHOED_AGE_MAX_MS)
        return;
    // One day is 86,400,000 ms, so the difference fits in 32 bits.
    uint32_t round_trip = uint32_t(now - reply.Time);
    // Network time is sampled only from a peer that was accepted, and after _TakePingReply has
    // released the lock.
    if(!_TakePingReply(reply, context.sender, round_trip, now))
        return;
    if(reply.Desc.NetworkTime)
        _core->SampleNetworkTime(reply.Desc.NetworkTime, int32_t(round_trip), context);
}

bool LocalSwarm::_TakePingReply(const lsm::PacketPing& reply, const NetworkAddress& sender,
                                uint32_t round_trip, int64_t now)
{
    os::CriticalSection::Holder hold(_lock);
    bool external = !_core->IsSubnetIP(sender.v4.IP);
    // Taken for internal senders as well, so that the ring entry is used up. A ping sent at 1,000
    // ms is still answered at 61,000 ms, but not at 61,001.
    bool asked = _sent_pings.Take(sender.v4, reply.Time, now);
    Node* known = _FindPeer(sender);
    // An external sender must answer a ping of ours, while one on our subnet may come unasked. A
    // known peer needs no room, as it already has its place.
    if((external && !asked) || (!known && !_HasRoomFor(sender)))
        return false;
    // Only external peers vote: one on our subnet sees our local address, not the external one.
    if(external && _ip_votes.Sample(reply.Observed.IP, 1) == 2)
        _port_votes.Sample(reply.Observed.GetPort(), 1);
    uint32_t tick = _latest_tick;
    // 250 ms become 2.5, the unit that _WalkTable works in.
    float latency = float(round_trip) / 100;
    if(known)
    {
        // Catching up with LastPingTick is what marks the ping as answered for _WalkTable.
        known->LastSeenTick = tick;
        known->Latency = SmoothedLatency(known->Latency, latency);
        known->NodeId = reply.NodeId;
        return true;
    }
    // Seen and pinged at the same tick, so the new node starts with no ping outstanding.
    _table.push_back({sender, reply.NodeId, tick, tick, latency, reply.Desc, uint8_t(external)});
    _peer_count = uint32_t(_table.size());
    // Makes _WalkTable publish the list at the next tick.
    _changed = true;
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_NORMAL, rt::String_Ref("Discover Local Swarm Peer: ") + tos(sender.v4));
    _HelpDhtBootstrap(&sender);
    // The first peer changes connectivity; _WalkTable raises the same event when the last one
    // goes.
    if(_table.size() == 1)
        CoreEvent(MODULE_NETWORK, NETWORK_CONNECTIVITY_CHANGED);
    CoreEvent(MODULE_NETWORK, NETWORK_LOCAL_SWARM_CHANGED);
    return true;
}

void LocalSwarm::_OnDhtFindNode(const lsm::PacketDHTQuery& query, const PacketRecvContext& context)
{
    MainlineDHT* dht = _core->GetDHT();
    if(!dht)
        return;
    _CollectedNode closest[lsm::DHT_NODES_MAX];
    uint32_t n = dht->GetClosestNodes(query.Target, closest, lsm::DHT_NODES_MAX);
    if(!n)
        return;
    lsm::PacketDhtIPList reply;
    // Kind, version and application id are taken over, so the reply passes the asker's header
    // check.
    reply.Header = query.Header;
    reply.Header.Type = lsm::DHT_FIND_NODE_REPLY;
    reply.Header.Flags = 0;
    reply.Token = query.Token;
    reply.Count = uint8_t(n);
    for(uint32_t i = 0; i < n; i++)
        std::memcpy(reply.Nodes[i], static_cast<const void*>(&closest[i].address), sizeof(NetworkAddress));
    // Only the filled slots are sent, 77 bytes for 3 nodes, so the unset rest of the record stays
    // here.
    _core->_Send(&reply, lsm::PacketDhtIPList::SizeFor(n), context.sender, 1);
}

void LocalSwarm::_OnDhtFindNodeReply(const lsm::PacketDhtIPList& reply)
{
    // OnTick renews the token every 20 ticks. Accepting the previous one as well lets a reply to a
    // query sent just before the change still count.
    if(reply.Token != _token && reply.Token != _previous_token)
        return;
    MainlineDHT* dht = _core->GetDHT();
    // Once the DHT is mature for either address family, it takes no more help from here.
    if(!dht || dht->IsMatureIPv4() || dht->IsMatureIPv6())
        return;
    // The listed nodes are the peer's word: only unicast endpoints we would relay to are asked.
    for(uint32_t i = 0; i < std::min<uint32_t>(reply.Count, lsm::DHT_NODES_MAX); i++)
    {
        NetworkAddress node = reply.Node(i);
        if(_details::IsRelayDestinationAllowed(node, node))
            dht->_SendFindSelf(node);
    }
}
} // namespace jxq
