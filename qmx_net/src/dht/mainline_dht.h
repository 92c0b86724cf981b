#pragma once
// jxq::MainlineDHT: the node's DHT module, one per network service core. It receives every
// datagram of kind 'd', answers ping, find_node and get_peers, learns the node's public IPv4 and
// IPv6 endpoints from what repliers report, feeds and renews its two routing tables, bootstraps
// from remembered, configured and built-in endpoints and remembers good nodes in
// "bootstrap.nodes" of the core's cache directory.
// A reply counts only when its transaction identifier carries one of our last two tokens. It
// votes for our public endpoint only when it also answers a query we sent to its sender with that
// very identifier, once per query, and agreeing votes count distinct responder addresses: one
// host cannot set our address, however many queries it draws from us.
//
// Threads: _OnRecv runs on the core's receive threads, several at once; OnTick, the table
// updates, bootstrap and the bootstrap file on the ticking thread; the queries run from any
// thread. The one process-wide IPv6 bootstrap thread resolves the router hosts and sends through
// the node that started it, which waits for it in its destructor.
// On failure: bad, forged and unexpected datagrams are counted and dropped; failed sends are
// neither counted nor retried; a missing bootstrap file counts as empty.
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/os/thread_safe_mutable.h"
#include "Nubo/core/rt/top_weighted_values.h"
#include "qmx_net/src/dht/dht_message_compose.h"
#include "qmx_net/src/dht/dht_sent_queries.h"
#include "qmx_net/src/dht/dht_space.h"
#include "qmx_net/src/dht/dht_tick_timer.h"
#include "qmx_net/src/dht/dht_tx_conn_swarm.h"
#include "qmx_net/src/dht/dht_tx_find_node.h"
#include "qmx_net/src/dht/dht_tx_join_swarm.h"
#include "qmx_net/src/dht/dht_txns.h"
#include "qmx_net/src/dht/dht_voters.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/packet.h"
#include "qmx_net/src/packet_recv_context.h"

#include <atomic>
#include <string>
#include <vector>

namespace jxq
{
struct DhtMessageParse;

class MainlineDHT final : public DhtSpaceHost
{
public:
    using DhtPacket = PacketBuf<2016, 32>;
    enum COUNTER : uint32_t
    {
        PING_SENT,
        FIND_NODE_SENT,
        GET_PEERS_SENT,
        ANNOUNCE_PEER_SENT,
        PING_REPLIED,
        FIND_NODE_REPLIED,
        GET_PEERS_REPLIED,
        ANNOUNCE_PEER_REPLIED,
        PING_RECEIVED,
        FIND_NODE_RECEIVED,
        GET_PEERS_RECEIVED,
        ANNOUNCE_PEER_RECEIVED,
        ERROR_RECEIVED,
        MALFORMED_RECEIVED,
        COUNTER_COUNT
    };
    static constexpr int32_t BOOTSTRAP_BUDGET = 10;
    static constexpr uint32_t BOOTSTRAP_FILE_LINES = 256; // of each family
    static constexpr const char* BOOTSTRAP_FILE_NAME = "bootstrap.nodes";

    // The built-in IPv4 bootstrap endpoints and the IPv6 router hosts ("host:port"), both empty
    // until set; process-wide.
    static void SetBootstrapSettings(const std::vector<NetworkAddress>& builtin_ipv4,
                                     const std::vector<std::string>& router_hosts_ipv6);
    // Replaces the version and application tags of every message of the process (4 bytes each);
    // a null tag stays.
    static void SetMessageVersionTags(const char* version, const char* app);

    MainlineDHT(NetworkServiceCore* core, const DhtAddress& own_id, const NetworkNodeDesc& node_desc);
    ~MainlineDHT();
    MainlineDHT(const MainlineDHT&) = delete;
    MainlineDHT& operator=(const MainlineDHT&) = delete;

    // The bootstrap file given to the core's start; may be empty.
    rt::String bootstrap_file;

    void OnTick(uint32_t tick);
    // Restores the bootstrap budgets, forgets the address votes, renews the token and bootstraps.
    void ForceRefresh();
    // Renews the token and bootstraps once more.
    void Awaken();
    void ResetExternalIP();

    // The public endpoints as voted by the nodes that answered us; known from 3 votes on.
    bool IsPublicAddressAvailable() const;
    IPv4 GetPublicAddress() const;
    bool IsPublicAddressAvailableV6() const;
    IPv6 GetPublicAddressV6() const;

