/*
 * Runs the life of a network node: it opens the UDP sockets, creates the modules the start mask
 * asks for, starts ticking, and later takes it all down in a fixed order. Start builds from the
 * bottom up, since later modules depend on earlier ones, and a step that fails after the pump is
 * requested calls Stop to undo the rest. StopWorkingThreads ends activity but leaves the modules
 * in place; Stop then deletes them under the module lock. The exit flag and the clock's Wake tie
 * the waiting threads to a stop, and the node description's module bits record what is running.
 */
#include "qmx_net/src/netsvc_core.h"

#include "qmx_net/src/api/local_api.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/gossip_nettime.h"
#include "qmx_net/src/local_swarm.h"
#include "qmx_net/src/mlt/mlt.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/net_log.h"
#include "qmx_net/src/netsvc_events.h"
#include "qmx_net/src/nfx/nfx.h"
#include "qmx_net/src/storage/storage_factory.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "qmx_net/src/video_streaming/evss_server.h"

#include <cstring>

namespace jxq
{
namespace
{
constexpr uint32_t SETTLE_AFTER_BIND_MS = 100;

// Clearing the pointer lets Stop run again, as the destructor does after an explicit Stop:
// deleting null does nothing, and the checks for a module see that it is gone.
template <typename MODULE> void DeleteModule(MODULE*& module)
{
    delete module;
    module = nullptr;
}

// Console commands and API requests read the modules on their own threads under the lock.
template <typename MODULE> void PublishModule(os::ReadWriteMutex& lock, MODULE*& slot, MODULE* module)
{
    // The module is already constructed when it arrives here, so the lock covers just the pointer
    // store and readers never wait for a constructor.
    os::ReadWriteMutex::Holder<true> modules(lock);
    slot = module;
}

// The core's event names, registered once per process: a second core adds nothing.
void RegisterCoreEvents()
{
    static const char* const core_events[] = {"CORE_TICK", "CORE_EXIT", "CORE_CRITICAL_HALT",
                                              "CORE_GLOBAL_SWARM_CHANGED"};
    static const char* const network_events[] = {
        "NETWORK_CONNECTIVITY_CHANGED", "NETWORK_ADDRESS_CHANGED",      "NETWORK_LOCAL_SWARM_CHANGED",
        "NETWORK_SWARM_CHANGED",        "NETWORK_LOCATION_CHANGED",     "NETWORK_TIME_STABLIZED",
        "NETWORK_MULTILINK_BUSY",       "NETWORK_MULTILINK_IDLE",       "NETWORK_GDP_PRIORITY_BUSY",
        "NETWORK_GDP_PRIORITY_IDLE",    "NETWORK_CLOUD_UPLOAD_SUCCEED", "NETWORK_PREPARE_PROGRESS_NOTIFY"};
    CoreEvents& bus = CoreEvents::Get();
    // A name's index in its array is registered as its event number, so reordering the arrays
    // renames events.
    if(bus.RegisterModule(MODULE_CORE, "MODULE_CORE"))
        for(uint32_t e = 0; e < std::size(core_events); e++)
            bus.RegisterEvent(MODULE_CORE, e, core_events[e]);
    if(bus.RegisterModule(MODULE_NETWORK, "MODULE_NETWORK"))
        for(uint32_t e = 0; e < std::size(network_events); e++)
            bus.RegisterEvent(MODULE_NETWORK, e, network_events[e]);
}
} // namespace

NetworkServiceCore::NetworkServiceCore() : NetworkServiceCore(std::make_unique<SystemSeam>(), {}) {}

NetworkServiceCore::NetworkServiceCore(const NetworkSeam& seam) : NetworkServiceCore(nullptr, seam) {}

// A null own_seam means the caller supplied the seam. Members are initialised in declaration
// order, so _own_seam must be declared before _seam, and _seam before _system_gateways, which
// takes its clock.
NetworkServiceCore::NetworkServiceCore(std::unique_ptr<SystemSeam> own_seam, const NetworkSeam& seam)
    : _own_seam(std::move(own_seam)), _seam(_own_seam ? _own_seam->Get() : seam), _socket_v4(*this, false),
      _socket_v6(*this, true), _system_gateways(*_seam.clock), _cache_path(".")
{
    RegisterCoreEvents();
}

NetworkServiceCore::~NetworkServiceCore()
{
    Stop();
    delete _api; // Stop keeps it
    _api = nullptr;
}

// Stepped ticking has no thread to ask, so a flag stands in for it.
bool NetworkServiceCore::IsRunning() const { return _ticking_thread.IsRunning() || _stepped_ticking.load(); }

void NetworkServiceCore::_ClearModuleBits(uint32_t bits)
{
    _node_desc.SetModuleBits(uint16_t(_node_desc.GetModuleBits() & ~bits));
}

// A start sees the interfaces afresh: the table a stopped run left behind would read as unchanged
// and keep a restarted core disconnected on the same interfaces.
void NetworkServiceCore::_ForgetInterfaces()
{
    os::ThreadSafeMutable<LocalInterfaceTable>::Updater(_interfaces)._CreateNew();
    _change_pending = false;
}

void NetworkServiceCore::_ClearExternalRecord()
{
    _upnp_external_v4.Store(IPv4{});
    _upnp_external_v6.Store(IPv6{});
    _nat_local_v4.Store(0);
}

bool NetworkServiceCore::Start(const rt::String_Ref& node_name, int port, const DhtAddress& node_id,
                               uint32_t start_mask, const rt::String_Ref& api_argument,
                               const char* bootstrap_file, int udp_receive_buffer)
{
    // A pump that has not terminated also blocks a start, even with no ticking. This refusal comes
    // before any state is touched, so the running core is undisturbed.
    if(IsRunning() || (_pump && !_pump->IsTerminated()))
    {
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_WARNING,
                rt::String_Ref("[NET]: Network service core already started"));
        return false;
    }
    // Lowered before anything below waits on it; a flag left up by the previous stop would
    // otherwise still signal an exit.
    _exit = false;
    _api_initialized = false;
    _paused = (start_mask & NETSVC_PAUSED) != 0;
    _ClearExternalRecord();
    _ForgetInterfaces();
    _port_mapping_state = PORTMAP_RESOLVING;
    _connection_state = NETWORK_DISCONNECTED;
    _start_mask = start_mask;
    _node_desc.SetModuleBits(uint16_t(start_mask & NETSVC_MODULE_BITS));
    _node_desc.SetNodeName(node_name);
    _node_desc.SetNetworkTime(0);
    if(!_seam.random->FillKey(_cloaking_key, sizeof(_cloaking_key)))
        _seam.random->Fill(_cloaking_key, sizeof(_cloaking_key));

