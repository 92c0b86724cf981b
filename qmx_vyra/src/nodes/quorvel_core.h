#pragma once
// osn::QuorvelCore: the network-library side of the social node: the global swarm it joins, the
// node-wide stores, the message relay with its cloud backup, the gossip layer's cloud client, the
// file exchange, the video server and the replicated store, with the postponed start a service
// start asks for. The node counts as started while the global main store is open.
//
// Each module starts only when the network core made it (its start bits); a module the core lacks
// is skipped. The relay's cloud backup is owned here and lives from Init to Term, keeping its
// waiting messages under the cache folder. The video server listens on 127.0.0.1, keeps the
// pages' small values under the cache folder and serves pages of the web-app host's origins only
// (SetWebAppOrigins, with their "cname." aliases). Term stops the modules in the reverse order.
//
// Threads: Init, Term and InitPostponedModules on the starting thread (under g_CoreCS); IsStarted
// and the getters from any thread; _OnTick on the core's ticking thread.
// On failure: Init answers false after stopping what it had started (Term).
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/mrc/mrc_cloud_client.h"
#include "qmx_net/src/mrc/mrc_cloud_relay_host.h"
#include "qmx_vyra/src/base/global_storage.h"
#include "qmx_vyra/src/nodes/replicated_store.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace jxq
{
class NetworkServiceCore;
}

namespace os
{
class ProgressReport;
}
struct osn_workload;

namespace osn
{
// What a service start postpones until osn_init_datasync.
enum QuorvelModules : uint32_t
{
    MODULE_MEDIA_CORE_POSTPONED = 1,
    MODULE_REPLICATED_STORE_SUSPENDED = 2,
    MODULE_REPLAY_POSTPONED = 4,
    MODULE_DATA_SERVICE_POSTPONED = 8,
    MODULE_ALL_POSTPONED = 15,
};

class QuorvelCore
{
public:
    // The replicated store renews a record kept alive below 2 days of life, to 31 days.
    static constexpr uint32_t KEEP_ALIVE_RENEW_BELOW_DAYS = 2;
    static constexpr uint32_t KEEP_ALIVE_TARGET_DAYS = 31;

    // The store comes from the process's maker (replicated_store.h), null without one.
    explicit QuorvelCore(jxq::NetworkServiceCore& core);
    ~QuorvelCore();
    QuorvelCore(const QuorvelCore&) = delete;
    QuorvelCore& operator=(const QuorvelCore&) = delete;

    bool Init(const jxq::DhtAddress& global_swarm, const rt::String_Ref& data_dir,
              const rt::String_Ref& cache_dir, const rt::String_Ref& resource_dir, uint32_t swarm_size,
              uint32_t modules);
    void Term();
    // The web-app host's page origins ("https://app.k3x9a0bc"), the only pages the video server
    // serves; set before Init.
    void SetWebAppOrigins(std::vector<std::string> origins) { _web_app_origins = std::move(origins); }
    // Starts what Init postponed, by the module bits.
    void InitPostponedModules();
    // Every stored relay message, replayed for a sign-in.
    void _ReplayMessagesOnSignIn();
    // Resumes a suspended store once the network time is stable, unless a service start holds it;
    // ticks the video servers every tenth tick.
    void _OnTick(uint32_t tick);
    // Has the relay drop what it no longer needs (20 units), then compacts the main, cache and
    // relay databases (80 units, each weighted by its disk use).
    void RecycleStorage(os::ProgressReport& report);
    // What the stores hold and miss (the sync rate left 0), and the same as 26 lines of text
    // (quorvel_report.cpp).
    osn_workload GetWorkload() const;
    void GetStateReport(rt::String& out) const;

    bool IsStarted() const { return _started.load(); }
    jxq::NetworkServiceCore& GetNetworkCore() const { return _core; }
    GlobalStorage& GetGlobalStorage() { return _global_storage; }
    ReplicatedStore* GetReplicatedStore() const { return _replicated_store.get(); }
    uint32_t GetModuleFlags() const { return _modules.load(); }
    uint32_t GetGlobalSwarmSlot() const { return _global_swarm_slot; }
    // Null unless the relay runs.
    jxq::MrcMessageCloudClient* GetRelayCloudBackup() const { return _relay_cloud.get(); }

private:
    jxq::NetworkServiceCore& _core;
    GlobalStorage _global_storage;
    std::unique_ptr<ReplicatedStore> _replicated_store;
    std::atomic<uint32_t> _modules{0};
    uint32_t _global_swarm_slot = 0;
    std::atomic<bool> _started{false};
    std::atomic<bool> _store_started{false};
    std::unique_ptr<jxq::MrcCloudRelayHost> _relay_cloud_host;
    std::unique_ptr<jxq::MrcMessageCloudClient> _relay_cloud;
    std::vector<std::string> _web_app_origins;
    bool _relay_started = false, _gossip_cloud_started = false, _file_exchange_started = false,
         _video_started = false;

    bool _StartModules(const rt::String_Ref& cache_dir, uint32_t modules);
    bool _StartRelay(const rt::String_Ref& cache_dir, uint32_t modules);
    void _TermRelay();
    bool _StartVideoServer(const rt::String_Ref& cache_dir);
    void _KeepBuiltInRecordsAlive();

protected:
    // Clears the bit and answers whether it was set.
    bool _TakeModuleBit(uint32_t bit) { return _modules.fetch_and(~bit) & bit; }
};
} // namespace osn
