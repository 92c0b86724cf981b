/*
 * Holds the common base of the swarm transactions: construction, the peer record, the published
 * list's swap and the listings. The public entry points take `lock` themselves, while the
 * underscored helpers leave locking to their callers. A derived class fills the spare list and
 * _Publish exchanges it with the published one, which readers load without the lock. Freshness
 * windows and order keys computed here feed the choice of peers to publish.
 */
#include "qmx_net/src/dht/dht_tx_swarm.h"

#include "Nubo/core/rt/json_builder.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/dht/mwc_generator.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace jxq
{
namespace
{
// Assembles the bytes from the highest down, so the value is the same on a host of either byte
// order.
uint64_t Le64(const uint8_t* p)
{
    uint64_t v = 0;
    for(int i = 7; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}
} // namespace

// Without an id the node's own is used. Members are initialised in declaration order, so
// `swarm_size` must stay declared before the two lists sized from it.
DhtTxSwarm::DhtTxSwarm(MainlineDHT& dht, const DhtAddress& swarm, uint8_t kind, uint32_t size,
                       const DhtAddress* id, const char (&tag)[5], const DhtAddress* private_addr,
                       const char* bootstrap)
    : recent_hosts(dht), kind(kind), node_id(id ? *id : dht.GetNodeId()), swarm_address(swarm),
      swarm_size(std::max(size, MIN_SIZE)), bootstrap_file(bootstrap ? bootstrap : ""),
      published(DhtSwarmPeerList::New(2 * swarm_size)), spare(DhtSwarmPeerList::New(2 * swarm_size)),
      private_address(private_addr ? *private_addr : DhtAddress::ZeroValue()),
      is_private(private_addr != nullptr)
{
    // Copies the four characters without the terminating null.
    std::memcpy(app_tag, tag, 4);
    _details::MwcGenerator words;
    // _Now reaches the clock through recent_hosts, which is already constructed here. The words
    // then stay fixed, as stored order keys depend on them.
    words.Seed(uint32_t(_Now()));
    for(uint32_t& w : random_words)
        w = words.Next();
}

DhtTxSwarm::~DhtTxSwarm()
{
    DhtSwarmPeerList::Delete(published.load());
    DhtSwarmPeerList::Delete(spare);
}

int64_t DhtTxSwarm::_Now() const { return Dht().Core().GetSeam().clock->WallMs(); }

bool DhtTxSwarm::_ClockUnsynchronised() const { return !Dht().Core().IsNetworkTimeStablized(); }

uint32_t DhtTxSwarm::_Window(const Node& n)
{
    // An unmeasured latency counts as the full 50 ticks: a forward record with latency 12 gets
    // 312, a backward one without a sample 550.
    const uint32_t latency = n.latency < 0 ? 50 : std::min(uint32_t(n.latency), 50u);
    return (n.flags & NODE_FORWARD ? 300 : 500) + latency;
}

uint8_t DhtTxSwarm::_OrderKey(const DhtAddress& id) const
{
    // The three reads start at bytes 0, 4 and 12 and overlap, so together they cover all 20 bytes
    // of the id. The bit count lies between 0 and 64, so different peers can share a key.
    const uint64_t i0 = Le64(id.Bytes), i1 = Le64(id.Bytes + 4), i2 = Le64(id.Bytes + 12);
    const uint64_t r1 = uint64_t(random_words[1]) << 32 | random_words[0];
    const uint64_t r2 = uint64_t(random_words[3]) << 32 | random_words[2];
    return uint8_t(std::popcount(((((r1 ^ i1) + i2) ^ i0) + r1) ^ r2));
}

void DhtTxSwarm::Bootstrap()
{
    os::CriticalSection::Holder hold(lock);
    _StartActiveDiscovery(false);
}

bool DhtTxSwarm::InvitePeer(const NetworkAddress& to, bool cloak)
{
    os::CriticalSection::Holder hold(lock);
    return _SendContactMessage(to, true, cloak, 0);
}

void DhtTxSwarm::SetPeerEventCallback(DhtSwarmPeerEventCallback callback, void* context)
{
    // Callback and context change under one hold, so a report never pairs a new callback with an
    // old context.
    os::CriticalSection::Holder hold(lock);
    peer_event_callback = callback;
    peer_event_context = context;
}

// The callback runs while the caller holds `lock`, and the record may be a local of the caller, so
// the reference must not be kept after the call.
void DhtTxSwarm::_ReportPeer(const Node& n)
{
    if(peer_event_callback)
        peer_event_callback(peer_event_context, index, n, DHT_SWARM_PEER_CHANGED);
}

// The list must be completely filled before this call: the release half of the exchange makes its
// contents visible to the acquire load in GetPeers. The former published list becomes the next
// spare.
void DhtTxSwarm::_Publish() { spare = published.exchange(spare, std::memory_order_acq_rel); }

DhtTxSwarm::Node DhtTxSwarm::_NewRecord(const DhtAddress& id, const NetworkAddress& sender, uint32_t tick,
                                        float latency, bool secure, bool forward, bool inbound) const
{
    // Zeroing leaves both optional endpoints at type 0, which means none.
    Node n{};
    n.address = sender;
    n.id = id;
    n.last_seen = n.last_touched = n.added = tick;
    n.latency = latency;
    n.last_inbound = inbound ? tick : 0;
    n.flags = uint16_t((secure ? NODE_SECURE : 0) | (forward ? NODE_FORWARD : 0));
    n.order_key = _OrderKey(id);
    return n;
}

// `peers` is inserted unquoted, so it must already be valid JSON.
void DhtTxSwarm::_Jsonify(rt::Json& json, const std::string& peers) const
{
    const std::string addr(tos(swarm_address).Begin(), 2 * DhtAddress::LEN);
    json += ("{\"addr\":\"" + addr + "\",\"id\":" + std::to_string(index) +
             ",\"private\":" + (is_private ? "true" : "false") + ",\"peers\":" + peers + "}")
                .c_str();
}

void DhtTxSwarm::_ReportHeader(rt::String& text) const
{
    char number[16];
    std::snprintf(number, sizeof(number), "#%-3u", index);
    text += number;
    text += "Swarm: ";
    text += tos(swarm_address);
    text += "\n    Node:  ";
    text += tos(node_id);
    text += "\n";
}

void DhtTxSwarm::_ReportStateWords(rt::String& text) const
{
    if(!IsMature())
        text += " Immature";
    if(is_private)
        text += " Private";
    if(discovery_started_at)
        text += " Discovering";
}

void DhtTxSwarm::_PrintPeers(bool forward, const std::vector<Node>& list, rt::String& text) const
{
    const uint32_t now = Dht().GetTick();
    for(const Node& n : list)
    {
        const uint32_t window = _Window(n);
        const bool inbound = n.last_inbound && now - n.last_inbound < window;
        // A backward peer gets the double arrow only if it queried this node within its window.
        const char* arrow = forward ? "=>> " : inbound ? "<<= " : "<-- ";
        const bool secure = n.flags & NODE_SECURE;
        NetworkPeerDesc desc{};
        std::memcpy(&desc, n.desc, sizeof(n.desc));
        // The name may fill its field without a terminator, so the length is bounded by the field.
        std::string name(desc.NodeName, strnlen(desc.NodeName, sizeof(desc.NodeName)));
        std::string modules;
        // Bits 0 to 11 become the letters A to L; 0x5 prints "AC".
        for(uint32_t bit = 0; bit < 12; bit++)
            if(desc.ModuleBits & (1u << bit))
                modules += char('A' + bit);
        // The comparison guards the unsigned subtraction, so an expired record shows 0 instead of
        // a wrapped value.
        const uint32_t age = now - n.added,
                       left = n.last_seen + window > now ? n.last_seen + window - now : 0;
        char line[256];
        // Ten ticks make a second, so 250 ticks left print as TTL 25, and a latency of 2.5 ticks
        // prints as 250 milliseconds.
        std::snprintf(line, sizeof(line), "%s%.8s%c%s%c%s %us) LTNC:%d TTL:%u    IP: ", arrow,
                      tos(n.id).Begin(), secure ? '[' : '(', name.c_str(), secure ? ']' : ')',
                      modules.c_str(), age / 10, int(n.latency * 100), left / 10);
        text += line;
        text += tos(n.address);
        if(!n.reported.IsEmpty())
        {
            text += " --> ";
            text += tos(n.reported);
        }
        if(!n.alternative.IsEmpty())
        {
            text += "    ATL: ";
            text += tos(n.alternative);
        }
        text += "\n";
    }
}
} // namespace jxq
