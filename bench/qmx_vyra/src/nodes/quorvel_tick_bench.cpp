// The node's tick with a signed-in user on a core of the datagram fabric: a plain tick, a
// second's tick and a minute's tick (no update server set, so the minute's check reads its file
// and stops). A tick comes every 100 ms; the node's share should stay under 0.1% of that.
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/nodes/node_settings.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_vyra/src/nodes/local_user_fixture.h"
#include "tests/qmx_vyra/support/fake_replicated_store.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
struct SignedInNode
{
    testing_support::TempFolder temp;
    vyra_testing::FakeReplicatedStoreMaker store;
    fabric::Fabric net{41};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    osn::QuorvelEvents events;
    std::unique_ptr<osn::QuorvelFullNode> node;
    bool ready = false;

    SignedInNode()
    {
        jxq::DhtAddress id;
        id.RandomFromSeed(7);
        if(!core.Start("n", 5000, id, jxq::NETSVC_DHT | jxq::NETSVC_SMB | jxq::NETSVC_GDP | jxq::NETSVC_MRC))
            return;
        node = std::make_unique<osn::QuorvelFullNode>(core, events, temp / "keychain");
        const jxq::MrcRootSecretSeed seed = local_user_testing::SeedOf(9);
        ready = node->Init(osn::settings::DefaultGlobalSwarm(), temp / "data", temp / "cache",
                           temp / "download", 6, osn::MODULE_REPLAY_POSTPONED) &&
                node->GetUserSessions().UserCreate(rt::String_Ref("main"), 0, &seed);
    }
    ~SignedInNode()
    {
        if(node)
            node->Term();
        core.Stop();
    }
};

void Tick(benchmark::State& state, uint32_t first_tick, uint32_t step)
{
    SignedInNode device;
    if(!device.ready)
    {
        state.SkipWithError("the node did not start");
        return;
    }
    uint32_t tick = first_tick;
    for(auto _ : state)
    {
        device.node->_OnTick(tick, 0);
        tick += step;
    }
}

void NodeTick_Plain(benchmark::State& state) { Tick(state, 1, 10); }
void NodeTick_Second(benchmark::State& state) { Tick(state, 10, 10); }
void NodeTick_Minute(benchmark::State& state) { Tick(state, 600, 600); }
} // namespace

BENCHMARK(NodeTick_Plain);
BENCHMARK(NodeTick_Second);
BENCHMARK(NodeTick_Minute);
