// What LAN discovery sends: Gets and GetReplies, pings, probes and DHT help.
#include "Nubo/core/os/crc.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/local_swarm.h"
#include "qmx_net/src/netsvc_core.h"

#include <algorithm>
#include <cstring>

namespace jxq
{
namespace
{
constexpr uint16_t PROBE_PORTS[] = {8032, 8033, 8034};
// Both the number of random offsets drawn and the most addresses tried in one round; with three
// ports each, that is up to 192 packets.
constexpr uint32_t PROBE_SPREAD = 64;

lsm::PacketHeader Header(uint8_t type, uint8_t flags)
{
    // Receivers drop packets whose application id differs from their own.
    return {lsm::KIND, lsm::VERSION, type, flags, LocalSwarm::_AppName.load(std::memory_order_relaxed)};
}
} // namespace

uint64_t lsm::PacketGet::GetCheckSum() const
{
    // Runs from Count straight into Entries, so it relies on the packed layout: 14 bytes for 2
    // entries. Count must be set before the call, and the clamp keeps the read inside the array.
    return os::crc64(&Count, sizeof(Count) + sizeof(IPv4) * std::min<uint32_t>(Count, GET_ENTRIES_MAX),
                     GET_CHECKSUM_SEED);
}

uint32_t LocalSwarm::_PreparePacketGet(lsm::PacketGet& packet, uint8_t type, uint32_t local_ip)
{
    // Callers may send the whole record as padding, so everything behind the last entry has to be
    // zero.
    std::memset(&packet, 0, sizeof(packet));
    packet.Header = Header(type, 0);
    uint16_t port = htons(uint16_t(_core->GetUdpPort()));
    uint32_t n = 0;
    // One address when the receiver's network is known, otherwise those of all interfaces.
    if(local_ip)
        packet.Entries[n++] = {local_ip, port};
    else
    {
        os::ThreadSafeMutable<NetworkServiceCore::LocalInterfaceTable>::Snapshot nics(
            _core->GetLocalInterfaces());
        for(auto it = nics->begin(); it != nics->end() && n < lsm::GET_ENTRIES_MAX; ++it)
            packet.Entries[n++] = {it->first, port};
    }
    {
        os::CriticalSection::Holder hold(_lock);
        uint32_t size = uint32_t(_table.size());
        // The table may have shrunk since _rotation was set, and an empty one must not reach the
        // modulo.
        uint32_t start = size ? _rotation % size : 0;
        uint32_t k = 0;
        for(; k < size && n < lsm::GET_ENTRIES_MAX; k++)
            packet.Entries[n++] = _table[(start + k) % size].Address.v4;
        // With 300 peers and one address of our own, a Get holds peers 0 to 165 and the next one
        // starts at 165, so all get their turn. When the whole table fits, the start stays where
        // it is.
        if(k && k < size)
            _rotation = (start + k - 1) % size; // the next Get starts with the last one given
    }
    packet.Count = uint16_t(n);
    // Must follow Count and the entries, which it covers.
    packet.CheckSum = packet.GetCheckSum();
    // This is the size without padding; a caller that wants 1024 bytes sends sizeof(packet)
    // instead.
    return lsm::PacketGet::SizeFor(n);
}

void LocalSwarm::_BroadcastPacketGet(bool reply)
{
    uint32_t broadcasts = _broadcast_count;
    if(!broadcasts)
        return;
    lsm::PacketGet packet;
    // One packet goes to all networks, so it lists every interface. It is sent at full size, which
    // no reply can exceed, so _OnGet at the other end may answer it by the size rule alone.
    _PreparePacketGet(packet, reply ? lsm::GET_REPLY : lsm::GET, 0);
    for(uint32_t i = 0; i < broadcasts; i++)
        for(uint16_t port = DISCOVERY_PORT_FIRST; port <= DISCOVERY_PORT_LAST; port++)
            _SendFromSocket(&packet, sizeof(packet), IPv4{_broadcast[i], htons(port)});
}

void LocalSwarm::_SendPacketGetThroughCore(const NetworkAddress& to, uint32_t local_ip)
{
    lsm::PacketGet packet;
    // The type is GET_REPLY, since this answers a flagged Ping; it goes out padded.
    _PreparePacketGet(packet, lsm::GET_REPLY, local_ip);
    _core->_Send(&packet, sizeof(packet), to, 0);
}

void LocalSwarm::_SendPing(const NetworkAddress& to, uint8_t flags)
{
    // The reply echoes this Time, which then serves as the start of the round trip and as the key
    // into _sent_pings.
    lsm::PacketPing ping = {
        Header(lsm::PING, flags), _core->GetSeam().clock->WallMs(), {}, _core->GetNodeId(), _desc.Get()};
    {
        // Before the send: the answer may come on another thread at once.
        os::CriticalSection::Holder hold(_lock);
        _sent_pings.Remember(to.v4, ping.Time);
    }
    _core->_Send(&ping, sizeof(ping), to, 0);
}

// The peer joins the table only once it answers; an external one has a minute for that.
void LocalSwarm::InvitePeer(const NetworkAddress& to) { _SendPing(to, 0); }

void LocalSwarm::_HelpDhtBootstrap(const NetworkAddress* to)
{
    MainlineDHT* dht = _core->GetDHT();
    if(!dht || dht->IsMatureIPv4() || dht->IsMatureIPv6())
        return;
    // Asking for our own node id brings back the nodes closest to us.
    lsm::PacketDHTQuery query = {Header(lsm::DHT_FIND_NODE, 0), dht->GetNodeId(), _token};
    // With an address only that newly found peer is asked, otherwise everyone on the published
    // list.
    if(to)
    {
        _core->_Send(&query, sizeof(query), *to, 1);
        return;
    }
    // _WalkTable publishes under this lock, so the list is not replaced during the loop.
    os::CriticalSection::Holder hold(_lock);
    if(const PeerList* peers = GetPeerList())
        for(uint32_t i = 0; i < peers->Count; i++)
            _core->_Send(&query, sizeof(query), peers->Addresses[i], 1);
}

void LocalSwarm::_Probe()
{
    // The peers on the LAN share the work: alone we try 64 addresses, with 3 internal peers 16,
    // and always at least one.
    uint32_t n = std::max<uint32_t>(1, PROBE_SPREAD / (_internal_peers + 1));
    uint8_t offsets[PROBE_SPREAD];
    _core->GetSeam().random->Fill(offsets, sizeof(offsets));
    // Host order, so that the offsets below can be added as numbers.
    uint32_t external = ntohl(_core->GetUPnPExternalAddress().IP);

    lsm::PacketGet probe;
    // The probe carries no entries. Its padding to 1024 bytes lets a stranger's _OnGet answer it.
    std::memset(&probe, 0, sizeof(probe));
    probe.Header = Header(lsm::GET, lsm::FLAG_WANTS_REPLY);
    probe.CheckSum = probe.GetCheckSum();

    // _OnGetReply reads _probe_round under the same lock, so no answer is judged against a
    // half-filled round.
    os::CriticalSection::Holder hold(_lock);
    _probe_round.clear();
    for(uint32_t i = 0; i < n; i++)
        for(uint16_t port : PROBE_PORTS)
        {
            // Each byte is a signed offset from -128 to 127: 0xFE means two addresses below our
            // external one.
            IPv4 to = {htonl(external + uint32_t(int32_t(int8_t(offsets[i])))), htons(port)};
            _probe_round.push_back(to);
            _core->_Send(&probe, sizeof(probe), NetworkAddress(to), 0);
        }
}
} // namespace jxq
