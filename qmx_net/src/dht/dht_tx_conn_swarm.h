#pragma once
// jxq::DhtTxConnSwarm: reaching a swarm's members without becoming one. It discovers and pings
// members as a member does, but announces nothing, answers no swarm query, is recorded by no
// member (its queries carry owner 0x40 and no member flag) and sends no leave message. Its one
// list is published as forward peers.
// Mature: more than size / 2 peers listed at the last publication.
// Threads: every member runs under `lock`; the published list is read without it.
// On failure: as the member's: a full list (2 x size) refuses new peers; a private swarm whose
// address is wrong finds nobody willing to answer and keeps rediscovering.
#include "qmx_net/src/dht/dht_tx_reply_context.h"
#include "qmx_net/src/dht/dht_tx_swarm.h"

#include <vector>

namespace jxq
{
class DhtTxConnSwarm : public DhtTxSwarm
{
public:
    bool bootstrap_dirty = false;
    std::vector<Node> peers;
    bool peers_changed = false;
    float average_latency = 2.0f;

    DhtTxConnSwarm(MainlineDHT& dht, const DhtAddress& swarm, uint32_t size, const DhtAddress* node_id,
                   const char (&app_tag)[5], const DhtAddress* private_address, const char* bootstrap_file)
        : DhtTxSwarm(dht, swarm, KIND_CONNECT, size, node_id, app_tag, private_address, bootstrap_file)
    {
    }

    bool IsMature() const override { return swarm_size / 2 < listed_count; }
    void OnReply(const DhtTxReplyContext& reply);
    void Iterate();
    void Jsonify(rt::Json& json) const { _Jsonify(json, std::to_string(peers.size())); }
    void GetStateReport(rt::String& text) const;

    // 2 added, 1 refreshed, 0 ignored.
    int _OnSwarmPeerContacted(const DhtMessageParse& msg, const PacketRecvContext& from, uint32_t tick,
                              float latency, bool may_add);
    void _SendContactMessageToPeers(const NetworkAddress* endpoints, uint32_t count);
    void _PingAllPeers(bool force) override;
    void _UpdateOutputPeers(bool force) override;
    void _UpdateBootstrapList() override { _SaveSwarmNodeFile({&peers}); }
    void _StopAllActiveWorks() override;
};
} // namespace jxq
