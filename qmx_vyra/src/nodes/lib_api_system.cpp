// The C interface's system calls: the client's version and the upgrade status.
#include "qmx_vyra/src/nodes/lib_api_system.h"

#include "Nubo/core/os/file.h"
#include "Nubo/core/os/progress_report.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/local_swarm.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/node_client_version.h"
#include "qmx_vyra/src/nodes/node_settings.h"
#include "qmx_vyra/src/nodes/node_sync_rates.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "qmx_vyra/src/nodes/update_server_settings.h"

#include <string_view>

namespace osn
{
// Lets one storage recycling run at a time.
std::mutex g_StorageRecycleLock;

namespace
{
constexpr uint32_t SYSTEM_ALERT_VERSION_SLOT = 100;
constexpr uint32_t RECYCLE_PAUSE_MS = 3000;
// The recycling's progress adds up to 100: 3 for the pause, 97 for the node's own work.
constexpr uint32_t RECYCLE_UNITS = 100, RECYCLE_FIRST_UNITS = 3, RECYCLE_NODE_UNITS = 97;
constexpr int64_t RELAY_SILENCE_MS = 10000;

// Guards the two variables below, which callers on different threads share.
std::mutex g_SyncRateLock;
DataSyncMemory g_DataSync;
// Wall-clock time of the first message sync call that found a relay; -1 until then.
int64_t g_FirstMessageSyncCall = -1;

// Turns the network's states into the numbers of the C interface; a state not listed, such as
// disconnected, becomes 0.
int32_t NetState(jxq::NETWORK_CONNECTION_STATE state)
{
    switch(state)
    {
    case jxq::NETWORK_PUBLIC: return 1;
    case jxq::NETWORK_INTRANET: return 2;
    case jxq::NETWORK_PRIVATE: return 3;
    default: return 0;
    }
}

// A local manifest in the working directory replaces the record only when its detached signature
// beside it verifies, as a fetched one must.
void UseSignedLocalManifest(std::string& manifest)
{
    rt::String local, signature;
    // Both files must load and the signature must verify; otherwise the manifest stays as it was
    // passed in.
    if(os::File::LoadBinary("upgrade.json", local) && os::File::LoadBinary("upgrade.sig", signature) &&
       VerifyUpgradeManifest(local, signature, settings::IsManifestSigner))
        manifest.assign(local.Begin(), size_t(local.GetLength()));
}
} // namespace
} // namespace osn

using namespace osn;

