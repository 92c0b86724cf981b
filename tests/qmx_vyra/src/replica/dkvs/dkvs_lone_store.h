#pragma once
// A ready replicated store on a core of its own on the fabric (started with swarm broadcast and
// masked sending, in a swarm without peers), its global store in a folder of its own that goes
// with it; without the test framework, for fuzz targets and benchmarks.
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "qmx_vyra/src/base/global_storage.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_store_core.h"
#include "tests/qmx_net/fabric/fabric.h"

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace dkvs_test
{
struct LoneStore : osn::DkvsStoreHost
{
    fabric::Fabric net{1};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("dkvs_lone_" + std::to_string(::getpid()));
    osn::GlobalStorage storage;
    std::unique_ptr<osn::DkvsStoreCore> store;

    // False when the store did not become ready.
    bool Start()
    {
        jxq::DhtAddress swarm;
        std::memset(swarm.Bytes, 'd', sizeof(swarm.Bytes));
        if(!core.Start("lone", 5000, {}, jxq::NETSVC_HOB | jxq::NETSVC_SMB) ||
           !storage.Init(rt::String_Ref(folder.string().c_str())))
            return false;
        store = std::make_unique<osn::DkvsStoreCore>(*this);
        if(!store->Init(core._GetSwarmBroadcast()->Join(swarm, 8, "dkvs"), false))
            return false;
        store->_LoadDatabase();
        return store->IsReady();
    }
    ~LoneStore()
    {
        store.reset();
        storage.Term();
        core.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    jxq::NetworkServiceCore* GetNetworkCore() const override { return &core; }
    osn::GlobalStorage* GetGlobalStorage() const override
    {
        return const_cast<osn::GlobalStorage*>(&storage);
    }
    // Work slices until no task is left (at most `slices`).
    void Work(uint32_t slices = 20)
    {
        for(uint32_t i = 0; i < slices && store->GetPendingWorkCount(); i++)
            store->_WorkSlice();
    }
};
} // namespace dkvs_test
