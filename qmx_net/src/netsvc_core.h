#pragma once
// jxq::NetworkServiceCore: the node's UDP network service and the root object of the network
// library. It owns the IPv4 and IPv6 sockets and the datagram pump that reads them, hands every
// received packet to the protocol bound to its first byte, sends plain, masked and relayed
// datagrams, follows the machine's interfaces and the connection state, ticks every 100 ms
// (its own modules, then up to 16 subscribers) and creates the network modules its start flags
// select. The core posts its events on jxq::CoreEvents (netsvc_events.h).
//
// Everything it takes from the world comes through its jxq::NetworkSeam (seam/network_seam.h):
// the system's by default, the test fabric's in tests. A stopped core starts again: the pump is
// made afresh at every start.
//
// Start flags (the start mask):
//   0x2 DHT, 0x4 LAN discovery, 0x1 network clock (0x10000 with it: the origin of network time),
//   0x8000 swarm broadcast (also made for 0x2 or 0x4), 0x10 gossip data with file exchange and
//   video server, 0x8 message relay (both need swarm broadcast), 0x80 tunnels, 0x4000 local API
//   (0x2000 with it: its console), 0x20 relaying for other nodes, 0x40 masked sending, 0x1000 NAT
//   detection with UPnP, 0x20000 the data service paused until ResumeDataService. 0x100 to 0x800
//   mean nothing to the core and travel in the module bits.
// The module bits, which travel to peers in the node descriptor, are the mask's low 12 bits
// with the bit of every module that was not started cleared, plus 0x8000 while swarm broadcast
// runs. A module this library does not hold yet keeps its pointer null and its bit cleared.
//
// Threads: Start, StartOnlyLocalServices, Stop, StopWorkingThreads and the destructor run on one
// owner thread, never at once. Sends, bindings, tick subscriptions and queries come from any
// thread. Packet receivers run on the pump's receive threads, several at once; the tick, its
// modules and subscribers run on the ticking thread (with a stepped seam, on the thread that
// calls _TickingStep).
// On failure: Start answers false and leaves the core stopped; sends answer false; bad, short and
// unbound datagrams are dropped without a word.
#include "Nubo/core/ext/fast_map.h"
#include "Nubo/core/os/command_line.h"
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/os/read_write_mutex.h"
#include "Nubo/core/os/thread.h"
#include "Nubo/core/os/thread_safe_mutable.h"
#include "qmx_net/src/api/async_api_handler.h"
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/net_address.h"
#include "qmx_net/src/network_state.h"
#include "qmx_net/src/node_desc.h"
#include "qmx_net/src/packet.h"
#include "qmx_net/src/packet_receivers.h"
#include "qmx_net/src/packet_recv_context.h"
#include "qmx_net/src/seam/network_seam.h"
#include "qmx_net/src/shared_value.h"
#include "qmx_net/src/socket_creation.h"
#include "qmx_net/src/tick_subscribers.h"
#include "qmx_net/src/upnp_router.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace jxq
{
// The modules the core creates from its start flags; each lands with its own subsystem.
class GossipNetworkTime;
class MainlineDHT;
class LocalSwarm;
class SwarmBroadcast;
class GossipDataPropagation;
class MultiLinkTunnels;
class MessageRelayCore;
class NetFileX;
class LocalApi;
class EmbeddedVideoStreamingServer;
struct NodeAccessPoints;
namespace itfc
{
class StorageFactory;
}

enum NETSVC_START_FLAG : uint32_t
{
    NETSVC_GNT = 0x1,
    NETSVC_DHT = 0x2,
    NETSVC_LSM = 0x4,
    NETSVC_MRC = 0x8,
    NETSVC_GDP = 0x10,
    NETSVC_PBC = 0x20, // relay packets for other nodes
    NETSVC_HOB = 0x40, // allow masked sending
    NETSVC_MLT = 0x80,
    NETSVC_NAT = 0x1000,
    NETSVC_CON = 0x2000,
    NETSVC_API = 0x4000,
    NETSVC_SMB = 0x8000,
    NETSVC_GENESIS = 0x10000,
    NETSVC_PAUSED = 0x20000,
    NETSVC_MODULE_BITS = 0xFFF,
    NETSVC_NETWORK_FLAGS = 0x1077, // any of these starts the sockets
    NETSVC_LOCAL_SERVICES = 0x6000,
};

class NetworkServiceCore : public AsyncApiHandler
{
public:
    static constexpr uint32_t DATAGRAM_MAX = 4497; // the receive buffer of each receive thread
    static constexpr uint32_t PORT_SEARCH = _details::PORT_SEARCH;

    // One of the core's two sockets; its datagrams go to the core's dispatcher.
    class UdpSocket : public TransportSocket
    {
    public:
        UdpSocket(NetworkServiceCore& core, bool ipv6);
        // Stores the three values and opens the socket on the any-address with the port search.
        bool Create(int port, bool ipv6, int receive_buffer_size);
        void OnRecv(inet::Datagram* datagram) override;
        uint32_t GetPort() const { return _port.load(std::memory_order_relaxed); }
        void _SetPort(uint32_t port) { _port.store(port, std::memory_order_relaxed); }
        const NetworkServiceCore& GetCore() const { return *_core; }

    private:
        NetworkServiceCore* _core;
        std::atomic<uint32_t> _port{0}; // asked for, then bound
        bool _ipv6;
        int _receive_buffer_size = 0; // SO_RCVBUF to set, 0 for the system's

        void _Reopen();
    };

    struct LocalInterface
    {
        uint32_t Address;   // network byte order; the table's key
        uint32_t Broadcast; // 0 when none
        uint32_t Netmask;
        char Name[16]; // at most 15 characters, zero-filled
    };
    using LocalInterfaceTable = ext::fast_map<uint32_t, LocalInterface>;

    // The system's seam.
    NetworkServiceCore();
    explicit NetworkServiceCore(const NetworkSeam& seam);
    ~NetworkServiceCore();
    NetworkServiceCore(const NetworkServiceCore&) = delete;
    NetworkServiceCore& operator=(const NetworkServiceCore&) = delete;

    // Starting and stopping.
    // Binds the IPv4 socket at the port or one of the 99 after it (IPv6 at port + 1 the same
    // way, and without IPv6 when that fails), starts the pump and the ticking thread and the
    // modules. Port 0 lets the transport pick. False on a core that runs.
    bool Start(const rt::String_Ref& node_name, int port, const DhtAddress& node_id, uint32_t start_mask,
               const rt::String_Ref& api_argument = {}, const char* bootstrap_file = nullptr,
               int udp_receive_buffer = 0);
    // The options of a command line: a flag per start bit ("dht", "lsm", "gnt", "smb", "gdp", "mrc",
    // "mlt", "pbc", "hob", "nat", "api", "con" (0x6000), "genesis"), "name", "port", "dht" (a node id),
    // "udp_rcvbuf_size"; only local services when no network flag is given.
    bool Start(const os::CommandLine& options, int default_port);
    // The ticking thread (and the local API) without sockets or network modules; false on a core
    // that runs.
    bool StartOnlyLocalServices(uint32_t start_mask, const rt::String_Ref& api_argument);
    // Ends every thread of the core and closes its sockets, keeping its modules.
    void StopWorkingThreads();
    // StopWorkingThreads, then deletes the modules and clears the tables.
    void Stop();
    // StopWorkingThreads and "CORE_CRITICAL_HALT"; not from the core's own threads.
    void CriticalHalt();
    // Returns once the exit flag is set.
    void AwaitShutdown() const;
    bool IsRunning() const;

    // Configuration and state.
    void SetAppNames(const rt::String_Ref& app_name, const char* dht_version_tag, const char* app_tag);
    void ResumeDataService();
    bool IsDataServicePaused() const { return _paused.load(std::memory_order_relaxed); }
    void GetBasicState(NetworkStateBasic& state) const;
    void GetState(NetworkState& state) const;
    bool HasSufficientPeers() const;
    NETWORK_CONNECTION_STATE GetConnectionState() const
    {
        return NETWORK_CONNECTION_STATE(_connection_state.load());
    }
    uint32_t GetPortMappingState() const { return _port_mapping_state.load(); }
    void _SetConnectionState(NETWORK_CONNECTION_STATE state);
    void _SetPortMappingState(uint32_t state) { _port_mapping_state.store(state); }
    uint32_t GetStartMask() const { return _start_mask.load(std::memory_order_relaxed); }
    const NetworkNodeDesc& GetNodeDesc() const { return _node_desc; }
    // For the modules that write their words into it (the network clock's report).
    NetworkNodeDesc& _GetNodeDesc() { return _node_desc; }
    const rt::String& GetAppName() const { return _app_name; }
    // The bound ports (host byte order), 0 when stopped or not bound.
    uint32_t GetUdpPort() const { return _socket_v4.GetPort(); }
    uint32_t GetUdpPortV6() const { return _socket_v6.GetPort(); }
    bool IsIPv4Open() const { return _socket_v4.IsOpen(); }
    bool IsIPv6Open() const { return _socket_v6.IsOpen(); }
    // 16 bytes drawn at every start, the key of cloaked endpoints; they never leave the process.
    const uint8_t* GetCloakingKey() const { return _cloaking_key; }
    const NetworkSeam& GetSeam() const { return _seam; }
    // The modules, null while absent.
    LocalSwarm* _GetLocalSwarm() const { return _lsm; }
    GossipNetworkTime* _GetNetworkTime() const { return _gnt; }
    SwarmBroadcast* _GetSwarmBroadcast() const { return _smb; }
    MultiLinkTunnels* GetMultiLinkTunnels() const { return _mlt; }
    GossipDataPropagation* GetGossipData() const { return _gdp; }
    MessageRelayCore* GetMessageRelay() const { return _mrc; }
    NetFileX* GetNetFileX() const { return _nfx; }
    EmbeddedVideoStreamingServer* GetVideoServer() const { return _evss; }

    // The receive path.
    // Binds a packet kind to a receiver (packet_receivers.h); a null object unbinds it.
    void SetPacketOnRecvCallBack(uint8_t kind, void* object,
                                 const rt::__ThisCallMemberFunctionPointer& member);
    // The dispatcher: unmasks, forwards relay requests when relaying for others, unwraps relayed
    // deliveries, then calls the receiver of the packet's first byte. The bytes change in place.
    // A module that dispatches a packet embedded in its own sets the context's outer context.
    void OnRecv(void* packet, uint32_t length, PacketRecvContext& context);

    // The send path (netsvc_send.cpp).
    // One datagram to an IPv4 or IPv6 destination. Flags PSF_MASKED and PSF_PLAIN_AND_MASKED ask
    // for the masked form (packet_masking.h) when masked sending is on; it is built in place, so
    // the 6 bytes in front of the data must be writable and the data may be left masked. A batch
    // open on the calling thread (held_sends.h) may hold a plain one, or refuse it.
    bool _Send(void* data, uint32_t length, const NetworkAddress& to, uint32_t flags);
    // The same datagram, plain, to every IPv4 or IPv6 destination of the list but `skip`, in
    // order; answers how many went. Each run of one family goes to the transport in one call.
    uint32_t _SendToEach(const void* data, uint32_t length, const NetworkAddress* to, uint32_t count,
                         const NetworkAddress* skip);
    // The packet to `to` through the relaying peer: '>' or '}' in front, the destination behind,
    // sent to the peer. False without 1 byte of front room (7 when masked sending may apply) or the
    // 6 or 18 bytes behind. The packet keeps the added bytes.
    bool Send(Packet& packet, const NetworkAddress& to, const NetworkAddress& relay, uint32_t flags);

    // The tick (netsvc_tick.cpp).
    // Adds a subscriber (tick_subscribers.h) and calls it at once on the caller's thread; a 17th
    // is refused and logged.
    void SetOnTickCallback(void* object, const rt::__ThisCallMemberFunctionPointer& member);
    // Returns once no call of the object is under way on another thread.
    void UnsetOnTickCallback(void* object);
    uint32_t GetTickSubscriberCount() const { return _tick_subscribers.GetCount(); }
    uint32_t GetTickCount() const { return _tick_counter.load(std::memory_order_relaxed); }
    void Awaken();
    // Milliseconds since 1970: the wall clock, plus the network clock's offset once it is usable.
    int64_t GetNetworkTime() const;
    bool IsNetworkTimeStablized() const;
    bool SampleNetworkTime(uint32_t peer_time, int32_t round_trip, const PacketRecvContext& context);
    // One pass of the tick loop, for a stepped seam's owner; nothing unless ticking was started.
    void _TickingStep();

    // Local addresses and the connection state (netsvc_local_address.cpp).
    void _UpdateLocalAddress(bool force);
    // Hands LAN discovery the broadcast address of every interface that has one, then refreshes it.
    void _UpdateLocalSwarmBroadcastAddresses();
    bool IsLocalIP(uint32_t ip) const;
    // Our address that faces the destination (network byte order), 0 without interfaces.
    uint32_t GetLocalIP(uint32_t destination) const;
    bool IsSubnetIP(uint32_t ip) const;
    const os::ThreadSafeMutable<LocalInterfaceTable>& GetLocalInterfaces() const { return _interfaces; }
    const DhtAddress& GetNodeId() const;
    // The DHT module, null without start flag 0x2 or once stopped.
    MainlineDHT* GetDHT() const { return _dht; }
    IPv4 GetExternalAddress() const;
    IPv6 GetExternalAddressV6() const;
    // NAT detection's findings: the gateway's external endpoint and our address as it sees it.
    void _SetUPnPExternalAddress(const IPv4& endpoint) { _upnp_external_v4.Store(endpoint); }
    void _SetUPnPExternalAddressV6(const IPv6& endpoint) { _upnp_external_v6.Store(endpoint); }
    IPv4 GetUPnPExternalAddress() const { return _upnp_external_v4.Load(); }
    void _SetNatLocalAddress(uint32_t ip) { _nat_local_v4.Store(ip); }
    uint32_t GetNatLocalAddress() const { return _nat_local_v4.Load(); }
    IPv6 GetNatLocalAddressV6() const { return _nat_local_v6.Load(); }
    IPv6 GetUPnPExternalAddressV6() const { return _upnp_external_v6.Load(); }
    uint32_t GetDetectionThreadCount() const;
    // 100 pseudo-random bytes to the peer, so that our NAT opens a mapping toward it; only to a
    // unicast endpoint, since the peer's address comes from outside.
    void NatHolePunch(const IPv4& peer);
    // How to reach us (netsvc_access_points.cpp): clears the record and fills it within `budget`
    // bytes with our public endpoints (the DHT's once more than 2 votes agree, and as the peers of
    // joined swarm `swarm`, counted from 1, reported them), that swarm's bouncers and our
    // interface addresses with the ports of our open sockets. Local endpoints only without the
    // DHT or for a swarm number that names none. False, with an all-zero record, below 4 bytes.
    bool GetNodeAccessPoints(NodeAccessPoints& record, uint32_t budget, uint32_t swarm) const;
    // Made absolute and created; logged when it is not a directory afterwards.
    void SetCachePath(const char* path);
    const rt::String& GetCachePath() const { return _cache_path; }

    // The local API (api/core_handler.cpp, api/net_console.cpp, api/net_state_report.cpp).
    // The modules "core" and "swarm": "core.status", "ver", "init", "load_delayed", "shutdown",
    // "time"; "swarm.join", "swarm.leave".
    bool OnApiInvoke(const rt::String_Ref& action, const rt::String_Ref& arguments,
                     LocalApiResponder* responder) override;
    bool OnApiInvokeSwarm(const rt::String_Ref& action, const rt::String_Ref& arguments,
                          LocalApiResponder* responder);
    void OnApiInvokeStatus(const rt::String_Ref& action, LocalApiResponder* responder);
    // The console extension "net": "net.report", "time", "uptime", "events", "ap", "invite".
    bool _OnExecuteCommand(const os::CommandLine& cmd, rt::String& out);
    // The console extension "mlt", handed to the tunnels while they exist.
    bool _OnExecuteTunnelCommand(const os::CommandLine& cmd, rt::String& out);
    // The console extension "gdp", handed to the gossip data layer while it exists.
    bool _OnExecuteGossipDataCommand(const os::CommandLine& cmd, rt::String& out);
    void GetNetStateReport(rt::String& out) const;
    // Null unless started with the local-services flag.
    LocalApi* GetLocalApi() const { return _api; }
    bool IsApiInitialized() const { return _api_initialized.load(); }
    // For the owner that starts its own modules over the core (the social node): the core then
    // reports itself initialized as after the local API's "init", which it refuses from then on.
    void MarkInitialized() { _api_initialized = true; }
    // Made by the local API's "init" for the key-value stores; null until then.
    itfc::StorageFactory* GetStorageFactory() const { return _storage_factory; }
    // Raised by the stop commands; ends the tick loop and AwaitShutdown.
    void _RaiseExit();
    const std::atomic<bool>& _GetExitFlag() const { return _exit; }

private:
    friend class UdpSocket;

    NetworkServiceCore(std::unique_ptr<SystemSeam> own_seam, const NetworkSeam& seam);

    std::unique_ptr<SystemSeam> _own_seam;
    NetworkSeam _seam;

    UdpSocket _socket_v4;
    UdpSocket _socket_v6;
    std::unique_ptr<DatagramTransport::Pump> _pump;
    os::Thread _ticking_thread;
    std::atomic<bool> _stepped_ticking{false}; // a stepped seam's ticking runs
    std::atomic<uint32_t> _tick_counter{0};
    int64_t _last_tick_ms = 0;          // the monotonic time of the last tick
    uint32_t _previous_external_ip = 0; // as the tick saw it last; kept across stop and start

    os::ThreadSafeMutable<LocalInterfaceTable> _interfaces;
    os::ThreadSafeMutable<std::vector<IPv6InterfaceAddress>> _interfaces_v6;
    bool _change_pending = false;
    _details::SharedValue<IPv4> _upnp_external_v4;
    _details::SharedValue<IPv6> _upnp_external_v6;
    _details::SharedValue<uint32_t> _nat_local_v4;
    _details::SharedValue<IPv6> _nat_local_v6; // port 0
    UPnpGatewaySource _system_gateways;
    // Raised while a stop ends the detection runs: every gateway client is made with it.
    std::atomic<bool> _gateways_stop{false};
    // The gateway client of the last run that mapped a port, kept (under _core_lock) so that the
    // mapping lives while the core reports it; the next run or the stop removes it.
    std::unique_ptr<NatGateway> _mapped_gateway;
    rt::String _cache_path;

    // Modules, null while absent. The console and local-API requests read them on threads of
    // their own: they hold _module_lock shared, and modules are made and deleted under it held
    // exclusively (never while the ticking thread, which runs console repeats, is joined).
    mutable os::ReadWriteMutex _module_lock;
    GossipNetworkTime* _gnt = nullptr;
    MainlineDHT* _dht = nullptr;
    LocalSwarm* _lsm = nullptr;
    SwarmBroadcast* _smb = nullptr;
    GossipDataPropagation* _gdp = nullptr;
    MultiLinkTunnels* _mlt = nullptr;
    MessageRelayCore* _mrc = nullptr;
    NetFileX* _nfx = nullptr;
    LocalApi* _api = nullptr;
    EmbeddedVideoStreamingServer* _evss = nullptr;
    itfc::StorageFactory* _storage_factory = nullptr;

    std::atomic<uint32_t> _port_mapping_state{PORTMAP_NONE};
    std::atomic<uint32_t> _connection_state{NETWORK_DISCONNECTED};
    mutable os::CriticalSection _core_lock; // guards the detection threads
    ext::fast_set<os::Thread*> _detection_running;
    std::vector<std::unique_ptr<os::Thread>> _detection_threads; // running or ended, not yet freed
    rt::String _app_name;
    NetworkNodeDesc _node_desc;
    std::atomic<uint32_t> _start_mask{0};
    std::atomic<bool> _paused{false};
    PacketReceivers _receivers;
    TickSubscribers _tick_subscribers;
    std::atomic<bool> _exit{false};
    std::atomic<bool> _api_initialized{false};
    uint8_t _cloaking_key[16] = {};

    // Start and stop.
    bool _OpenSockets(int port, int receive_buffer_size);
    void _CreateModules(const DhtAddress& node_id, const char* bootstrap_file);
    void _StartDht(const DhtAddress& node_id, const char* bootstrap_file);
    bool _StartLocalServices(const rt::String_Ref& api_argument);
    void _ClearModuleBits(uint32_t bits);
    void _CloseAllSockets();
    void _ClearExternalRecord();
    void _ForgetInterfaces();

    // The receive path.
    // Where a packet's datagram lies: the buffer that holds it, `capacity` bytes from `start`, so a
    // rewrite knows how far it may grow in place.
    struct Slot
    {
        uint8_t* start;
        uint32_t capacity;
    };
    void _Dispatch(uint8_t* p, uint32_t len, PacketRecvContext& context, const Slot& slot);
    void _DeliverRelayed(uint8_t* p, uint32_t len, const PacketRecvContext& context, uint32_t masking);
    void _Forward(uint8_t* p, uint32_t len, const PacketRecvContext& context, const Slot& slot,
                  uint32_t flags);
    bool _AllowsRelayTo(const NetworkAddress& destination, const NetworkAddress& requester) const;
    bool _IsOwnAddress(const NetworkAddress& a) const;

    // The local API.
    void _CreateLocalApi();
    void _ApiInit(const rt::String_Ref& arguments, LocalApiResponder* responder);
    void _ApiShutdown(LocalApiResponder* responder);
    // Starts the message relay for "init" on the swarm named, or the default swarm.
    bool _StartRelay(const DhtAddress* swarm, bool delay_load);
    void _ApiTime(LocalApiResponder* responder);
    std::string _SwarmsStatus() const;
    bool _NetTime(const os::CommandLine& cmd, rt::String& out);
    bool _NetInvite(const os::CommandLine& cmd, rt::String& out);
    void _NetAccessPoints(rt::String& out) const;
    bool _IsMappingSeenFromWan() const;
    void _AppendNetStateReport(rt::String& out) const;

    // The tick.
    uint32_t _Ticking(void*);
    void _BeginTicking();
    void _TickPass();
    void _Tick(uint32_t tick);

    // Local addresses and NAT detection.
    void _RefreshIPv6Addresses();
    void _StartDetection();
    uint32_t _DetermineConnectionState(void* thread);
    uint32_t _DetermineConnectionStateV6(void* thread);
    std::unique_ptr<NatGateway> _MakeGateway();
    bool _DiscoverGateway(NatGateway& gateway, bool ipv6, const std::atomic<bool>& stop);
    void _MapPortByUPnP(const std::atomic<bool>& stop);
    void _DiscoverExternalV6(const std::atomic<bool>& stop);
    void _SetDetectionResult(uint32_t port_mapping, NETWORK_CONNECTION_STATE connection);
    void _ReleaseMappedGateway();
    void _EndDetection(os::Thread* thread);
    void _FreeEndedDetectionThreads();
    void _StopDetectionThreads();
};
} // namespace jxq