extern "C"
{
    bool osn_set_client_version(const osn_cstr* version)
    {
        std::string_view text(ArgumentText(version).Begin(), size_t(ArgumentText(version).GetLength()));
        size_t dots = 0;
        for(char c : text)
            dots += c == '.';
        VersionNumbers parsed = VersionNumbers::Parse(ArgumentText(version), 0);
        if(dots != 2 || parsed.count != 3)
            return false;
        SetClientVersion(parsed);
        return true;
    }

    osn_upgrade_info osn_sys_upgrade_status()
    {
        osn_upgrade_info unknown = {UPGRADE_UNKNOWN, {0, ""}, {0, ""}};
        QuorvelFullNode* node = StartedNode();
        if(!node)
            return unknown;
        osn_api_data record = osn_api_data::Adopt(node->LoadPublicDataFromDkvsWithSecret(
            SYSTEM_ALERT_VERSION_SLOT, settings::SystemAlertPublicDataKey(),
            settings::SystemAlertAddress().Bytes, nullptr));
        // Without a record the answer is unknown even if a local manifest exists, since the local
        // one is looked at only after this.
        if(record.length == 0)
            return unknown;
        // Copied out of the record, because the local manifest may replace the text.
        std::string manifest(static_cast<const char*>(record.data), record.length);
        UseSignedLocalManifest(manifest);
        return node->CheckVersionUpgradeJson(rt::String_Ref(manifest));
    }

    void osn_sys_awaken()
    {
        os::CriticalSection::Holder hold(g_CoreCS);
        if(QuorvelFullNode* node = StartedNode())
            node->SysAwaken();
    }

    bool osn_sys_hibernation_ready()
    {
        QuorvelFullNode* node = StartedNode();
        // Ready when no node is started, or when none of the node's busy flags is set.
        return !node || node->GetBusyFlags() == 0;
    }

    void osn_sys_recycle_storage(os::ProgressReport* report)
    {
        // Taken before the node is looked up, so a second caller waits until the first has put the
        // node's pointer back.
        std::lock_guard<std::mutex> recycling(g_StorageRecycleLock);
        QuorvelFullNode* node = StartedNode();
        if(!node || !report)
            return;
        UserCallCount count;
        // Checked before the pointer is cleared, so a refused call leaves the node reachable.
        if(!count.Admitted())
            return;
        // From here on, calls that load this pointer find no node. The pause gives calls that
        // loaded it earlier three seconds to finish before the storage is touched.
        g_pQuorvelNode.store(nullptr);
        const std::atomic<bool> never{false};
        (void)node->GetNetworkCore()->GetSeam().clock->Sleep(RECYCLE_PAUSE_MS, never);
        // Reset would drop the caller's callback, which is there to hear this progress.
        report->progress = 0;
        report->SetProgressRange(RECYCLE_UNITS);
        report->_InvokeCallback(true);
        report->SetProgress(RECYCLE_FIRST_UNITS);
        {
            // Maps the node's own progress onto the remaining 97 units; the scope closes before
            // the node is made reachable again.
            os::ProgressReport::Scope rest(RECYCLE_NODE_UNITS, *report);
            node->RecycleStorage(*report);
        }
        // Must be reached once the pointer was cleared, so an early return added in between would
        // leave the process without a node.
        g_pQuorvelNode.store(node);
    }

    int64_t osn_sys_time()
    {
        jxq::NetworkServiceCore* core = g_pNetCore.load();
        // 0 means that there is no network core.
        return core ? core->GetNetworkTime() : 0;
    }

    void osn_sys_workload(osn_workload* out)
    {
        if(!out)
            return;
        QuorvelFullNode* node = g_pQuorvelNode.load();
        *out = node ? node->GetWorkload() : osn_workload{};
        if(!node)
            return;
        // The rate is worked out with g_DataSync, which is shared between calls, so two callers
        // must not do this at once.
        std::lock_guard<std::mutex> hold(g_SyncRateLock);
        out->sync_rate = DataSyncRate(*out, node->GetWallClockTime(), g_DataSync);
    }

    int32_t osn_sys_message_syncrate()
    {
        QuorvelFullNode* node = StartedNode();
        jxq::MessageRelayCore* relay = node ? node->GetNetworkCore()->GetMessageRelay() : nullptr;
        if(!relay)
            return 0;
        const int64_t now = node->GetWallClockTime();
        int64_t first;
        {
            std::lock_guard<std::mutex> hold(g_SyncRateLock);
            if(g_FirstMessageSyncCall < 0)
                g_FirstMessageSyncCall = now;
            // Copied under the lock, so that the relay is asked below without holding it.
            first = g_FirstMessageSyncCall;
        }
        // A relay that has received nothing for more than 10 seconds gives rate 0; at exactly
        // 10000 ms the rate is still computed. The first call's time has been recorded by then in
        // either case.
        if(now - relay->GetLastRecvLocalTime() > RELAY_SILENCE_MS)
            return 0;
        jxq::MrcWorkload messages;
        if(!relay->GetWorkload(messages))
            return 0;
        return MessageSyncRate(messages.Disk, messages.Missing, relay->GetMissingTime(first));
    }

    void osn_sys_network_status(osn_network_status* out)
    {
        if(!out)
            return;
        *out = {};
        jxq::NetworkServiceCore* core = g_pNetCore.load();
        // Without a core or a connection the caller gets the zeroed status, with no counts from an
        // earlier connection.
        if(!core || core->GetConnectionState() == jxq::NETWORK_DISCONNECTED)
            return;
        out->net_state = NetState(core->GetConnectionState());
        if(jxq::MainlineDHT* dht = core->GetDHT())
        {
            uint64_t scale = 0;
            uint32_t routing = 0;
            dht->GetNetworkScale(&scale, &routing);
            out->dht_scale = scale;
            out->dht_routing_peers = routing;
            const jxq::DhtSwarmPeerList& peers = dht->GetSwarmPeers(1);
            out->forward_swarm_peers = peers.forward_count;
            out->backward_swarm_peers = peers.backward_count;
        }
        if(jxq::LocalSwarm* lan = core->_GetLocalSwarm())
            out->local_peers = lan->GetPeerCount();
        // Set for any connected core, whether or not it has a DHT or a local swarm.
        out->nettime_sync = core->IsNetworkTimeStablized();
    }

    osn_cstr osn_sys_diagnosis()
    {
        QuorvelFullNode* node = StartedNode();
        // A null text tells the caller that no node is started.
        if(!node)
            return {0, nullptr};
        rt::String report;
        node->GetCoreReport(report);
        return ReturnText(report);
    }
}
