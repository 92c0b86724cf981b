// A member's publication of its swarm peer list: the backward peers that anchor it first, then the
// best two forward peers and a selection of the other secure ones by their order key.
#include "qmx_net/src/dht/dht_tx_join_swarm.h"
#include "qmx_net/src/dht/mainline_dht.h"

#include <algorithm>
#include <cstring>

namespace jxq
{
namespace
{
// The bound is inclusive: a backward record with latency 20 last seen at tick 1000 has a window of
// 520 and is expired at 1520.
bool Expired(const DhtTxSwarm::Node& n, uint32_t now) { return n.last_seen + DhtTxSwarm::_Window(n) <= now; }
} // namespace

uint32_t DhtTxJoinSwarm::_PublishBackward(NetworkAddress* out, bool update)
{
    const DhtSwarmPeerList& before = GetPeers();
    // The spare buffer holds an older list, so an unchanged part must be copied over from the
    // published one.
    if(!update)
    {
        std::copy_n(before.Peers(), before.backward_count, out);
        return before.backward_count;
    }
    const uint32_t now = Dht().GetTick();
    std::vector<Node*> anchored, others;
    for(Node& n : backward_peers)
    {
        // Expired records are flagged and left out; they leave the vector here only if the
        // compaction below runs.
        if(Expired(n, now))
        {
            n.flags |= NODE_REMOVING;
            continue;
        }
        const bool inbound = n.last_inbound && now - n.last_inbound < _Window(n);
        (inbound && (n.flags & NODE_SECURE) ? anchored : others).push_back(&n);
    }
    // Taken before the merge, so it counts just the secure peers that queried this node within
    // their window.
    anchored_count = uint32_t(anchored.size());
    anchored.insert(anchored.end(), others.begin(), others.end());
    bool compact = false;
    // Two records beyond the listed ones are kept as slack: with swarm_size 8, removal starts at
    // position 10 and spares records added within the last 300 ticks.
    for(size_t i = swarm_size + 2; i < anchored.size(); i++)
        if(now - anchored[i]->added > SETTLED_TICKS)
        {
            anchored[i]->flags |= NODE_REMOVING;
            recent_hosts.AddQueried(anchored[i]->address);
            compact = true;
        }
    const uint32_t listed = std::min<uint32_t>(swarm_size, uint32_t(anchored.size()));
    for(uint32_t i = 0; i < listed; i++)
        out[i] = anchored[i]->address;
    // Compaction comes last because `anchored` holds pointers into backward_peers.
    if(compact)
        _RemoveFlagged(backward_peers, 0);
    return listed;
}

uint32_t DhtTxJoinSwarm::_PublishForward(NetworkAddress* out, bool update)
{
    if(update)
        return _ListForward(forward_peers, out);
    const DhtSwarmPeerList& before = GetPeers();
    std::copy_n(before.Peers() + before.backward_count, before.forward_count, out);
    return before.forward_count;
}

// Backward goes first, since its count places the forward part. Each part is at most swarm_size
// long, so both fit the buffer of twice that.
void DhtTxJoinSwarm::_UpdateOutputPeers(bool force)
{
    DhtSwarmPeerList& next = *spare;
    next.backward_count = _PublishBackward(next.Peers(), force || backward_changed);
    next.forward_count = _PublishForward(next.Peers() + next.backward_count, force || forward_changed);
    forward_changed = backward_changed = false;
    _Publish();
    // `next` still names the list just filled, although `spare` now points to the other one.
    listed_count = next.forward_count;
}
} // namespace jxq
