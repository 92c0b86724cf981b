#pragma once
// osn::NodeReplicatedStore: the replicated store as the node holds it: the store of signed records
// on the node's network core, its tables in the node's global store. `InstallNodeReplicatedStore`
// makes it the store of every node made afterwards, unless a test set a store of its own; the C
// interface's start calls it.
//
// Threads: as osn::ReplicatedStore says; the store runs its own load and work threads.
// On failure: Init answers false when the store cannot open its tables or join the core.
#include "qmx_vyra/src/nodes/replicated_store.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_store_core.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_store_host.h"

namespace osn
{
class NodeReplicatedStore final : public ReplicatedStore, private DkvsStoreHost
{
public:
    NodeReplicatedStore(jxq::NetworkServiceCore& core, GlobalStorage& global_storage);

    bool Init(uint32_t swarm_slot, bool suspended) override;
    void Term() override;
    bool IsSuspended() const override;
    void SetSuspended(bool suspended) override;
    void MaintainKeyAlive(uint32_t slot, const jxq::PublicKey& key, uint32_t renew_below_days,
                          uint32_t target_days) override;
    void Track(uint32_t slot, const jxq::PublicKey& key, ReplicatedStoreListener& listener) override;
    void Untrack(uint32_t slot, const jxq::PublicKey& key) override;
    void UnmaintainKeyAlive(uint32_t slot, const jxq::PublicKey& key) override;
    bool GetExpiry(uint32_t slot, const jxq::PublicKey& key, int64_t& expiry) const override;
    void CancelPendingLoads() override { _store.CancelPendingLoads(); }
    void MulticastSyncTreeRoot() override { _store._MulticastSyncTreeNode(nullptr, 0); }
    DkvsWorkload GetWorkload(uint32_t dying_days, uint32_t target_days) const override
    {
        return _store.GetWorkload(dying_days, target_days);
    }
    bool LoadPublic(uint32_t slot, const jxq::PublicKey& key, const uint8_t secret[32], std::string& out,
                    const osn_async_data_fetch* fetch, int64_t* time) override;
    bool LoadShadowed(uint32_t slot, const jxq::PublicKey& key, const uint8_t shadow[32], std::string& out,
                      int64_t* time) override;
    void Preload(uint32_t slot, const jxq::PublicKey& key) override;
    bool HasValue(uint32_t slot, const jxq::PublicKey& key) const override;
    bool IsValueMissing(uint32_t slot, const jxq::PublicKey& key) const override;
    bool LoadPrivate(uint32_t slot, const jxq::ED_PrivateKey& key, std::string& out,
                     const osn_async_data_fetch* fetch) override;
    void SavePrivate(uint32_t slot, const jxq::ED_PrivateKey& key, int64_t time, const void* data,
                     uint32_t size, uint32_t ttl_days) override;
    void SavePublic(uint32_t slot, const jxq::ED_PrivateKey& key, int64_t time, const void* data,
                    uint32_t size, const uint8_t secret[32], uint32_t ttl_days) override;

    DkvsStoreCore& GetStore() { return _store; }

private:
    jxq::NetworkServiceCore& _core;
    GlobalStorage& _global_storage;
    DkvsStoreCore _store;

    jxq::NetworkServiceCore* GetNetworkCore() const override { return &_core; }
    GlobalStorage* GetGlobalStorage() const override { return &_global_storage; }
};

void InstallNodeReplicatedStore();
} // namespace osn
