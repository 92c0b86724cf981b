/*
 * Adapts the node's replicated store interface to DkvsStoreCore, which does the work. Each call
 * narrows the slot to int, and calls made with a public key wrap it as an owner key first; raw
 * 32-byte secrets and shadows are copied into the core's own types. Updates travel the other way,
 * from the core through a plain function to the listener given to Track. The object is also the
 * core's host, through which it reaches the network core and the global storage.
 */
#include "qmx_vyra/src/nodes/node_replicated_store.h"

#include <cstring>

namespace osn
{
namespace
{
// Assigns only the PublicKey base of the owner key; whatever else MrcDataKey holds stays as its
// constructor left it.
jxq::MrcDataKey OwnerOf(const jxq::PublicKey& key)
{
    jxq::MrcDataKey owner;
    static_cast<jxq::PublicKey&>(owner) = key;
    return owner;
}

// The cookie is the bare listener address that Track passed, so the listener must stay alive for
// as long as the store can still report on the key.
void TellListener(int slot, const jxq::MrcDataKey& owner, void* cookie)
{
    static_cast<ReplicatedStoreListener*>(cookie)->OnReplicatedValueUpdated(owner, uint32_t(slot));
}
} // namespace

// The two references are declared before the store and so are bound first; the store may therefore
// ask its host for them even while it is being constructed.
NodeReplicatedStore::NodeReplicatedStore(jxq::NetworkServiceCore& core, GlobalStorage& global_storage)
    : _core(core), _global_storage(global_storage), _store(*this)
{
}

bool NodeReplicatedStore::Init(uint32_t swarm_slot, bool suspended)
{
    return _store.Init(swarm_slot, suspended);
}

void NodeReplicatedStore::Term() { _store.Term(); }

bool NodeReplicatedStore::IsSuspended() const { return _store.IsSuspended(); }

void NodeReplicatedStore::SetSuspended(bool suspended) { _store._SetSuspended(suspended); }

void NodeReplicatedStore::MaintainKeyAlive(uint32_t slot, const jxq::PublicKey& key,
                                           uint32_t renew_below_days, uint32_t target_days)
{
    _store.MaintainKeyAlive(int(slot), OwnerOf(key), renew_below_days, target_days);
}

void NodeReplicatedStore::Track(uint32_t slot, const jxq::PublicKey& key, ReplicatedStoreListener& listener)
{
    _store.Track(int(slot), OwnerOf(key), DkvsValueUpdateCallback{&TellListener, &listener});
}

void NodeReplicatedStore::Untrack(uint32_t slot, const jxq::PublicKey& key)
{
    _store.Untrack(int(slot), OwnerOf(key));
}

void NodeReplicatedStore::UnmaintainKeyAlive(uint32_t slot, const jxq::PublicKey& key)
{
    _store.UnmaintainKeyAlive(int(slot), OwnerOf(key));
}

bool NodeReplicatedStore::GetExpiry(uint32_t slot, const jxq::PublicKey& key, int64_t& expiry) const
{
    // An expiration time of 0 means there is none to report. The caller's variable is overwritten
    // with 0 in that case too, so the answer must be checked before using it.
    expiry = int64_t(_store.GetKeyExpirationTime(int(slot), OwnerOf(key), nullptr));
    return expiry != 0;
}

bool NodeReplicatedStore::LoadPublic(uint32_t slot, const jxq::PublicKey& key, const uint8_t secret[32],
                                     std::string& out, const osn_async_data_fetch* fetch, int64_t* time)
{
    DkvsStoreCore::ValueSecret value_secret;
    // The copy's length is that of the destination, so the caller's buffer must hold at least that
    // many bytes.
    std::memcpy(value_secret.Bytes, secret, sizeof(value_secret.Bytes));
    long long stamp = 0;
    const bool loaded = _store.LoadPublic(int(slot), OwnerOf(key), value_secret, out, &stamp, fetch);
    // The caller's time is written only after a successful load and otherwise keeps its old value;
    // null means the time is not wanted.
    if(loaded && time)
        *time = int64_t(stamp);
    return loaded;
}

bool NodeReplicatedStore::LoadShadowed(uint32_t slot, const jxq::PublicKey& key, const uint8_t shadow[32],
                                       std::string& out, int64_t* time)
{
    PrivateShadow private_shadow;
    std::memcpy(private_shadow.bytes, shadow, sizeof(private_shadow.bytes));
    long long stamp = 0;
    // Reads a private record with the owner's public key and a shadow in place of the private key.
    // It passes no fetch, so unlike the other two loads the caller cannot supply one.
    const bool loaded = _store.LoadPrivate(int(slot), OwnerOf(key), private_shadow, out, &stamp, nullptr);
    if(loaded && time)
        *time = int64_t(stamp);
    return loaded;
}

void NodeReplicatedStore::Preload(uint32_t slot, const jxq::PublicKey& key)
{
    _store.Preload(int(slot), OwnerOf(key));
}

bool NodeReplicatedStore::HasValue(uint32_t slot, const jxq::PublicKey& key) const
{
    return _store.HasValue(int(slot), OwnerOf(key));
}

bool NodeReplicatedStore::IsValueMissing(uint32_t slot, const jxq::PublicKey& key) const
{
    return _store.IsValueMissing(int(slot), OwnerOf(key));
}

bool NodeReplicatedStore::LoadPrivate(uint32_t slot, const jxq::ED_PrivateKey& key, std::string& out,
                                      const osn_async_data_fetch* fetch)
{
    return _store.LoadPrivate(int(slot), key, out, nullptr, fetch);
}

void NodeReplicatedStore::SavePrivate(uint32_t slot, const jxq::ED_PrivateKey& key, int64_t time,
                                      const void* data, uint32_t size, uint32_t ttl_days)
{
    _store.SavePrivate(int(slot), key, time, data, size, nullptr, ttl_days);
}

void NodeReplicatedStore::SavePublic(uint32_t slot, const jxq::ED_PrivateKey& key, int64_t time,
                                     const void* data, uint32_t size, const uint8_t secret[32],
                                     uint32_t ttl_days)
{
    DkvsStoreCore::ValueSecret value_secret;
    std::memcpy(value_secret.Bytes, secret, sizeof(value_secret.Bytes));
    _store.SavePublic(int(slot), key, time, data, size, value_secret, ttl_days);
}

void InstallNodeReplicatedStore()
{
    // The lambda captures nothing: each store is built from the core and storage handed to the
    // maker, so nodes share no store through it.
    SetDefaultReplicatedStoreMaker([](jxq::NetworkServiceCore& core, GlobalStorage& global_storage)
                                   { return std::make_unique<NodeReplicatedStore>(core, global_storage); });
}
} // namespace osn
