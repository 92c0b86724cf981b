#pragma once
// jxq::DhtTxSwarm: what the two swarm transactions share (joining a swarm as a member, and
// connecting to one without membership): identity and settings, the peer record, the published
// peer list, the per-host query limiter, the two contact messages (a ping and a get_peers with
// this system's keys) and their extra keys (the alternative endpoint "altip", the cloaked
// endpoint "cip4"/"cip6", the private-swarm packet number "pspn"), active discovery, the ping
// scan of a peer list, record updates from a message, the swarm node file and the listings.
//
// A contact is secure when it arrived masked with the sender's own address key (receive flag
// 0x1000): only secure records count for maturity and are listed beyond the first two.
//
// Threads: every member runs under `lock` (the table takes it for Iterate and OnReply); the
// published peer list is read without it. The swarm node file is written with `lock` released.
// On failure: an unreadable node or bootstrap file contributes nothing; failed sends are not
// retried but the next scan or discovery sends again.
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/rt/json_writer.h"
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/dht/dht_message_parse.h"
#include "qmx_net/src/dht/dht_node_base.h"
#include "qmx_net/src/dht/dht_swarm_peer_list.h"
#include "qmx_net/src/dht/dht_tick_timer.h"
#include "qmx_net/src/dht/dht_tx_recent_hosts.h"
#include "qmx_net/src/packet_recv_context.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace jxq
{
class MainlineDHT;

// The event ids of the swarm peer callback. Only PEER_CHANGED is reported, for a peer record added
// and for one that expired alike.
enum DhtTxJoinSwarmEventIds : uint32_t
{
    DHT_SWARM_PEER_CHANGED = 2,
};
using DhtSwarmPeerEventCallback = void (*)(void* context, uint32_t index, const DhtNodeBase& peer,
                                           DhtTxJoinSwarmEventIds event);

class DhtTxSwarm
{
public:
    struct Node : DhtNodeBase
    {
        uint8_t desc[8];
        uint32_t last_inbound;      // tick of the peer's last query to us; 0 never
        NetworkAddress reported;    // how the peer sees us ("ip"); type 0 none
        uint8_t cloaked[24];        // the last cloaked endpoint it sent
        NetworkAddress alternative; // its endpoint in the other family; type 0 none
        uint16_t flags;
        uint8_t order_key;
    };
    enum NODE_FLAG : uint16_t
    {
        NODE_FORWARD = 0x1,
        NODE_SECURE = 0x2,
        NODE_REMOVING = 0x4,
        NODE_CLOAKED = 0x8,
    };
    static constexpr uint32_t MIN_SIZE = 2;
    static constexpr uint8_t KIND_JOIN = 0x30, KIND_CONNECT = 0x40;
    static constexpr uint32_t SEND_MASKED = 0x201, SEND_DHT = 0x1, SEND_MASKED_ONLY = 0x200;

    mutable os::CriticalSection lock;
    DhtTxRecentHosts recent_hosts;
    uint32_t index = 0;
    uint32_t kind;
    DhtAddress node_id;
    DhtAddress swarm_address;
    uint32_t random_words[4];
    uint8_t app_tag[4];
    uint32_t swarm_size;
    std::string bootstrap_file;
    uint32_t initial_discoveries = 5;
    DhtSwarmPeerEventCallback peer_event_callback = nullptr;
    void* peer_event_context = nullptr;
    DhtTickTimer scan_timer{0, 20}, publish_timer{0, 100}, rediscovery_timer{0, 3000},
        initial_discovery_timer{0, 300}, save_timer{0, 300, 150};
    uint32_t anchored_count = 0;
    uint32_t listed_count = 0;
    std::atomic<DhtSwarmPeerList*> published;
    DhtSwarmPeerList* spare;
    DhtAddress private_address;
    bool is_private;
    int64_t hosts_reset_at = 0;       // wall ms; 0 none
    int64_t discovery_started_at = 0; // wall ms; 0 none running
    bool bootstrap_file_used = false;

    // A size below 2 is raised to 2: the list publishes the best two peers whatever the size.
    DhtTxSwarm(MainlineDHT& dht, const DhtAddress& swarm, uint8_t kind, uint32_t size,
               const DhtAddress* node_id, const char (&app_tag)[5], const DhtAddress* private_address,
               const char* bootstrap_file);
    virtual ~DhtTxSwarm();
    virtual bool IsMature() const = 0;
    // Fills the spare list from the records (all of them with force, else the changed ones) and
    // swaps it in.
    virtual void _UpdateOutputPeers(bool force) = 0;
    // Saves the records to the swarm node file.
    virtual void _UpdateBootstrapList() = 0;
    // The ping scans: with force every list at once, keeping expired records.
    virtual void _PingAllPeers(bool force) = 0;
    // Ends a running discovery (and announcement) and arms the limiter's reset.
    virtual void _StopAllActiveWorks() = 0;
    // Scans every list at once; the node calls it when it wakes up.
    void Awaken();
    DhtTxSwarm(const DhtTxSwarm&) = delete;
    DhtTxSwarm& operator=(const DhtTxSwarm&) = delete;

    const DhtAddress& GetTarget() const { return swarm_address; }
    const DhtSwarmPeerList& GetPeers() const { return *published.load(std::memory_order_acquire); }
    MainlineDHT& Dht() const { return recent_hosts.dht; }
    // One active discovery; the node calls it right after creating the transaction.
    void Bootstrap();
    // A plain ping contact to the endpoint.
    bool InvitePeer(const NetworkAddress& to, bool cloak);
    void SetPeerEventCallback(DhtSwarmPeerEventCallback callback, void* context);
    // {"addr": swarm, "id": index, "private": bool, "peers": the derived class's value}.
    void _Jsonify(rt::Json& json, const std::string& peers) const;

    // The private-swarm number of an endpoint: CRC-64 of the private address seeded with the
    // CRC-64 of the endpoint's bytes, itself seeded with the private address's first 8 bytes.
    uint64_t _GetPrivateSwarmPacketNum(const IPv4& endpoint) const;
    uint64_t _GetPrivateSwarmPacketNum(const IPv6& endpoint) const;
    uint64_t _GetPrivateSwarmPacketNum(const NetworkAddress& endpoint) const;
    // A query of a public swarm, or one whose "pspn" matches the sender's endpoint.
    bool _IsPrivateSwarmQueryValid(const DhtMessageParse& msg, const NetworkAddress& sender) const;
    // The destination's endpoint encrypted under the core's cloaking key: 8 or 24 bytes written.
    uint32_t _CloakEndpoint(const NetworkAddress& destination, uint8_t* out) const;
    // "cip4"/"cip6", "pspn" and "altip" as they follow a message's descriptor.
    uint8_t* _AppendCloakedIp(uint8_t* p, const NetworkAddress& destination) const;
    uint8_t* _AppendPrivateSwarmPacketNum(uint8_t* p, bool ipv6) const;
    uint8_t* _AppendAltIp(uint8_t* p, const NetworkAddress& destination) const;
    // The contact itself: a ping (ping) or a get_peers; answers its length.
    uint32_t _ComposeContactMessage(uint8_t* buf, const NetworkAddress& to, bool ping, bool cloak) const;
    bool _SendContactMessage(const NetworkAddress& to, bool ping, bool cloak, uint32_t flags);

    // The peer order key of an id: differs between transactions, fixed per peer.
    uint8_t _OrderKey(const DhtAddress& id) const;
    int64_t _Now() const;
    // The network clock exists and is not yet synchronised.
    bool _ClockUnsynchronised() const;
    // The freshness window of a record: (forward ? 300 : 500) + min(latency, 50) ticks.
    static uint32_t _Window(const Node& n);

    void _StartActiveDiscovery(bool mature);
    bool _SendContactMessageFromBootstrapFile();
    // Pings or contacts the silent records, reports and (unless keep_expired) drops the expired
    // ones; the mean latency of the records kept, -1 for none.
    float _PingScan(bool ping, bool keep_expired, std::vector<Node>& list);
    void _UpdateNodeAuxInfo(Node& n, const DhtMessageParse& msg, const NetworkAddress& sender) const;
    // From `from` on, removes the insecure records of that id and forward flag (of that family
    // unless it is NADDRT_NULL), recording their endpoints, and writes what stays from `dst` on.
    void _RemoveDuplicatedInsecurePeers(std::vector<Node>& list, uint32_t dst, uint32_t from,
                                        NETADDR_TYPE family, bool forward, const DhtAddress& id);
    std::string _SwarmNodeFilePath() const;
    // Merges the lists' endpoints into the swarm node file; `lock` is released meanwhile.
    void _SaveSwarmNodeFile(const std::vector<const std::vector<Node>*>& lists);
    void _PrintPeers(bool forward, const std::vector<Node>& list, rt::String& text) const;
    void _ReportPeer(const Node& n);
    // Swaps the filled spare buffer in.
    void _Publish();
    // A new record from a contact.
    Node _NewRecord(const DhtAddress& id, const NetworkAddress& sender, uint32_t tick, float latency,
                    bool secure, bool forward, bool inbound) const;
    // A contact from a record's own endpoint: its stamps, latency and security, then what the
    // message tells; the list's changed flag is set when the record turned secure.
    void _RefreshRecord(std::vector<Node>& list, uint32_t at, const DhtMessageParse& msg,
                        const PacketRecvContext& from, uint32_t tick, float latency, bool inbound,
                        bool& changed);
    // Iterate's publication: at once after a change (posting a change of maturity, and
    // rediscovering soon when the swarm turned immature), else on the publish timer; then the node
    // file when due.
    void _PublishWhenDue(bool changed, bool& bootstrap_dirty, uint32_t tick);
    void _PostSwarmChanged() const;
    // With records, the ping scans; without, the discoveries of an idle swarm; then the limiter's
    // reset when due.
    void _TendPeers(bool has_records, uint32_t tick, int64_t now);
    // While discovering, a get_peers contact to each node a reply names that the limiter allows
    // (while the lists have room); a limiter over its capacity ends the discovery.
    void _FollowReplyNodes(const DhtMessageParse& msg, bool has_room, bool cloak);
    // A running discovery that found nobody tries the bootstrap file after 3 s.
    void _TryBootstrapFileWhenDue(bool empty, int64_t now);
    // Records younger than this are never pushed out of a list.
    static constexpr uint32_t SETTLED_TICKS = 300;
    // Swaps the touched record towards the front when it beats position 1 (then 1 against 0):
    // secure before insecure, then the lower latency.
    static void _KeepBestInFront(std::vector<Node>& list, uint32_t at);
    static void _RemoveFlagged(std::vector<Node>& list, size_t from);
    // The forward list's publication: the first two, then up to size - 2 secure fresh records by
    // order key; the others are flagged, and unsettled surplus is flagged and compacted away.
    uint32_t _ListForward(std::vector<Node>& list, NetworkAddress* out);
    // Without records and without a running discovery: the five initial discoveries, then one
    // every five minutes.
    void _RediscoverWhenIdle(uint32_t tick, bool mature);
    // After active work stopped: the limiter emptied for the quiet phase.
    void _ResetRecentHostsWhenDue(int64_t now);
    // The report header shared by both kinds: "#index Swarm: ... Node: ...".
    void _ReportHeader(rt::String& text) const;
    // The state words of a report line: " Immature", " Private", " Discovering".
    void _ReportStateWords(rt::String& text) const;
};
} // namespace jxq
