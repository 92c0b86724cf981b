// A swarm's peer records: the ping scan, what a message tells about its sender, and the removal
// of insecure duplicates.
#include "qmx_net/src/dht/dht_tx_swarm.h"
#include "qmx_net/src/dht/mainline_dht.h"

#include <algorithm>
#include <cstring>

namespace jxq
{
// Goes over one list, queries the peers that have been silent for a while, drops the expired ones
// unless keep_expired is set, and returns the mean latency of those kept, or -1 when none is left.
float DhtTxSwarm::_PingScan(bool ping, bool keep_expired, std::vector<Node>& list)
{
    const uint32_t now = Dht().GetTick();
    const bool unsynchronised = _ClockUnsynchronised();
    float latency_sum = 0;
    uint32_t kept = 0;
    for(Node& n : list)
    {
        bool keep = true;
        // With an unsynchronised clock the ages mean nothing, so every peer is queried and none
        // expires.
        if(unsynchronised)
            _SendContactMessage(n.address, false, true, SEND_MASKED);
        else if(now - n.last_seen > 99)
        {
            // Reached only after 100 ticks of silence. With last_seen 1000 and a window of 300,
            // the peer is queried up to tick 1299 and reported as expired from 1300.
            const uint32_t window = _Window(n);
            if(n.last_seen + window <= now)
            {
                _ReportPeer(n);
                keep = keep_expired;
            }
            else
            {
                const bool forward = n.flags & NODE_FORWARD;
                // A backward peer that queries us keeps its own path to us open.
                const bool self_kept =
                    n.last_inbound && now - n.last_inbound < window && (listed_count || ping);
                // Forward peers are always queried here, as the connection depends on our side. A
                // backward peer is skipped only if its last query lies within the window.
                if(forward || !self_kept)
                    _SendContactMessage(n.address, ping, true, SEND_MASKED);
            }
        }
        if(!keep)
            continue;
        n.last_touched = now;
        latency_sum += n.latency;
        // Compacts in place: `kept` never passes the read position, and the order survives, which
        // matters because the first two places are special.
        list[kept++] = n;
    }
    list.resize(kept);
    return kept ? latency_sum / float(kept) : -1.0f;
}

// Brings a record up to date with a message that may have come over the other address family. The
// family is settled first, since the later steps compare against the resulting n.address.
void DhtTxSwarm::_UpdateNodeAuxInfo(Node& n, const DhtMessageParse& msg, const NetworkAddress& sender) const
{
    const MainlineDHT& dht = Dht();
    if(msg.Has(DhtMessageParse::FOUND_ND))
        std::memcpy(n.desc, &msg.nd, sizeof(n.desc));
    if(n.address.IsIPv6() && sender.IsIPv4())
    {
        // A message over IPv4 leaves an IPv6 record in place only if we have IPv6 ourselves and
        // the message names that same IPv6 address. Otherwise IPv4 becomes the main address.
        const bool keeps = dht.IsPublicAddressAvailableV6() && msg.Has(DhtMessageParse::FOUND_ALTIP6) &&
                           msg.altip == n.address;
        // The old address must be saved before it is overwritten. The reported address belonged to
        // the old family and is cleared.
        if(!keeps)
            n.alternative = n.address, n.address = sender, n.reported = NetworkAddress();
    }
    else if(n.address.IsIPv4() && sender.IsIPv6())
        n.alternative = n.address, n.address = sender, n.reported = NetworkAddress();

    // Sender, record and reported address must share one family, so an IPv4 message cannot
    // overwrite what an IPv6 record holds.
    if(msg.Has(DhtMessageParse::FOUND_IP6) && sender.IsIPv6() && n.address.IsIPv6() && msg.ip.IsIPv6())
        n.reported = msg.ip;
    else if(msg.Has(DhtMessageParse::FOUND_IP) && sender.IsIPv4() && n.address.IsIPv4() && msg.ip.IsIPv4())
        n.reported = msg.ip;

    // Keeps the alternative in the family opposite to the main address.
    if(msg.Has(DhtMessageParse::FOUND_ALTIP) && msg.altip.IsIPv4() && n.address.IsIPv6())
        n.alternative = msg.altip;
    else if(msg.Has(DhtMessageParse::FOUND_ALTIP6) && msg.altip.IsIPv6() && n.address.IsIPv4())
        n.alternative = msg.altip;

    if(msg.cip && msg.Has(DhtMessageParse::FOUND_CIP4) && msg.Has(DhtMessageParse::FOUND_ALTIP) &&
       n.reported.IsIPv4())
        std::memcpy(n.cloaked, msg.cip, 8), n.flags |= NODE_CLOAKED;
    else if(msg.cip && msg.Has(DhtMessageParse::FOUND_CIP6) && msg.Has(DhtMessageParse::FOUND_ALTIP6) &&
            n.reported.IsIPv6())
        std::memcpy(n.cloaked, msg.cip, 24), n.flags |= NODE_CLOAKED;
}

// Entries before `dst` stay, those from `dst` up to `from` are dropped, and the rest are filtered,
// so `dst` must not exceed `from`. NADDRT_NULL matches both families. Removed endpoints are noted
// in recent_hosts as if just queried.
void DhtTxSwarm::_RemoveDuplicatedInsecurePeers(std::vector<Node>& list, uint32_t dst, uint32_t from,
                                                NETADDR_TYPE family, bool forward, const DhtAddress& id)
{
    for(uint32_t i = from; i < list.size(); i++)
    {
        const Node& n = list[i];
        const bool duplicate = !(n.flags & NODE_SECURE) && bool(n.flags & NODE_FORWARD) == forward &&
                               n.id == id && (family == NADDRT_NULL || n.address.Type == family);
        if(duplicate)
            recent_hosts.AddQueried(n.address);
        else
            list[dst++] = n;
    }
    if(dst < list.size())
        list.resize(dst);
}
void DhtTxSwarm::_RefreshRecord(std::vector<Node>& list, uint32_t at, const DhtMessageParse& msg,
                                const PacketRecvContext& from, uint32_t tick, float latency, bool inbound,
                                bool& changed)
{
    Node& n = list[at];
    n.last_seen = tick;
    if(inbound)
        n.last_inbound = tick;
    n.UpdateLatency(latency);
    // A masked packet promotes the record to secure, once. Insecure records of the same id and
    // direction are then redundant; only those behind `at` are removed, so the index stays valid.
    if((from.flags & PRF_MASKED_BY_SENDER) && !(n.flags & NODE_SECURE))
    {
        n.flags |= NODE_SECURE;
        changed = true;
        _RemoveDuplicatedInsecurePeers(list, at + 1, at + 1, NADDRT_NULL, n.flags & NODE_FORWARD, msg.id);
    }
    _UpdateNodeAuxInfo(list[at], msg, from.sender);
    // Has to come last, because it may move the record away from `at`.
    _KeepBestInFront(list, at);
}

// Lets a record from the fourth place on move into the first two, which _ListForward publishes
// first. Security outranks latency. With secure latencies 40, 60, 80, 30 and `at` 3, the 30
// changes places with 60, then with 40, giving 30, 40, 80, 60.
void DhtTxSwarm::_KeepBestInFront(std::vector<Node>& list, uint32_t at)
{
    auto beats = [](const Node& a, const Node& b)
    {
        const bool sa = a.flags & NODE_SECURE, sb = b.flags & NODE_SECURE;
        return sa != sb ? sa : a.latency < b.latency;
    };
    if(list.size() < 3 || at < 3 || !beats(list[at], list[1]))
        return;
    std::swap(list[at], list[1]);
    if(beats(list[1], list[0]))
        std::swap(list[1], list[0]);
}

void DhtTxSwarm::_RemoveFlagged(std::vector<Node>& list, size_t from)
{
    // The minimum keeps the start inside a list shorter than `from`.
    list.erase(std::remove_if(list.begin() + std::min(from, list.size()), list.end(),
                              [](const Node& n) { return n.flags & NODE_REMOVING; }),
               list.end());
}

// Fills `out` with the addresses to publish and returns their count. Two or fewer records are all
// listed without a check; beyond that, the first two are kept unconditionally and the others must
// be secure and unexpired.
uint32_t DhtTxSwarm::_ListForward(std::vector<Node>& list, NetworkAddress* out)
{
    uint32_t listed = 0;
    if(list.size() <= 2)
    {
        for(const Node& n : list)
            out[listed++] = n.address;
        return listed;
    }
    const uint32_t now = Dht().GetTick();
    std::vector<Node*> sorted;
    for(size_t i = 2; i < list.size(); i++)
    {
        Node& n = list[i];
        if((n.flags & NODE_SECURE) && n.last_seen + _Window(n) > now)
            sorted.push_back(&n);
        else
            n.flags |= NODE_REMOVING;
    }
    // Sorts pointers, so the list keeps its own order; records with equal keys stay in list order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Node* a, const Node* b) { return a->order_key < b->order_key; });
    bool compact = false;
    // Surplus records go only after SETTLED_TICKS, which gives newcomers time to stay in reserve.
    for(size_t i = swarm_size; i < sorted.size(); i++)
        if(now - sorted[i]->added > SETTLED_TICKS)
        {
            sorted[i]->flags |= NODE_REMOVING;
            recent_hosts.AddQueried(sorted[i]->address);
            compact = true;
        }
    out[listed++] = list[0].address;
    out[listed++] = list[1].address;
    // With a swarm_size of 30 this adds up to 28 to the two above; sorted entries 28 and 29 remain
    // in the list unpublished.
    for(size_t i = 0; i < sorted.size() && i < swarm_size - 2; i++)
        out[listed++] = sorted[i]->address;
    // Must follow the loop above, because erasing shifts the records that `sorted` points to.
    if(compact)
        _RemoveFlagged(list, 2);
    return listed;
}
} // namespace jxq
