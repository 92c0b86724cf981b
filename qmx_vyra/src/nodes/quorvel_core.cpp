/*
 * Runs the node's network-side modules from Init to Term. Init joins the swarm, stores the
 * postponement bits and opens the global storage before _StartModules brings up the relay, gossip
 * cloud client, file exchange, video server and replicated store. Each start sets a flag, and Term
 * reads those flags to stop just what was begun, so a failed Init and a normal shutdown share one
 * path. The bits in _modules link the threads: InitPostponedModules takes them on the starting
 * thread, while _OnTick reads them to see whether the store is still held.
 */
#include "qmx_vyra/src/nodes/quorvel_core.h"

#include "Nubo/core/os/file.h"
#include "Nubo/core/os/log.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/nfx/nfx.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "qmx_net/src/video_streaming/evss_manager.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "qmx_vyra/src/base/resource_dirs.h"
#include "qmx_vyra/src/nodes/node_settings.h"
#include "qmx_vyra/src/nodes/web_app_origins.h"

namespace osn
{
namespace
{
constexpr uint32_t DEV_TEAM_SLOTS[] = {1, 2, 101};
constexpr uint32_t SYSTEM_ALERT_SLOTS[] = {1, 2, 101, 100, 102, 103};
// The largest 48-bit value, 281,474,976,710,655, used as the upper end of a replay that begins at
// 0.
constexpr int64_t REPLAY_END = (int64_t(1) << 48) - 1;
constexpr uint32_t VIDEO_TICKS = 10; // the video servers' rates and the pages' values, once a second
} // namespace

// _global_storage is declared before _replicated_store, so it is already constructed when the
// maker receives it and is destroyed after the store. Keep that member order.
QuorvelCore::QuorvelCore(jxq::NetworkServiceCore& core)
    : _core(core), _replicated_store(MakeReplicatedStore(core, _global_storage))
{
}

// May follow an explicit Term or a failed Init; the cleared flags then leave just the global
// storage's Term to run again.
QuorvelCore::~QuorvelCore() { Term(); }

bool QuorvelCore::Init(const jxq::DhtAddress& global_swarm, const rt::String_Ref& data_dir,
                       const rt::String_Ref& cache_dir, const rt::String_Ref& resource_dir,
                       uint32_t swarm_size, uint32_t modules)
{
    SetResourceDirectories(rt::String(cache_dir).Begin(), rt::String(resource_dir).Begin());
    if(jxq::SwarmBroadcast* swarms = _core._GetSwarmBroadcast())
    {
        rt::String bootstrap;
        os::File::ResolveRelativePath(rt::String(resource_dir + "/global_swarm.bootstrap").Begin(),
                                      bootstrap);
        // Without a swarm layer the slot stays 0, and that value is what the relay and the
        // replicated store are started with.
        _global_swarm_slot = swarms->Join(global_swarm, swarm_size, bootstrap);
    }
    if(jxq::GossipDataPropagation* gossip = _core.GetGossipData())
        gossip->EnableCommand();
    // Stored before any module starts, so that a tick arriving once the store runs already sees
    // the bit that holds it suspended.
    _modules.store(modules);
    if(!_global_storage.Init(data_dir) || !_StartModules(cache_dir, modules))
    {
        Term();
        return false;
    }
    _KeepBuiltInRecordsAlive();
    return true;
}

bool QuorvelCore::_StartModules(const rt::String_Ref& cache_dir, uint32_t modules)
{
    _started.store(true);
    if(!_StartRelay(cache_dir, modules))
        return false;
    if(jxq::GossipDataPropagation* gossip = _core.GetGossipData())
    {
        if(!gossip->CloudClient_Init(&_global_storage))
            return false;
        // Set after success, unlike the relay's and video server's flags: when CloudClient_Init
        // fails, Term doesn't call CloudClient_Term.
        _gossip_cloud_started = true;
    }
    if(jxq::NetFileX* files = _core.GetNetFileX())
    {
        if(!files->Init(&_global_storage))
            return false;
        _file_exchange_started = true;
    }
    if(!_StartVideoServer(cache_dir))
        return false;
    if(_replicated_store)
    {
        // The mask keeps one bit: modules 15 gives 2, which starts the store suspended, and
        // modules 0 gives 0.
        if(!_replicated_store->Init(_global_swarm_slot, modules & MODULE_REPLICATED_STORE_SUSPENDED))
            return false;
        _store_started = true;
    }
    else
        os::LogWrite("[OSN]: The node runs without the replicated store", __FILE__, __LINE__, __func__,
                     os::LOG_CONSOLE | os::LOG_WARNING);
    return true;
}

// The relay on the global swarm's slot, its cloud backup keeping what waits for upload under the
// cache folder; the backup finds the service where the gossip layer's cloud client does.
bool QuorvelCore::_StartRelay(const rt::String_Ref& cache_dir, uint32_t modules)
{
    jxq::MessageRelayCore* relay = _core.GetMessageRelay();
    if(!relay)
        return true;
    jxq::GossipDataPropagation* gossip = _core.GetGossipData();
    // The root URL is asked of the gossip layer at each call of the lambda, not fixed here.
    _relay_cloud_host = std::make_unique<jxq::MrcCloudRelayHost>(
        *relay, [gossip] { return gossip ? gossip->GetCloudClient().GenRootUrl() : std::string(); });
    _relay_cloud = std::make_unique<jxq::MrcMessageCloudClient>(*_core.GetSeam().clock, *_relay_cloud_host);
    // Attached before the relay's Init, so the relay has its backup from the moment it starts.
    relay->SetCloudBackup(_relay_cloud.get());
    _relay_started = true; // Term undoes a half-made start too
    if(!relay->Init(_global_swarm_slot, &_global_storage, modules & MODULE_MEDIA_CORE_POSTPONED))
        return false;
    _relay_cloud->SetDir(std::string(cache_dir.Begin(), cache_dir.GetLength()));
    return true;
}

void QuorvelCore::_TermRelay()
{
    if(!_relay_started)
        return;
    // A core stopped before the node (the standalone video server's shutdown) took its modules.
    if(jxq::MessageRelayCore* relay = _core.GetMessageRelay())
    {
        relay->Term();
        relay->SetCloudBackup(nullptr);
    }
    // The relay holds a raw pointer to the client, and the client a reference to the host. Hence
    // the order: detach from the relay, free the client, then free the host.
    _relay_cloud.reset();
    _relay_cloud_host.reset();
    _relay_started = false;
}

// On any free port unless the "evss_port" option names one; the pages' small values under the
// cache folder. Any page on the machine may send the server commands, so only the web-app host's
// pages are served.
bool QuorvelCore::_StartVideoServer(const rt::String_Ref& cache_dir)
{
    jxq::EmbeddedVideoStreamingServer* video = _core.GetVideoServer();
    if(!video)
        return true;
    _video_started = true; // Term undoes a half-made start too
    // The origins must be in place before Init opens the server; the value store is opened only if
    // that Init succeeds.
    for(const std::string& origin : WithCnameAliases(_web_app_origins))
        video->AddAllowedOrigin(origin);
    return video->Init(0) &&
           jxq::EvssManager::GetInstance().InitKVStore(std::string(cache_dir.Begin(), cache_dir.GetLength()));
}

void QuorvelCore::_ReplayMessagesOnSignIn()
{
    if(_relay_started)
        _core.GetMessageRelay()->Replay(0, REPLAY_END, jxq::MrcRecvContext::SOURCE_SIGN_IN);
}

void QuorvelCore::_KeepBuiltInRecordsAlive()
{
    if(!_replicated_store)
        return;
    // Nine registrations in all: three slots under the first key and six under the second. Slots
    // 1, 2 and 101 occur in both lists.
    for(uint32_t slot : DEV_TEAM_SLOTS)
        _replicated_store->MaintainKeyAlive(slot, settings::DevTeamPublicDataKey(),
                                            KEEP_ALIVE_RENEW_BELOW_DAYS, KEEP_ALIVE_TARGET_DAYS);
    for(uint32_t slot : SYSTEM_ALERT_SLOTS)
        _replicated_store->MaintainKeyAlive(slot, settings::SystemAlertPublicDataKey(),
                                            KEEP_ALIVE_RENEW_BELOW_DAYS, KEEP_ALIVE_TARGET_DAYS);
}

// Stops the relay first, then the store, video server, file exchange and gossip client. The global
// storage closes last because the relay, gossip client and file exchange were started with a
// pointer to it. Modules owned by the core are fetched again and tested, since a core stopped
// earlier may no longer have them.
void QuorvelCore::Term()
{
    _TermRelay();
    if(_store_started)
        _replicated_store->Term();
    _store_started = false;
    if(_video_started && _core.GetVideoServer())
        _core.GetVideoServer()->Term();
    _video_started = false;
    if(_file_exchange_started && _core.GetNetFileX())
        _core.GetNetFileX()->Term();
    _file_exchange_started = false;
    if(_gossip_cloud_started && _core.GetGossipData())
        _core.GetGossipData()->CloudClient_Term();
    _gossip_cloud_started = false;
    _started.store(false);
    _global_storage.Term();
}

// Taking a bit clears it in one atomic step, so a second call starts nothing again. From 15 the
// bits 8, 1 and 2 are taken and 4 remains, the replay bit, which this method doesn't handle. A bit
// is cleared even when its module isn't running, because the take comes first in each condition.
void QuorvelCore::InitPostponedModules()
{
    if(_TakeModuleBit(MODULE_DATA_SERVICE_POSTPONED))
        _core.ResumeDataService();
    if(_TakeModuleBit(MODULE_MEDIA_CORE_POSTPONED) && _relay_started)
        _core.GetMessageRelay()->ResumeMediaCore();
    if(_TakeModuleBit(MODULE_REPLICATED_STORE_SUSPENDED) && _store_started)
        _replicated_store->SetSuspended(false);
}

void QuorvelCore::_OnTick(uint32_t tick)
{
    // _store_started is tested first because _replicated_store may be null.
    if(_store_started && _replicated_store->IsSuspended() &&
       !(_modules.load() & MODULE_REPLICATED_STORE_SUSPENDED) && _core.IsNetworkTimeStablized())
        _replicated_store->SetSuspended(false);
    if(tick % VIDEO_TICKS == 0)
        jxq::EvssManager::GetInstance().OnTick();
}
} // namespace osn
