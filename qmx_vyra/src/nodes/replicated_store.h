#pragma once
// osn::ReplicatedStore: what the node takes from the replicated store of signed records: its start
// on the global swarm (suspended or not), its stop, resuming a suspended store, the records kept
// alive and followed (and let go again), how long a stored record still lives, and the user's
// record loads and saves. The store itself is built beside the node; until it is given to the
// node (SetReplicatedStoreMaker) a node runs without one and skips these steps.
//
// Threads: Init and Term on the node's start and stop; the rest from the ticking thread and
// C-call threads at once. Listeners are called on the store's threads.
// On failure: Init answers false; the other calls report nothing.
#include "qmx_net/src/mrc/mrc_keys.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_workload.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct osn_async_data_fetch;

namespace jxq
{
class NetworkServiceCore;
} // namespace jxq

namespace osn
{
class GlobalStorage;

// Told whenever a followed record changes.
class ReplicatedStoreListener
{
public:
    virtual void OnReplicatedValueUpdated(const jxq::PublicKey& key, uint32_t slot) = 0;

protected:
    ~ReplicatedStoreListener() = default;
};

class ReplicatedStore
{
public:
    virtual ~ReplicatedStore() = default;
    virtual bool Init(uint32_t swarm_slot, bool suspended) = 0;
    virtual void Term() = 0;
    // Either of the store's suspensions holds.
    virtual bool IsSuspended() const = 0;
    virtual void SetSuspended(bool suspended) = 0;
    // Keeps the (key, slot) record alive; the node passes 2 and 31.
    virtual void MaintainKeyAlive(uint32_t slot, const jxq::PublicKey& key, uint32_t a, uint32_t b) = 0;
    // Follows the record: the listener hears of every change, and a missing record is asked for.
    virtual void Track(uint32_t slot, const jxq::PublicKey& key, ReplicatedStoreListener& listener) = 0;
    virtual void Untrack(uint32_t slot, const jxq::PublicKey& key) = 0;
    virtual void UnmaintainKeyAlive(uint32_t slot, const jxq::PublicKey& key) = 0;
    // Network milliseconds at which the stored version's lifetime ends; false when none is held.
    virtual bool GetExpiry(uint32_t slot, const jxq::PublicKey& key, int64_t& expiry) const = 0;
    // Every load waiting for a value is answered with nothing.
    virtual void CancelPendingLoads() = 0;
    // Offers the peers the root of the store's sync tree, so that a device back from sleep
    // catches up at once.
    virtual void MulticastSyncTreeRoot() {}
    // The records held and missing, for records kept alive dying within dying_days of target_days.
    virtual DkvsWorkload GetWorkload(uint32_t /*dying_days*/, uint32_t /*target_days*/) const { return {}; }
    // Off: the store announces no new records to its peers (a metered connection). The replicated
    // store's sync has no such switch yet, so until it gains one this does nothing and the store
    // goes on announcing.
    virtual void SetBroadcast(bool /*on*/) {}

    // A person's public record, opened with the secret, its timestamp into *time when given; a
    // private record of the key's own. True with the bytes when held here; otherwise a fetch
    // record asks the swarm and is answered later, once, on another thread.
    virtual bool LoadPublic(uint32_t slot, const jxq::PublicKey& key, const uint8_t secret[32],
                            std::string& out, const osn_async_data_fetch* fetch, int64_t* time = nullptr) = 0;
    // Someone's private record read with a private shadow of theirs, as built-in accounts kept
    // their records before they were public.
    virtual bool LoadShadowed(uint32_t slot, const jxq::PublicKey& key, const uint8_t shadow[32],
                              std::string& out, int64_t* time) = 0;
    // Asks the swarm for the record ahead of need, unless its newest version is held.
    virtual void Preload(uint32_t slot, const jxq::PublicKey& key) = 0;
    // The store knows the record and holds some version of its value (HasValue), or knows it and
    // holds none (IsValueMissing); a record the store has never heard of is neither.
    virtual bool HasValue(uint32_t /*slot*/, const jxq::PublicKey& /*key*/) const { return false; }
    virtual bool IsValueMissing(uint32_t /*slot*/, const jxq::PublicKey& /*key*/) const { return false; }
    virtual bool LoadPrivate(uint32_t slot, const jxq::ED_PrivateKey& key, std::string& out,
                             const osn_async_data_fetch* fetch) = 0;
    virtual void SavePrivate(uint32_t slot, const jxq::ED_PrivateKey& key, int64_t time, const void* data,
                             uint32_t size, uint32_t ttl_days) = 0;
    // A public record of the key's own, sealed with the secret.
    virtual void SavePublic(uint32_t slot, const jxq::ED_PrivateKey& key, int64_t time, const void* data,
                            uint32_t size, const uint8_t secret[32], uint32_t ttl_days) = 0;
};

// Makes the store of a node over its core and global stores.
using ReplicatedStoreMaker =
    std::function<std::unique_ptr<ReplicatedStore>(jxq::NetworkServiceCore&, GlobalStorage&)>;
// Nodes made afterwards hold a store from this maker; an empty maker leaves them without one.
void SetReplicatedStoreMaker(ReplicatedStoreMaker maker);
// As SetReplicatedStoreMaker, unless a maker is set already (a test's stays).
void SetDefaultReplicatedStoreMaker(ReplicatedStoreMaker maker);
std::unique_ptr<ReplicatedStore> MakeReplicatedStore(jxq::NetworkServiceCore& core,
                                                     GlobalStorage& global_storage);
} // namespace osn