    uint32_t GetRoutingTableSize() const;
    uint32_t GetRoutingTableSizeIPv6() const;
    bool IsMatureIPv4() const;
    bool IsMatureIPv6() const;
    uint32_t GetClosestNodes(const DhtAddress& target, _CollectedNode* out, uint32_t max) const;
    uint32_t GetClosestNodesIPv6(const DhtAddress& target, _CollectedNode* out, uint32_t max) const;
    void GetNetworkScale(uint64_t* scale, uint32_t* node_count) const;

    // The core's send of the packet's data, counted on success.
    bool SendPacket(Packet& packet, const NetworkAddress& to, uint32_t flags);
    // The find_node query for the own identifier as it is sent now (the current token and tick),
    // for a caller's SendPacket. The node composes its two frequent queries at each send: that is
    // cheaper than copying a prepared one consistently while the tick rewrites it.
    void CopyFindSelfQuery(Packet& packet) const;
    void _SendFindBucket(const DhtAddress& target, const NetworkAddress& to);
    // Writes "bootstrap.nodes" from the mature tables; false when there is nothing to write or
    // the write fails.
    bool UpdateBootstrapList();

    // Transactions. A Start answers the new transaction's index, 0 when its table holds one for
    // the target already (or has no room); a Stop of an unknown index does nothing.
    // A lookup of the identifier, kept alive once found; its first queries leave at once. The
    // callback (may be null) is told of every answer the lookup takes in, from the first one on.
    uint32_t StartFindingNode(const DhtAddress& target, DhtFindNodeAnswerCallback answers = nullptr,
                              void* context = nullptr);
    void StopFindingNode(uint32_t index);
    _details::DhtTxns<DhtTxFindNode>& _FindNodeTxns() { return _find_node_txns; }

    // Membership of a swarm of `swarm_size` peers (at least 2), found and announced through the
    // DHT; bootstrap_file is a swarm node file to try when nothing else answers (may be null).
    uint32_t StartJoinSwarm(const DhtAddress& swarm, uint32_t swarm_size,
                            const char* bootstrap_file = nullptr);
    // A private swarm, whose members answer only those who know the private address; node_id
    // (null: ours) is the identity shown in it.
    uint32_t StartJoinPrivateSwarm(const DhtAddress& swarm, const DhtAddress& private_address,
                                   uint32_t swarm_size, const DhtAddress* node_id = nullptr,
                                   const char* bootstrap_file = nullptr);
    void StopJoinSwarm(uint32_t index);
    // The published peers; the empty list for an unknown index. Copy it at once: the buffer is
    // rewritten by the second publication after this call.
    const DhtSwarmPeerList& GetSwarmPeers(uint32_t index) const;
    DhtAddress GetSwarmAddress(uint32_t index) const;
    bool IsSwarmMature(uint32_t index) const;
    void SetSwarmPeerEventCallback(uint32_t index, DhtSwarmPeerEventCallback callback, void* context);
    bool InvitePeer(uint32_t index, const NetworkAddress& to, bool connect_to_swarm);
    // Every joined swarm announces itself within about ten seconds.
    void InitiatePeerAnnoucement() { _join_swarm_txns.InitiatePeerAnnoucement(); }
    // A JSON array of the swarms.
    void JsonifySwarms(rt::Json& json) const;
    _details::DhtTxns<DhtTxJoinSwarm>& _JoinSwarmTxns() { return _join_swarm_txns; }
    const _details::DhtTxns<DhtTxJoinSwarm>& _JoinSwarmTxns() const { return _join_swarm_txns; }

    // Reaching a swarm's members without membership: the same over the connect-to-swarm table.
    uint32_t StartConnSwarm(const DhtAddress& swarm, uint32_t swarm_size,
                            const char* bootstrap_file = nullptr);
    uint32_t StartConnPrivateSwarm(const DhtAddress& swarm, const DhtAddress& private_address,
                                   uint32_t swarm_size, const DhtAddress* node_id = nullptr,
                                   const char* bootstrap_file = nullptr);
    void StopConnSwarm(uint32_t index);
    const DhtSwarmPeerList& GetConnSwarmPeers(uint32_t index) const;
    bool IsConnSwarmMature(uint32_t index) const;
    void SetConnSwarmPeerEventCallback(uint32_t index, DhtSwarmPeerEventCallback callback, void* context);
    _details::DhtTxns<DhtTxConnSwarm>& _ConnSwarmTxns() { return _conn_swarm_txns; }

    NetworkServiceCore& Core() const { return *_core; }
    const DhtMessageCompose& Composer() const { return _composer; }
    // The packet sent and, on success, counted under c.
    bool _SendCounted(Packet& packet, const NetworkAddress& to, uint32_t flags, COUNTER c);
    // One update cycle of the family's routing table now.
    void _RefreshTable(bool ipv6);
    // A transaction's query, its owner nibble and index in the identifier; flags 0x1 added.
    void _SendTxPing(const NetworkAddress& to, uint8_t owner, uint32_t index, uint32_t flags);
    void _SendTxFindNode(const NetworkAddress& to, const DhtAddress& target, uint8_t owner, uint32_t index,
                         uint32_t flags);

