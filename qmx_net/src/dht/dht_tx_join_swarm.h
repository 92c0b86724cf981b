#pragma once
// jxq::DhtTxJoinSwarm: this node as a member of one swarm. It announces itself to the DHT nodes
// closest to the swarm address every 6 to 18 minutes, discovers members, answers the members' and
// connecting nodes' get_peers and ping for the swarm, and keeps two lists ordered round the
// identifier ring: forward peers (ids after its own) and backward peers (ids before it). It pings
// and ages them, publishes a selection as the swarm peer list, reports maturity changes with
// NETWORK_SWARM_CHANGED, saves them to the swarm node file and says goodbye when destroyed.
//
// Mature: at least size / 2 secure backward peers that query it (anchored) and more than size / 2
// forward peers, both as of the last publication.
//
// Threads: every member runs under `lock`; OnGetPeers and OnPing hold it only while recording the
// sender and compose their replies from the published list, read without it.
// InitiatePeerAnnoucement is a single atomic store.
// On failure: queries of a private swarm without the right "pspn" are dropped; a full list
// (2 x size) refuses new peers; a reply token longer than 63 bytes gets no announcement.
#include "qmx_net/src/dht/dht_tx_reply_context.h"
#include "qmx_net/src/dht/dht_tx_swarm.h"

#include <atomic>
#include <vector>

namespace jxq
{
class DhtTxJoinSwarm : public DhtTxSwarm
{
public:
    static constexpr int64_t ANNOUNCE_PERIOD_MS = 720000;
    static constexpr int64_t ANNOUNCE_SOON_MS = 710000; // back-dated: the next one in ten seconds
    static constexpr int64_t ANNOUNCE_SPREAD_MS = 360000;
    static constexpr int64_t ANNOUNCE_RUNS_MS = 30000;
    static constexpr int64_t DISCOVERY_RUNS_MS = 10000;
    static constexpr int64_t HOSTS_RESET_AFTER_MS = 15000;

    DhtTickTimer backward_scan_timer{0, 20, 10};
    bool bootstrap_dirty = false;
    std::vector<Node> forward_peers;
    std::vector<Node> backward_peers;
    bool forward_changed = false, backward_changed = false;
    float forward_latency = 2.0f, backward_latency = 2.0f;
    int64_t announce_started_at = 0;
    std::atomic<int64_t> last_announce_at;

    DhtTxJoinSwarm(MainlineDHT& dht, const DhtAddress& swarm, uint32_t size, const DhtAddress* node_id,
                   const char (&app_tag)[5], const DhtAddress* private_address, const char* bootstrap_file);

    bool IsMature() const override
    {
        return anchored_count >= swarm_size / 2 && swarm_size / 2 < listed_count;
    }
    void OnGetPeers(const DhtMessageParse& msg, const PacketRecvContext& from);
    void OnPing(const DhtMessageParse& msg, const PacketRecvContext& from);
    void OnReply(const DhtTxReplyContext& reply);
    void Iterate();
    void InitiatePeerAnnoucement() { last_announce_at = _Now() - ANNOUNCE_SOON_MS; }
    // Fresh peers that can relay for us, with their alternative and reported endpoints at the same
    // positions: backward peers that query us, then forward peers, then the other backward ones.
    void CopyPeersAsBouncers(std::vector<NetworkAddress>& endpoints,
                             std::vector<NetworkAddress>& alternatives,
                             std::vector<NetworkAddress>& reported) const;
    void Leave();
    void Jsonify(rt::Json& json) const;
    void GetStateReport(rt::String& text) const;

    enum CONTACT : int
    {
        CONTACT_IGNORED = 0,
        CONTACT_REFRESHED = 1,
        CONTACT_ADDED = 2,
        CONTACT_LEFT = 3,
    };
    CONTACT _OnSwarmPeerContacted(const DhtMessageParse& msg, const PacketRecvContext& from, uint32_t tick,
                                  float latency, bool may_add, bool inbound);
    void _SendContactMessageToPeers(const NetworkAddress* endpoints, uint32_t count, bool cloak);
    void _ActiveAnnouncePeer();
    void _UpdateOutputPeers(bool force) override;
    void _PingAllPeers(bool force) override;
    void _StopAllActiveWorks() override;
    void _UpdateBootstrapList() override;

private:
    uint32_t _PublishBackward(NetworkAddress* out, bool update);
    uint32_t _PublishForward(NetworkAddress* out, bool update);
};
} // namespace jxq
