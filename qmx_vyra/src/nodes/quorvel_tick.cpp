// The node's routine on the core's tick: the work a wake-up defers, the minute's and the second's
// duties, and the push configuration it sends itself at most every 20 hours.
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/smart_content.h"
#include "qmx_vyra/src/nodes/quorvel.h"

namespace osn
{
namespace
{
constexpr int64_t AWAKEN_WORK_INTERVAL_MS = 30000;
constexpr int64_t PUSH_CONFIG_INTERVAL_MS = 72000000; // 20 hours
// Ten ticks to the second put one tick at 100 ms.
constexpr uint32_t TICKS_PER_MINUTE = 600, TICKS_PER_SECOND = 10;
constexpr const char* LAST_PUSH_CONFIG = "last_obs";
} // namespace

void QuorvelFullNode::_OnTick(uint32_t tick, int64_t /*network_time*/)
{
    // Wake-ups before this tick collapse into one flag. The time is stored even when the work is
    // skipped, so the 30 seconds run from the previous handled wake-up: after one at 0 s that did
    // the work, others at 20 s and 40 s do none.
    if(_awaken_pending.load())
    {
        const int64_t now = GetWallClockTime();
        if(now - _last_awaken.load() > AWAKEN_WORK_INTERVAL_MS)
            _SysAwakenWork();
        _last_awaken.store(now);
        _awaken_pending.store(false);
    }
    jxq::NetworkServiceCore& core = QuorvelCore::GetNetworkCore();
    NodeRoutineServices* routine = _routine.load();
    // Tick 0 passes this test and the next one, so both sets of duties run on it.
    if(tick % TICKS_PER_MINUTE == 0)
    {
        _CheckBackupVersionUpdate(false);
        UpdatePushConfig(false);
        jxq::GossipDataPropagation* gossip = core.GetGossipData();
        const std::string config = routine ? routine->GetDiscoveryCloudConfig() : std::string();
        // Without routine services the text is empty, and an empty configuration is not handed on.
        if(gossip && !config.empty())
            (void)gossip->CloudClient_SetConfig(config);
        if(jxq::MainlineDHT* dht = core.GetDHT(); dht && dht->IsPublicAddressAvailable())
            _UpdateLocationFromExternalAddress();
    }
    if(tick % TICKS_PER_SECOND == 0)
    {
        GetContacts().OnTick();
        // Passes the second's number and not the tick: tick 30 gives 3, tick 35 gives no call.
        if(routine)
            routine->OnSecond(tick / TICKS_PER_SECOND);
    }
    // The peer tunnels count the ticks here and the seconds in the routine services: their sweeps
    // run every 1.5 s and every 15 s.
    _modules.GetPeerTunnels().OnTick(tick);
    QuorvelCore::_OnTick(tick);
}

// The routine services and the relay's sync are called at once, on the caller's thread;
// _SysAwakenWork waits for the next tick.
void QuorvelFullNode::SysAwaken()
{
    if(NodeRoutineServices* routine = _routine.load())
        routine->OnAwaken();
    if(jxq::MessageRelayCore* relay = QuorvelCore::GetNetworkCore().GetMessageRelay())
        relay->SyncAll();
    _awaken_pending.store(true);
}

void QuorvelFullNode::_SysAwakenWork()
{
    if(GetContacts().IsInitialised())
        UpdateContactPoints(false);
    QuorvelCore::GetNetworkCore().Awaken();
    if(ReplicatedStore* store = GetReplicatedStore())
        store->MulticastSyncTreeRoot();
}

void QuorvelFullNode::UpdatePushConfig(bool force)
{
    // The check comes first because the time of the last send is kept in the signed-in user's own
    // storage.
    if(!IsUserSignedIn())
        return;
    ext::RocksDB& runtime = GetUserStorage().GetRuntime();
    const int64_t now = GetNetworkTime();
    // A missing entry reads as 0, which makes the first call due. Force skips this test but still
    // stores the time below, so the 20 hours start again; the time is stored before the send,
    // whose result is ignored.
    if(!force && runtime.GetAs<int64_t>(LAST_PUSH_CONFIG, 0) + PUSH_CONFIG_INTERVAL_MS >= now)
        return;
    (void)runtime.Set(LAST_PUSH_CONFIG, ext::SliceValue(&now, sizeof(now)));
    const SmartContent config(rt::String_Ref("config"));
    osn_variant variant = {};
    variant.type = osne_variant_content;
    variant.content = &config.Get();
    // Handle 0 addresses the user, and scenario 0 is neither chat nor feed, so MessageSendVariant
    // leaves it unchanged.
    const osn_contact myself = 0;
    (void)osn_message_send_variant(&myself, 1, osn_scenario(0), 0, 0, variant, nullptr);
}
} // namespace osn