    // The pump comes before the sockets because _OpenSockets adds them to it.
    _pump = _seam.transport->StartPump(DATAGRAM_MAX, 0);
    if(!_pump)
    {
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_ERROR,
                rt::String_Ref("[NET]: failed to start Event-driven UDP pump"));
        Stop();
        return false;
    }
    if(!_OpenSockets(port, udp_receive_buffer))
    {
        Stop();
        return false;
    }
    _seam.clock->Sleep(SETTLE_AFTER_BIND_MS, _exit);

    if(start_mask & NETSVC_DHT)
        _StartDht(node_id, bootstrap_file);
    // The bits were set from the request; this corrects them to the result. The swarm broadcast
    // test below reads them, so a DHT that could not be made does not bring up broadcast by
    // itself.
    if(!_dht)
        _ClearModuleBits(NETSVC_DHT);
    if(start_mask & NETSVC_LSM)
        PublishModule(_module_lock, _lsm, new LocalSwarm(this, _node_desc));
    _UpdateLocalAddress(true);
    if(start_mask & NETSVC_GNT)
    {
        // The genesis reset is done before publishing, so other threads never see the clock
        // without it.
        auto* gnt = new GossipNetworkTime(this);
        if(start_mask & NETSVC_GENESIS)
            gnt->Reset(true);
        PublishModule(_module_lock, _gnt, gnt);
    }
    // Swarm broadcast follows from a DHT or a local swarm even when it was not requested: a mask
    // of NETSVC_LSM alone creates it, and its bit is then added to the description.
    if((_node_desc.GetModuleBits() & (NETSVC_DHT | NETSVC_LSM)) || (start_mask & NETSVC_SMB))
    {
        PublishModule(_module_lock, _smb, new SwarmBroadcast(this));
        _node_desc.SetModuleBits(uint16_t(_node_desc.GetModuleBits() | NETSVC_SMB));
    }
    // Gossip data (0x10) with the file exchange and the video server right after it, then the
    // message relay (0x8), are made here while swarm broadcast runs. The video server listens
    // only once the node's Init starts it.
    if((start_mask & NETSVC_GDP) && _smb)
    {
        PublishModule(_module_lock, _gdp, new GossipDataPropagation(this, 0));
        PublishModule(_module_lock, _nfx, new NetFileX(this));
        PublishModule(_module_lock, _evss, new EmbeddedVideoStreamingServer(this));
    }
    if((start_mask & NETSVC_MRC) && _smb)
        PublishModule(_module_lock, _mrc, new MessageRelayCore(*this));
    // Both modules need swarm broadcast, so a request for either can go unmet; its bit is
    // withdrawn here.
    _ClearModuleBits((_mrc ? 0 : uint32_t(NETSVC_MRC)) | (_gdp ? 0 : uint32_t(NETSVC_GDP)));
    // Ticking begins inside this call, so the modules created above are already in their slots at
    // the first tick.
    if(!_StartLocalServices(api_argument))
    {
        Stop();
        return false;
    }
    if(start_mask & NETSVC_MLT)
        PublishModule(_module_lock, _mlt, new MultiLinkTunnels(this));
    return true;
}

