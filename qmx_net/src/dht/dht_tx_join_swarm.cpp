/*
 * Runs the periodic and outgoing side of swarm membership: announcements, scans of the two peer
 * lists, relay selection, the farewell and the reports. Iterate publishes changed lists first,
 * then ends or starts an announcement, checks a running discovery and finally tends the peers. An
 * announcement starts only while no discovery runs, and _StopAllActiveWorks ends either, using
 * announce_started_at to tell whether a new announcement time must be drawn. That time,
 * last_announce_at, is atomic because it can be moved without the lock.
 */
#include "qmx_net/src/dht/dht_tx_join_swarm.h"

#include "Nubo/core/os/log.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/dht/dht_bencode_put.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/netsvc_events.h"

#include <cstdio>
#include <string>

namespace jxq
{
using namespace _details::bencode;

// The start time is back-dated so that Iterate's ordinary period test does the waiting: created at
// 1,000,000 ms, it stores 290,000, and adding the period of 720,000 makes the announcement due
// just after 1,010,000.
DhtTxJoinSwarm::DhtTxJoinSwarm(MainlineDHT& dht, const DhtAddress& swarm, uint32_t size, const DhtAddress* id,
                               const char (&tag)[5], const DhtAddress* private_addr, const char* bootstrap)
    : DhtTxSwarm(dht, swarm, KIND_JOIN, size, id, tag, private_addr, bootstrap)
{
    // Under the start-up restriction the first announcement waits until data services resume.
    last_announce_at = dht.Core().IsDataServicePaused() ? _Now() : _Now() - ANNOUNCE_SOON_MS;
}

void DhtTxJoinSwarm::Iterate()
{
    MainlineDHT& dht = Dht();
    const uint32_t tick = dht.GetTick();
    const int64_t now = _Now();
    // The host record is left alone while an announcement or discovery is using it.
    if(!announce_started_at && !discovery_started_at)
        recent_hosts.Iterate();

    _PublishWhenDue(forward_changed || backward_changed, bootstrap_dirty, tick);

    if(announce_started_at)
    {
        if(now - announce_started_at >= ANNOUNCE_RUNS_MS)
        {
            const std::string line = "[NET]: Swarm " +
                                     std::string(tos(swarm_address).Begin(), 2 * DhtAddress::LEN) +
                                     " peer announcement finished";
            os::LogWrite(line.c_str(), __FILE__, __LINE__, __func__, os::LOG_CONSOLE | os::LOG_NORMAL);
            _StopAllActiveWorks();
        }
    }
    else if(!dht.Core().IsDataServicePaused() && !discovery_started_at &&
            last_announce_at.load() + ANNOUNCE_PERIOD_MS < now)
        _ActiveAnnouncePeer();

    if(discovery_started_at)
    {
        _TryBootstrapFileWhenDue(forward_peers.empty() && backward_peers.empty(), now);
        // Both lists must be well filled, backward more so: with size 50, at least 26 forward and
        // 51 backward peers end the discovery early. A full host record or 10 s ends it
        // regardless.
        if((forward_peers.size() > swarm_size / 2 && backward_peers.size() > swarm_size) ||
           recent_hosts.IsFull() || now - discovery_started_at >= DISCOVERY_RUNS_MS)
            _StopAllActiveWorks();
    }

    _TendPeers(!forward_peers.empty() || !backward_peers.empty(), tick, now);
}

void DhtTxJoinSwarm::_PingAllPeers(bool force)
{
    const uint32_t full = 2 * swarm_size;
    // Scans run in any case, but they are told to ping only when the swarm is mature or both lists
    // are at their cap, and never while the clock is unsynchronised.
    const bool ping = (IsMature() || (forward_peers.size() >= full && backward_peers.size() >= full)) &&
                      !_ClockUnsynchronised();
    const uint32_t tick = Dht().GetTick();
    auto scan = [&](std::vector<Node>& list, float& latency, bool& changed)
    {
        const size_t before = list.size();
        latency = _PingScan(ping, force, list);
        changed = changed || list.size() != before; // an expired peer leaves the published list too
    };
    // Each list has its own timer, and the backward one waits 10 ticks into its 20-tick period.
    // Forcing skips both timers without advancing them.
    if(force || scan_timer.Fire(tick))
        scan(forward_peers, forward_latency, forward_changed);
    if(force || backward_scan_timer.Fire(tick))
        scan(backward_peers, backward_latency, backward_changed);
}

void DhtTxJoinSwarm::_StopAllActiveWorks()
{
    const int64_t now = _Now();
    hosts_reset_at = now + HOSTS_RESET_AFTER_MS;
    discovery_started_at = 0;
    // Only the end of an announcement schedules the next one: the end of a discovery keeps the time
    // due, so an announcement asked for meanwhile (the first after joining, or one brought forward
    // by InitiatePeerAnnoucement) still starts once the discovery is over.
    if(!announce_started_at)
        return;
    announce_started_at = 0;
    // The remainder runs from 0 to 720,000 inclusive, so the stored time lies within 360,000 ms
    // either side of now. With the period added, a remainder of 0 makes the next announcement due
    // after 360 s, and 720,000 after 1080 s.
    const uint32_t draw = Dht().Core().GetSeam().random->Next();
    last_announce_at = now - ANNOUNCE_SPREAD_MS + int64_t(draw % uint32_t(2 * ANNOUNCE_SPREAD_MS + 1));
}

// Opens an announcement by sending get_peers to up to eight known closest nodes in each address
// family. The host limits are raised before anything is recorded: size 50 gives a hint of 30,000
// and a capacity of 20,000.
void DhtTxJoinSwarm::_ActiveAnnouncePeer()
{
    MainlineDHT& dht = Dht();
    announce_started_at = _Now();
    recent_hosts.SetCapacityHint(swarm_size * 600);
    recent_hosts.host_capacity = swarm_size * 400;
    recent_hosts.host_window = 36000;
    const NetworkNodeDesc& nd = dht.Core().GetNodeDesc();
    for(bool ipv6 : {false, true})
    {
        _CollectedNode closest[8];
        const uint32_t n = ipv6 ? dht.GetClosestNodesIPv6(swarm_address, closest, 8)
                                : dht.GetClosestNodes(swarm_address, closest, 8);
        // Each query offers this node's public endpoint in the other family, so a node reached
        // over IPv4 can learn the IPv6 one. It stays empty when none is available.
        NetworkAddress alternative;
        if(!ipv6 && dht.IsPublicAddressAvailableV6())
        {
            const IPv6 own = dht.GetPublicAddressV6();
            static const uint8_t zero[4] = {};
            // An address whose first four bytes are zero, such as loopback or an IPv4-mapped one,
            // is not offered.
            if(std::memcmp(own.IP, zero, 4))
                alternative.SetIPv6(own);
        }
        else if(ipv6 && dht.IsPublicAddressAvailable())
            alternative.SetIPv4(dht.GetPublicAddress());
        for(uint32_t i = 0; i < n; i++)
        {
            MainlineDHT::DhtPacket packet;
            packet.SetLength(dht.Composer().ComposeQueryGetPeer(packet.Data(), swarm_address, nd, alternative,
                                                                KIND_JOIN, index, true));
            dht._SendCounted(packet, closest[i].address, SEND_DHT, MainlineDHT::GET_PEERS_SENT);
            recent_hosts.AddQueried(closest[i].address);
        }
    }
}

void DhtTxJoinSwarm::_UpdateBootstrapList() { _SaveSwarmNodeFile({&forward_peers, &backward_peers}); }

// Appends without clearing, and pushes to all three vectors together so that their positions keep
// matching. The inbound test splits the backward list between the first and last pass, so no
// record is added twice.
void DhtTxJoinSwarm::CopyPeersAsBouncers(std::vector<NetworkAddress>& endpoints,
                                         std::vector<NetworkAddress>& alternatives,
                                         std::vector<NetworkAddress>& reported) const
{
    os::CriticalSection::Holder hold(lock);
    const uint32_t now = Dht().GetTick();
    // With a window of 300 at tick 1000, a peer last seen at 701 is fresh and one at 700 is not. A
    // peer without a reported endpoint is never chosen.
    auto fresh = [&](const Node& n) { return !n.reported.IsEmpty() && n.last_seen + _Window(n) > now; };
    // Zero in last_inbound means the peer has not queried this node, so it must be ruled out
    // before the subtraction.
    auto inbound = [&](const Node& n) { return n.last_inbound && now - n.last_inbound < _Window(n); };
    auto add = [&](const Node& n)
    {
        endpoints.push_back(n.address);
        alternatives.push_back(n.alternative);
        reported.push_back(n.reported);
    };
    for(const Node& n : backward_peers)
        if(fresh(n) && inbound(n))
            add(n);
    for(const Node& n : forward_peers)
        if(fresh(n))
            add(n);
    for(const Node& n : backward_peers)
        if(fresh(n) && !inbound(n))
            add(n);
}

// Builds one bencoded ping carrying a leave mark and sends the same packet to every listed peer.
// Nothing waits for answers, and the lists are left as they are.
void DhtTxJoinSwarm::Leave()
{
    os::CriticalSection::Holder hold(lock);
    MainlineDHT& dht = Dht();
    MainlineDHT::DhtPacket packet;
    uint8_t* p = Put(packet.Data(), "d1:ad2:id20:");
    p = Put(p, node_id.Bytes, DhtAddress::LEN);
    p = Put(p, "6:target20:");
    p = Put(p, swarm_address.Bytes, DhtAddress::LEN);
    p = Put(p, "e1:q4:ping1:t9:");
    // The prefix before this announces nine bytes, so _TransactionId must write exactly that many
    // or the rest of the message is misread.
    p = dht.Composer()._TransactionId(p, DhtMessageCompose::KIND_PING, KIND_JOIN, index);
    // Reads as the key "leave" with the one-character string "1", followed by the key "v" and the
    // length of its four-byte value.
    p = Put(p, "5:leave1:11:v4:");
    p = PutTag(p, DhtMessageCompose::_DhtVer);
    p = Put(p, "3:app4:");
    p = Put(p, app_tag, 4);
    p = PutDescriptor(p, dht.Core().GetNodeDesc());
    p = Put(p, "1:y1:qe");
    packet.SetLength(uint32_t(p - packet.Data()));
    for(const std::vector<Node>* list : {&backward_peers, &forward_peers})
        for(const Node& n : *list)
            dht._SendCounted(packet, n.address, 0, MainlineDHT::PING_SENT);
}

// Takes no lock itself, unlike GetStateReport, so the caller must hold it while the sizes are
// read. Twelve forward and thirty backward peers give "[12,30]".
void DhtTxJoinSwarm::Jsonify(rt::Json& json) const
{
    std::string sizes = "[";
    sizes += std::to_string(forward_peers.size());
    sizes += ',';
    sizes += std::to_string(backward_peers.size());
    sizes += ']';
    _Jsonify(json, sizes);
}

void DhtTxJoinSwarm::GetStateReport(rt::String& text) const
{
    os::CriticalSection::Holder hold(lock);
    _ReportHeader(text);
    char line[160];
    // The number after each slash is the swarm size, not the cap, so FWD:80/50 is normal.
    // Latencies print in hundredths of a tick, 2.0 as 200.
    std::snprintf(line, sizeof(line), "FWD:%zu/%u BCK:%zu/%u LNTC:%d/%d HOSTS:%zu/%zu", forward_peers.size(),
                  swarm_size, backward_peers.size(), swarm_size, int(forward_latency * 100),
                  int(backward_latency * 100), recent_hosts.hosts_v4.size(), recent_hosts.hosts_v6.size());
    text += line;
    _ReportStateWords(text);
    if(announce_started_at)
        text += " Announcing";
    text += "\n";
    _PrintPeers(false, backward_peers, text);
    _PrintPeers(true, forward_peers, text);
}
} // namespace jxq
