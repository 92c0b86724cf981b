#pragma once
// jxq::LocalSwarm: LAN discovery. It finds nodes of the same application on the machine's IPv4
// networks, keeps them with their round-trip latency, learns how peers outside the local subnets
// see our address, lets LAN peers help the DHT bootstrap, and hands the peers' network-time
// values to the network clock. Packets are kind 'l' (local_swarm_packets.h).
//
// Its own socket, bound to the first free port of 8032 to 8040 with broadcast on, carries the Get
// broadcasts (1024 bytes to every local broadcast address on each of the nine ports) and the
// direct GetReply to a Get; everything else (pings, DHT help, probes) goes through the core's
// main socket, whose 'l' packets reach _OnRecv through the core's dispatcher. The socket opens
// through the core's seam and receives on a pump of its own (one receive thread on the system's
// transport); when no port is free, or after a receive error, it binds again from the tick.
//
// A peer enters the table through its PingReply, is pinged every 150 ticks and leaves when a ping
// stays unanswered; Gets are broadcast every 300 x (internal peers + 1) ticks. A PingReply counts
// only when it echoes a time of the last day; from outside the local subnets only when that time
// is the one a ping of ours to its sender carried within the last minute (each ping answers
// once). The table holds at most PEERS_MAX peers, PEERS_PER_ADDRESS of one IP address: more
// replies from further ports of one host, or further hosts, are dropped whole (no vote, no peer,
// no time sample, nothing sent).
//
// On an intranet behind a gateway whose external address is known, Gets are also probed at the
// external addresses around it. Entries of a Get or GetReply are pinged only when they are unicast
// destinations the relay rules allow and the packet came from a local subnet, a table peer or the
// current probe round; a reply larger than its request (the GetReply to a short Get, the 1024-byte
// GetReply to a flagged Ping) goes only to a local-subnet or table sender, and anyone else's
// flagged Ping is answered as an unflagged one.
//
// The published address list (GetPeerList) is read without a lock: a replaced list is freed 2000
// ms later by deferred deletion.
//
// Threads: packets arrive on the core's receive threads and the socket's pump, several at once;
// the tick, refreshes and the socket's re-binding run on the ticking thread; reports and
// invitations on any thread. One re-entrant lock guards the table, the counters, the votes, the
// rotation and the list's rebuild.
// On failure: malformed, foreign, relayed and truncated packets are dropped without a word; sends
// that fail are ignored; a socket that cannot bind leaves discovery to the core's socket.
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/rt/top_weighted_values.h"
#include "qmx_net/src/local_swarm_packets.h"
#include "qmx_net/src/local_swarm_sent_pings.h"
#include "qmx_net/src/network_state.h"
#include "qmx_net/src/packet_recv_context.h"
#include "qmx_net/src/seam/datagram_transport.h"

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace jxq
{
class NetworkServiceCore;

class LocalSwarm
{
public:
    static constexpr uint16_t DISCOVERY_PORT_FIRST = 8032, DISCOVERY_PORT_LAST = 8040;
    static constexpr uint32_t BROADCAST_ADDRESSES_MAX = 32;
    static constexpr uint32_t PUBLISH_DELAY_MS = 2000;
    // Several instances on one machine are several peers, within reason.
    static constexpr uint32_t PEERS_MAX = 256, PEERS_PER_ADDRESS = 4;
    static constexpr int64_t ECHOED_AGE_MAX_MS = 86'400'000;

    struct Node
    {
        NetworkAddress Address; // the peer's main socket, as its PingReply came from
        DhtAddress NodeId;
        uint32_t LastSeenTick;
        uint32_t LastPingTick;
        float Latency; // smoothed round trip, units of 100 ms
        NetworkPeerDesc Desc;
        uint8_t External; // outside every local subnet
    };

    // The published addresses of the table's peers.
    struct PeerList
    {
        uint32_t Count;
        uint32_t Capacity;
        NetworkAddress Addresses[1]; // Capacity of them

        static PeerList* Make(uint32_t capacity);
        static void Free(PeerList* list);
    };

    // The process-wide application id: the CRC-64 of the application name (initial value
    // 0x80328032); packets of another id are dropped.
    static std::atomic<uint64_t> _AppName;
    static void SetMessageAppName(const rt::String_Ref& name);

    LocalSwarm(NetworkServiceCore* core, const NetworkNodeDesc& desc, uint32_t unused = 0);
    ~LocalSwarm();
    LocalSwarm(const LocalSwarm&) = delete;
    LocalSwarm& operator=(const LocalSwarm&) = delete;

    // Replaces the broadcast addresses (network byte order), at most 32.
    void SetBroadcastAddresses(const uint32_t* addresses, uint32_t count);
    // Empties the table and broadcasts a Get; the published list follows at the next change.
    void ForceRefresh();
    // Lets new observations of our external port soon outweigh the old ones.
    void ResetExternalPort();
    void Awaken() { _BroadcastPacketGet(false); }
    // A Ping without flags to the address.
    void InvitePeer(const NetworkAddress& to);
    void OnTick(uint32_t tick);

    bool IsExternalAddressAvailable() const;
    // The top votes: our IPv4 address and port (network byte order) as peers outside see them.
    IPv4 GetExternalAddress() const;
    uint16_t GetExternalPort() const; // host byte order
    void GetState(NetworkState_LSM& state) const;
    void GetStateReport(rt::String& text) const;
    // The current list; it stays readable for 2000 ms after it is replaced.
    const PeerList* GetPeerList() const { return _published.load(std::memory_order_acquire); }
    uint32_t GetPeerCount() const;
    uint16_t GetBoundPort() const { return _bound_port.load(std::memory_order_relaxed); }
    bool IsSocketOpen() const;
    // The core's stop closes the socket, which ends its receiving.
    void CloseSocket();

    // The 'l' handler, for the core's dispatcher and the socket.
    void _OnRecv(const void* packet, uint32_t length, const PacketRecvContext& context);

private:
    class DiscoverySocket;
    struct Trigger
    {
        uint32_t next, period, phase;
        bool Fire(uint32_t tick);
    };
    using IPVotes = rt::TopWeightedValues<uint32_t, 2, int>;
    using PortVotes = rt::TopWeightedValues<uint16_t, 3, int>;

    NetworkServiceCore* _core;
    const NetworkNodeDesc& _desc;
    mutable os::CriticalSection _lock;
    std::vector<Node> _table;
    std::atomic<uint32_t> _peer_count{0};
    uint32_t _internal_peers = 0;
    bool _some_external = false;
    bool _changed = false;
    IPVotes _ip_votes;
    PortVotes _port_votes;
    uint32_t _rotation = 0;
    std::atomic<uint32_t> _latest_tick{0};
    Trigger _get_trigger{0, 300, 0}, _probe_trigger{0, 100, 0};
    std::atomic<uint32_t> _token{0}, _previous_token{0};
    std::atomic<uint32_t> _broadcast[BROADCAST_ADDRESSES_MAX] = {};
    std::atomic<uint32_t> _broadcast_count{0};
    std::vector<IPv4> _probe_round;  // the endpoints probed last, under the lock
    LocalSwarmSentPings _sent_pings; // under the lock
    std::atomic<PeerList*> _published{nullptr};

    std::unique_ptr<DiscoverySocket> _socket;
    std::unique_ptr<DatagramTransport::Pump> _pump;
    mutable std::shared_mutex _socket_lock; // sends share it; binding and closing hold it alone
    std::atomic<uint16_t> _bound_port{DISCOVERY_PORT_FIRST};
    int64_t _next_bind_ms = 0; // the tick binds again once the monotonic clock passes it
    std::atomic<bool> _closed{false};

    // The socket.
    void _Bind();
    void _BindWhenDue();
    void _OnSocketError(int error);
    bool _SendFromSocket(const void* data, uint32_t len, const IPv4& to);
    // A datagram from the socket, before the filter of our own broadcasts.
    void _OnSocketDatagram(const inet::Datagram& d);

    // Building and sending.
    uint32_t _PreparePacketGet(lsm::PacketGet& packet, uint8_t type, uint32_t local_ip);
    void _BroadcastPacketGet(bool reply);
    void _SendPing(const NetworkAddress& to, uint8_t flags);
    void _SendPacketGetThroughCore(const NetworkAddress& to, uint32_t local_ip);
    void _HelpDhtBootstrap(const NetworkAddress* to);
    void _Probe();
    void _Publish();

    // Receiving.
    void _OnGet(const lsm::PacketGet& get, uint32_t length, const PacketRecvContext& context);
    void _OnGetReply(const lsm::PacketGet& reply, const PacketRecvContext& context);
    void _OnPing(const lsm::PacketPing& ping, const PacketRecvContext& context);
    void _OnPingReply(const lsm::PacketPing& reply, const PacketRecvContext& context);
    // Votes and keeps the peer; false for a reply nobody asked for or one the table has no room for.
    bool _TakePingReply(const lsm::PacketPing& reply, const NetworkAddress& sender, uint32_t round_trip,
                        int64_t now);
    void _OnDhtFindNode(const lsm::PacketDHTQuery& query, const PacketRecvContext& context);
    void _OnDhtFindNodeReply(const lsm::PacketDhtIPList& reply);

    // Under the lock.
    Node* _FindPeer(const NetworkAddress& a);
    bool _HasRoomFor(const NetworkAddress& a) const;
    // The packet's sender is on a local subnet, in the table or in the current probe round.
    bool _IsTrustedSender(const NetworkAddress& sender);
    bool _IsNearSender(const NetworkAddress& sender);
    void _WalkTable(uint32_t tick);
};
} // namespace jxq