    void GetState(NetworkState_DHT& state) const;
    void GetStateReport(rt::String& text) const;
    uint64_t GetCounter(COUNTER c) const { return _counters[c].load(std::memory_order_relaxed); }

    // DhtSpaceHost.
    const DhtAddress& GetNodeId() const override { return _composer.node_id; }
    uint32_t GetTick() const override { return _composer.tick.load(std::memory_order_relaxed); }
    void _SendPing(const NetworkAddress& to) override;
    void _SendFindSelf(const NetworkAddress& to) override;

    void _OnRecv(const void* datagram, uint32_t length, const PacketRecvContext& context);

private:
    using Votes4 = rt::TopWeightedValues<IPv4, 5, int>;
    using Votes6 = rt::TopWeightedValues<IPv6, 3, int>;

    DhtMessageCompose _composer;
    NetworkServiceCore* _core;
    int32_t _bootstrap_budget_v4 = BOOTSTRAP_BUDGET, _bootstrap_budget_v6 = BOOTSTRAP_BUDGET;
    Votes4 _votes_v4;
    mutable os::CriticalSection _votes_v4_lock;
    Votes6 _votes_v6;
    mutable os::CriticalSection _votes_v6_lock;
    DhtVoters<IPv4> _voters_v4; // under _votes_v4_lock
    DhtVoters<IPv6> _voters_v6; // under _votes_v6_lock
    DhtSentQueries _sent_queries;
    os::ThreadSafeMutable<DhtSpace> _space_v4, _space_v6;
    DhtDiscoveredQueue _discovered_v4, _discovered_v6;
    DhtTickTimer _update_timer_v4{0, 100}, _immature_bootstrap_timer_v4{0, 300},
        _empty_bootstrap_timer_v4{0, 20};
    DhtTickTimer _update_timer_v6{0, 100}, _immature_bootstrap_timer_v6{0, 300},
        _empty_bootstrap_timer_v6{0, 20};
    DhtTickTimer _bootstrap_list_timer{0, 6000};
    // Set by every Start; kept while a transaction is immature, and the tables are renewed every
    // second meanwhile.
    std::atomic<bool> _boost{false};
    _details::DhtTxns<DhtTxFindNode> _find_node_txns;
    _details::DhtTxns<DhtTxJoinSwarm> _join_swarm_txns;
    _details::DhtTxns<DhtTxConnSwarm> _conn_swarm_txns;

    template <typename T>
    uint32_t _StartSwarm(_details::DhtTxns<T>& table, const DhtAddress& swarm, uint32_t swarm_size,
                         const DhtAddress* node_id, const DhtAddress* private_address,
                         const char* bootstrap_file);
    bool _published_mature_v4 = false, _published_mature_v6 = false;
    std::atomic<uint64_t> _counters[COUNTER_COUNT] = {};
    std::atomic<uint64_t> _bytes_sent{0}, _bytes_received{0};
    std::atomic<uint32_t> _packets_sent{0}, _packets_received{0};
    const NetworkNodeDesc& _node_desc;

    void _Count(COUNTER c) { _counters[c].fetch_add(1, std::memory_order_relaxed); }
    bool _Send(const uint8_t* data, uint32_t length, const NetworkAddress& to, uint32_t flags);
    void _ChangeToken();
    void _AnswerQuery(const DhtMessageParse& msg, const PacketRecvContext& context);
    void _TakeReply(const DhtMessageParse& msg, const PacketRecvContext& context);
    // The query's destination and identifier, when the packet is one of our queries.
    void _RememberQuery(const Packet& packet, const NetworkAddress& to);
    void _Vote(const DhtMessageParse& msg, const NetworkAddress& responder);
    void _CollectDiscoveredNodes(const DhtMessageParse& msg, const NetworkAddress& sender, int32_t latency);

    // was_mature: the table's maturity when it was published, updated to the new table's.
    uint32_t _Iterate_UpdateDhtSpace(os::ThreadSafeMutable<DhtSpace>& space, DhtDiscoveredQueue& queue,
                                     bool& was_mature);
    void _UpdateTables(uint32_t tick);
    std::string _CachedFile() const;
    void _Bootstrap();
    void _BootstrapIPv6();
    bool _SendFindSelfFromFile(const char* path, NETADDR_TYPE family);
    void _SendFindSelfFromBulitInList();
    void _ResolveRouterHosts();
};
} // namespace jxq