bool NetworkServiceCore::_OpenSockets(int port, int receive_buffer_size)
{
    // IPv4 is required: failing to bind it or to add it to the pump fails the whole start.
    if(!_socket_v4.Create(port, false, receive_buffer_size) || !_pump->Add(_socket_v4))
        return false;
    // IPv6 uses the next port, so 6000 for IPv4 gives 6001 here, while 0 is passed on as 0.
    if(!_socket_v6.Create(port ? port + 1 : 0, true, receive_buffer_size) || !_pump->Add(_socket_v6))
    {
        _socket_v6.Close();
        _socket_v6._SetPort(0); // the core runs without IPv6
    }
    return true;
}

bool NetworkServiceCore::StartOnlyLocalServices(uint32_t start_mask, const rt::String_Ref& api_argument)
{
    if(IsRunning())
        return false;
    _ClearExternalRecord();
    _socket_v4._SetPort(0);
    _port_mapping_state = PORTMAP_ON;
    _connection_state = NETWORK_PRIVATE;
    // Narrowed to the local services, so a stray network flag in the mask has no effect on this
    // kind of start.
    _start_mask = start_mask & NETSVC_LOCAL_SERVICES;
    _node_desc.SetModuleBits(0);
    _node_desc.SetNodeName({});
    _node_desc.SetNetworkTime(0);
    // Cleared before the ticking thread starts, which would end at once on a raised flag.
    bool exit_before = _exit.exchange(false);
    if(_StartLocalServices(api_argument))
        return true;
    // A failed start puts the exit flag back, so AwaitShutdown sees the same answer as before the
    // attempt.
    _exit = exit_before;
    return false;
}

