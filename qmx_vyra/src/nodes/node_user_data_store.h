#pragma once
// osn::NodeUserDataStore: the node's replicated store as the signed-in user's data sync sees it
// (user_data_sync.h): the user's values are followed for the node's listener, kept alive and let
// go, and their expiries read from the store's local records. A node without a store follows
// nothing and knows no expiry.
//
// Threads: as osn::ReplicatedStore says.
// On failure: GetExpiry answers false when the store holds no version of the value.
#include "qmx_vyra/src/nodes/replicated_store.h"
#include "qmx_vyra/src/nodes/user_data_sync.h"

namespace osn
{
class NodeUserDataStore final : public UserDataStore
{
public:
    // The store may be null; it outlives this object.
    NodeUserDataStore(ReplicatedStore* store, ReplicatedStoreListener& listener)
        : _store(store), _listener(listener)
    {
    }

    void Track(uint8_t slot, const jxq::PublicKey& key) override
    {
        if(_store)
            _store->Track(slot, key, _listener);
    }
    void Untrack(uint8_t slot, const jxq::PublicKey& key) override
    {
        if(_store)
            _store->Untrack(slot, key);
    }
    void MaintainKeyAlive(uint8_t slot, const jxq::PublicKey& key, uint32_t renew_below_days,
                          uint32_t target_days) override
    {
        if(_store)
            _store->MaintainKeyAlive(slot, key, renew_below_days, target_days);
    }
    void UnmaintainKeyAlive(uint8_t slot, const jxq::PublicKey& key) override
    {
        if(_store)
            _store->UnmaintainKeyAlive(slot, key);
    }
    bool GetExpiry(uint8_t slot, const jxq::PublicKey& key, int64_t& expiry) const override
    {
        return _store && _store->GetExpiry(slot, key, expiry);
    }

private:
    ReplicatedStore* _store;
    ReplicatedStoreListener& _listener;
};
} // namespace osn
