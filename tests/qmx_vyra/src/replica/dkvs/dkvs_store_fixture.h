#pragma once
// Replicated stores for tests: each in a folder of its own, with its own global store, on a core
// of the datagram fabric, whose stepped seam makes the store run no thread: Start reads the
// database at once, and Round runs one 100 ms round of the load thread. Free of the test
// framework, for benchmarks too: a failure shows as a false Start.
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/global_storage.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_store_core.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_test_keys.h"
#include "tests/support/temp_folder.h"

#include <memory>
#include <string>

namespace dkvs_test
{
class TestHost : public osn::DkvsStoreHost
{
public:
    jxq::NetworkServiceCore* core = nullptr;
    osn::GlobalStorage* storage = nullptr;
    jxq::NetworkServiceCore* GetNetworkCore() const override { return core; }
    osn::GlobalStorage* GetGlobalStorage() const override { return storage; }
};

struct StoreNode
{
    testing_support::TempFolder folder;
    osn::GlobalStorage storage;
    TestHost host;
    std::unique_ptr<osn::DkvsStoreCore> store;
    uint32_t swarm_id = 1;
    bool storage_open = false;

    explicit StoreNode(jxq::NetworkServiceCore& core)
    {
        storage_open = storage.Init(rt::String_Ref(folder.path));
        host.core = &core;
        host.storage = &storage;
    }
    ~StoreNode() { store.reset(); }
    // Init and the database load; false when the store did not become ready.
    bool Start(uint32_t swarm = 1, bool suspended = false)
    {
        swarm_id = swarm;
        if(!storage_open)
            return false;
        store = std::make_unique<osn::DkvsStoreCore>(host);
        if(!store->Init(swarm, suspended))
            return false;
        store->_LoadDatabase();
        return store->IsReady();
    }
    bool Restart()
    {
        store.reset();
        return Start(swarm_id);
    }
    // Work slices until no task is left (at most `slices`).
    void Work(uint32_t slices = 20)
    {
        for(uint32_t i = 0; i < slices && store->GetPendingWorkCount(); i++)
            store->_WorkSlice();
    }
    osn::DkvsStoreCore& operator*() { return *store; }
    osn::DkvsStoreCore* operator->() { return store.get(); }
};

inline osn::DkvsStoreCore::ValueSecret Secret(uint8_t n)
{
    osn::DkvsStoreCore::ValueSecret s;
    std::memset(s.Bytes, n, sizeof(s.Bytes));
    return s;
}

// The completions of a load with a fetch record.
struct Fetched
{
    std::vector<std::string> got; // "<none>" for no data
    osn_async_data_fetch Fetch(uint32_t wait_ms) { return {&Fetched::Record, this, wait_ms}; }
    static void Record(void* cookie, osn_cdata* data)
    {
        static_cast<Fetched*>(cookie)->got.push_back(
            data ? std::string(reinterpret_cast<const char*>(data->data), data->length) : "<none>");
    }
};
} // namespace dkvs_test