bool NetworkServiceCore::_StartLocalServices(const rt::String_Ref& api_argument)
{
    if(IsRunning())
        return true;
    // Stop does not delete the API, so a restarted core finds the old one here and neither creates
    // nor initialises it again.
    if((_start_mask & NETSVC_API) && !_api)
    {
        constexpr uint32_t API_FLAGS = 3, API_CONSOLE = 8;
        _CreateLocalApi();
        _api->Init(API_FLAGS | ((_start_mask & NETSVC_CON) ? API_CONSOLE : 0), api_argument);
    }
    // With stepped ticking no thread is created; the flag is what makes IsRunning answer true.
    if(_seam.stepped_ticking)
    {
        _BeginTicking();
        _stepped_ticking = true;
        return true;
    }
    return _ticking_thread.Create(this, &NetworkServiceCore::_Ticking);
}

void NetworkServiceCore::_CloseAllSockets()
{
    // LAN discovery's receive thread answers through the main sockets: it ends first.
    if(_lsm)
        _lsm->CloseSocket();
    _socket_v4.Close();
    _socket_v6.Close();
}

void NetworkServiceCore::StopWorkingThreads()
{
    // The flag goes up before Wake, so a sleeper that is woken finds it raised and does not go
    // back to waiting.
    _exit = true;
    _seam.clock->Wake();
    if(_pump)
        _pump->Terminate();
    // The tick's modules send on the sockets: it ends before they close.
    if(_ticking_thread.IsRunning())
    {
        // The thread has a stop flag of its own besides _exit, and it is woken again after that
        // flag is set, before the wait for its end.
        _ticking_thread.stop = true;
        _seam.clock->Wake();
        _ticking_thread.WaitForEnding();
    }
    if(_mrc) // the relay's main swarm sends from a thread of its own
        _mrc->StopSending();
    _CloseAllSockets();
    _StopDetectionThreads();
    _ReleaseMappedGateway();
    _stepped_ticking = false;
    _socket_v4._SetPort(0);
    _socket_v6._SetPort(0);
    _port_mapping_state = PORTMAP_RESOLVING;
    _SetConnectionState(NETWORK_DISCONNECTED);
    _node_desc.SetModuleBits(0);
    _tick_subscribers.ResetCount();
}

// StopWorkingThreads leaves the port-mapping state 1 and the connection state 0.
void NetworkServiceCore::Stop()
{
    // Threads end before the modules they use are deleted. Start also calls this after a partial
    // start, which works because modules that were not created are null and are skipped.
    StopWorkingThreads();
    // Raised on every Stop, whereas StopWorkingThreads raises the same event only if the
    // connection state changed; a listener can therefore get it twice.
    CoreEvent(MODULE_NETWORK, NETWORK_CONNECTIVITY_CHANGED);
    _receivers.Clear();
    _tick_subscribers.Clear();
    // Held to the end of the function, so a reader that takes the lock finds either the full set
    // of modules or none of those deleted here.
    os::ReadWriteMutex::Holder<true> modules(_module_lock);
    DeleteModule(_mlt);
    DeleteModule(_mrc);
    // The video server reads through the file exchange, so it goes first. The file exchange goes
    // before the storage factory is released, as its store is the factory's; gossip data after.
    DeleteModule(_evss);
    DeleteModule(_nfx);
    if(_storage_factory)
        _storage_factory->Release();
    _storage_factory = nullptr;
    DeleteModule(_gdp);
    DeleteModule(_smb);
    DeleteModule(_gnt);
    DeleteModule(_lsm);
    DeleteModule(_dht); // waits for its IPv6 bootstrap thread, which sends through this core
    _api_initialized = false;
}

// Only signals: AwaitShutdown returns, but threads, sockets and modules stay until Stop is called.
void NetworkServiceCore::_RaiseExit()
{
    _exit = true;
    _seam.clock->Wake();
}

void NetworkServiceCore::_StartDht(const DhtAddress& node_id, const char* bootstrap_file)
{
    // Unlike PublishModule, this holds the lock during construction and the first refresh, so
    // readers do not see the DHT before its bootstrap file is set.
    os::ReadWriteMutex::Holder<true> modules(_module_lock);
    _dht = rt::New<MainlineDHT>(this, node_id, _node_desc);
    if(!_dht)
        return;
    if(bootstrap_file)
        _dht->bootstrap_file = bootstrap_file;
    _dht->ForceRefresh();
}

