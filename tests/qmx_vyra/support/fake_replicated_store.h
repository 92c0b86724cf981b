/*
 * Stands in for the replicated store by routing the overrides of one class into a Script object
 * that the test owns. Control calls become lines in the script's list, while saves and loads go to
 * its maps, so a test can look at both afterwards or fill the maps beforehand. The store itself
 * holds just a reference, so stores made over one script share records, and these outlast any
 * single store. The maker at the end installs a factory for such stores, and has to exist before
 * the node that should get one is created.
 */
#pragma once
// A replicated store for the node's tests: it records every call but loads and saves in order as
// one line of text ("init 3 suspended", "keep 100 <first key byte>", "track 101 ...", "untrack",
// "unkeep", "suspend 0", "cancel loads", "preload 1 ...", "term") and answers Init as told. Its
// listener is kept, so a test can play a record's change. Saved records are kept by (slot, owner),
// and read back by the loads whatever their secret; records read with a shadow and the expiries
// are the test's to set.
#include "qmx_vyra/src/nodes/replicated_store.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vyra_testing
{
class FakeReplicatedStore final : public osn::ReplicatedStore
{
public:
    struct Script
    {
        // Held around the call list and the maps in the methods below. It is not recursive, so a
        // method that holds it must not call Add.
        std::mutex lock;
        std::vector<std::string> calls;
        bool init_answer = true;
        bool suspended = false;
        // Set by the latest Track, whatever its slot or key; Untrack leaves it in place.
        osn::ReplicatedStoreListener* listener = nullptr;
        using Record = std::pair<uint32_t, std::string>; // slot, owner key bytes
        std::map<Record, std::string> records;
        std::map<Record, std::string> shadowed; // read only by LoadShadowed
        std::map<Record, int64_t> expiries;
        osn::DkvsWorkload workload;

        static Record Of(uint32_t slot, const jxq::PublicKey& key)
        {
            // The explicit length keeps zero bytes inside the key. The call lines show the first
            // key byte alone, so two keys may look alike there and still be separate records here.
            return {slot, std::string(reinterpret_cast<const char*>(key.Bytes), 32)};
        }

        std::vector<std::string> Calls()
        {
            // The list is copied under the lock, so the caller can walk the result while other
            // threads go on adding.
            std::lock_guard<std::mutex> hold(lock);
            return calls;
        }
        void Add(std::string call)
        {
            std::lock_guard<std::mutex> hold(lock);
            calls.push_back(std::move(call));
        }
    };

    explicit FakeReplicatedStore(Script& script) : _script(script) {}

    bool Init(uint32_t swarm_slot, bool suspended) override
    {
        // The state is stored even when the scripted answer is false.
        _script.suspended = suspended;
        _script.Add("init " + std::to_string(swarm_slot) + (suspended ? " suspended" : ""));
        return _script.init_answer;
    }
    void Term() override { _script.Add("term"); }
    bool IsSuspended() const override { return _script.suspended; }
    void SetSuspended(bool suspended) override
    {
        _script.suspended = suspended;
        _script.Add("suspend " + std::to_string(int(suspended)));
    }
    void MaintainKeyAlive(uint32_t slot, const jxq::PublicKey& key, uint32_t a, uint32_t b) override
    {
        // The key byte is printed as a decimal number: slot 100, first byte 0x1F and the values 2
        // and 3 give "keep 100 31 2 3".
        _script.Add("keep " + std::to_string(slot) + " " + std::to_string(key.Bytes[0]) + " " +
                    std::to_string(a) + " " + std::to_string(b));
    }
    void Track(uint32_t slot, const jxq::PublicKey& key, osn::ReplicatedStoreListener& listener) override
    {
        _script.listener = &listener;
        _script.Add("track " + std::to_string(slot) + " " + std::to_string(key.Bytes[0]));
    }
    void Untrack(uint32_t slot, const jxq::PublicKey& key) override
    {
        _script.Add("untrack " + std::to_string(slot) + " " + std::to_string(key.Bytes[0]));
    }
    void UnmaintainKeyAlive(uint32_t slot, const jxq::PublicKey& key) override
    {
        _script.Add("unkeep " + std::to_string(slot) + " " + std::to_string(key.Bytes[0]));
    }
    // Without an entry for the slot and key it returns false and leaves expiry as it was.
    bool GetExpiry(uint32_t slot, const jxq::PublicKey& key, int64_t& expiry) const override
    {
        std::lock_guard<std::mutex> hold(_script.lock);
        auto it = _script.expiries.find(Script::Of(slot, key));
        if(it == _script.expiries.end())
            return false;
        expiry = it->second;
        return true;
    }
    void CancelPendingLoads() override { _script.Add("cancel loads"); }
    void MulticastSyncTreeRoot() override { _script.Add("multicast root"); }
    void SetBroadcast(bool on) override { _script.Add("broadcast " + std::to_string(int(on))); }
    osn::DkvsWorkload GetWorkload(uint32_t dying_days, uint32_t target_days) const override
    {
        // A const method can still log, because constness does not reach through the reference to
        // the script.
        _script.Add("workload " + std::to_string(dying_days) + " " + std::to_string(target_days));
        return _script.workload;
    }
    bool LoadPublic(uint32_t slot, const jxq::PublicKey& key, const uint8_t*, std::string& out,
                    const osn_async_data_fetch*, int64_t*) override
    {
        return _Load(Script::Of(slot, key), out);
    }
    bool LoadShadowed(uint32_t slot, const jxq::PublicKey& key, const uint8_t*, std::string& out,
                      int64_t*) override
    {
        // Looks in the separate shadowed map, which no save here fills, so a record saved the
        // usual way is not found.
        return _Load(Script::Of(slot, key), out, &Script::shadowed);
    }
    void Preload(uint32_t slot, const jxq::PublicKey& key) override
    {
        _script.Add("preload " + std::to_string(slot) + " " + std::to_string(key.Bytes[0]));
    }
    bool LoadPrivate(uint32_t slot, const jxq::ED_PrivateKey& key, std::string& out,
                     const osn_async_data_fetch*) override
    {
        return _Load(Script::Of(slot, key.GetPublicKey()), out);
    }
    void SavePrivate(uint32_t slot, const jxq::ED_PrivateKey& key, int64_t, const void* data, uint32_t size,
                     uint32_t) override
    {
        std::lock_guard<std::mutex> hold(_script.lock);
        // Filed under the public half of the key, the same key the loads search by. A second save
        // to that slot and owner replaces the first, even with an older time, since time and
        // lifetime are dropped.
        _script.records[Script::Of(slot, key.GetPublicKey())].assign(static_cast<const char*>(data), size);
    }
    void SavePublic(uint32_t slot, const jxq::ED_PrivateKey& key, int64_t time, const void* data,
                    uint32_t size, const uint8_t*, uint32_t ttl_days) override
    {
        // Public and private saves share one map, so for the same slot and owner each overwrites
        // the other.
        SavePrivate(slot, key, time, data, size, ttl_days);
    }

private:
    // Not owned: the script must outlive the store.
    Script& _script;

    // The member pointer picks which map to search, records by default. On a miss, out is left
    // untouched.
    bool _Load(const Script::Record& record, std::string& out,
               std::map<Script::Record, std::string> Script::*from = &Script::records) const
    {
        std::lock_guard<std::mutex> hold(_script.lock);
        auto it = (_script.*from).find(record);
        if(it == (_script.*from).end())
            return false;
        out = it->second;
        return true;
    }
};

// Nodes made while it lives hold a fake store over the script.
struct FakeReplicatedStoreMaker
{
    // Every store the factory makes refers to this one script, so nodes must be gone before the
    // maker is.
    FakeReplicatedStore::Script script;

    FakeReplicatedStoreMaker()
    {
        osn::SetReplicatedStoreMaker([this](jxq::NetworkServiceCore&, osn::GlobalStorage&)
                                     { return std::make_unique<FakeReplicatedStore>(script); });
    }
    // The installed lambda captures this, which would dangle if it stayed installed after the
    // maker's end.
    ~FakeReplicatedStoreMaker() { osn::SetReplicatedStoreMaker(nullptr); }
};
} // namespace vyra_testing