void NetworkServiceCore::CriticalHalt()
{
    // The modules are kept, unlike in Stop, so their pointers remain valid for whoever handles the
    // event; a later Stop deletes them.
    StopWorkingThreads();
    CoreEvent(MODULE_CORE, CORE_CRITICAL_HALT);
}

void NetworkServiceCore::AwaitShutdown() const
{
    constexpr uint32_t LOOK_MS = 1000;
    // The flag is looked at again at least once per LOOK_MS, and sooner when a stop calls Wake.
    while(!_exit)
        _seam.clock->Sleep(LOOK_MS, _exit);
}

void NetworkServiceCore::SetAppNames(const rt::String_Ref& app_name, const char* dht_version_tag,
                                     const char* app_tag)
{
    // An empty name keeps the current one, but the DHT tags below are passed on either way. These
    // setters are called on the classes, not on this core's modules, so they work before Start.
    if(app_name.NotEmpty())
    {
        _app_name = app_name;
        LocalSwarm::SetMessageAppName(app_name);
    }
    MainlineDHT::SetMessageVersionTags(dht_version_tag, app_tag);
}

void NetworkServiceCore::ResumeDataService()
{
    _paused = false;
    if(_dht)
        _dht->InitiatePeerAnnoucement(); // the announcements held back by the pause go out now
}

void NetworkServiceCore::_SetConnectionState(NETWORK_CONNECTION_STATE state)
{
    // Exchanging and comparing in one atomic step means that two threads setting the same new
    // state raise one event, not two.
    if(_connection_state.exchange(state) != state)
        CoreEvent(MODULE_NETWORK, NETWORK_CONNECTIVITY_CHANGED);
}

void NetworkServiceCore::GetBasicState(NetworkStateBasic& state) const
{
    // Zeroed first, so whatever belongs to an absent module reads as zero or false.
    std::memset(&state, 0, sizeof(state));
    state.ConnectionState = GetConnectionState();
    // The DHT's public address takes precedence; the local swarm's is used when the DHT is absent
    // or has none yet. With neither, the address stays zero.
    if(_dht && _dht->IsPublicAddressAvailable())
        state.ExternalIPv4 = _dht->GetPublicAddress();
    else if(_lsm && _lsm->IsExternalAddressAvailable())
        state.ExternalIPv4 = _lsm->GetExternalAddress();
    state.DhtMature = _dht && (_dht->IsMatureIPv4() || _dht->IsMatureIPv6());
    state.LanPeers = _lsm && _lsm->GetPeerCount() > 0;
    state.NetworkTimeUsable = _gnt && _gnt->IsUsable();
    if(_dht)
        state.NodeId = _dht->GetNodeId();
}

void NetworkServiceCore::GetState(NetworkState& state) const
{
    std::memset(&state, 0, sizeof(state));
    GetBasicState(state.Basic);
    // The Has flags tell a missing module from one whose figures happen to be zero.
    state.HasDht = _dht != nullptr;
    if(_dht)
        _dht->GetState(state.Dht);
    state.HasLocalSwarm = _lsm != nullptr;
    if(_lsm)
        _lsm->GetState(state.LocalSwarm);
    state.HasNetworkTime = _gnt != nullptr;
    if(_gnt)
        _gnt->GetState(state.NetworkTime);
    state.PortMappingState = GetPortMappingState();
}

bool NetworkServiceCore::HasSufficientPeers() const
{
    if(_dht && (_dht->IsMatureIPv4() || _dht->IsMatureIPv6()))
        return true;
    // Without a mature DHT it takes at least three LAN peers: two give false, three give true.
    // LanPeers in the basic state needs just one.
    return _lsm && _lsm->GetPeerCount() > 2;
}
} // namespace jxq
