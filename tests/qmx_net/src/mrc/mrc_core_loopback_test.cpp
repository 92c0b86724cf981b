// Two relay cores as the network core makes them, on real UDP sockets on loopback in one DHT
// swarm (a third core seeds the DHT): an envelope one relay broadcasts reaches the other relay's
// receiver from its peer, and its own receiver as its own message; an empty relay catches up with
// the other through fast sync.
#include "qmx_net/src/mrc/mrc.h"

#include "Nubo/core/os/file.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/storage/in_memory_storage_factory.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "tests/qmx_net/src/dht/dht_swarm_fabric.h"
#include "tests/qmx_net/src/dht/loopback_cores.h"
#include "tests/qmx_net/src/mrc/relay_core_nodes.h"
#include "tests/qmx_net/src/mrc/relay_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace
{
using namespace std::chrono_literals;
using jxq::MrcRecvContext;

// Two relay cores on a DHT seeded by a third, joined to one swarm, their relays not yet started.
class RelayCorePair
{
public:
    const jxq::DhtAddress swarm = dht_test::Id(4242);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("relay_loopback_" + std::to_string(::getpid()));
    jxq::itfc::StorageFactory* factory = nullptr;
    std::unique_ptr<dht_test::LoopbackCores> net;
    jxq::NetworkServiceCore* a = nullptr;
    jxq::NetworkServiceCore* b = nullptr;
    uint32_t id_a = 0, id_b = 0;

    RelayCorePair()
    {
        jxq::MainlineDHT::SetBootstrapSettings({}, {});
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        factory = jxq::AllocateMemoryStorageFactory();
        net = std::make_unique<dht_test::LoopbackCores>();
        auto cache = [&](int i) { return (dir / std::to_string(i)).string(); };
        net->Add(dht_test::SpacedId(0, 3), cache(0).c_str());
        const std::string seed = (dir / "seed.nodes").string();
        os::File::SaveText(
            seed.c_str(),
            rt::String_Ref("127.0.0.2:" + std::to_string(net->cores[0]->GetUdpPort()) + "\r\n"));
        a = &net->Add(dht_test::SpacedId(1, 3), cache(1).c_str(), seed.c_str(), jxq::NETSVC_MRC);
        b = &net->Add(dht_test::SpacedId(2, 3), cache(2).c_str(), seed.c_str(), jxq::NETSVC_MRC);
        id_a = a->_GetSwarmBroadcast()->_Join(swarm, nullptr, 6, "relay");
        id_b = b->_GetSwarmBroadcast()->_Join(swarm, nullptr, 6, "relay");
        for(int step = 0; step < 1200 && !Joined(); step++)
            net->Tick();
    }
    ~RelayCorePair()
    {
        // The receive threads end before the relays they call into.
        for(auto& core : net->cores)
            core->StopWorkingThreads();
        net.reset();
        factory->Release();
        std::filesystem::remove_all(dir);
    }
    bool Joined()
    {
        return a->GetDHT()->GetSwarmPeers(id_a).Count() > 0 && b->GetDHT()->GetSwarmPeers(id_b).Count() > 0;
    }
    jxq::MessageRelayCore& A() { return *a->GetMessageRelay(); }
    jxq::MessageRelayCore& B() { return *b->GetMessageRelay(); }
};

TEST(RelayCoreOnLoopback, ABroadcastReachesThePeersReceiverWithSourceZeroAndItsOwnWithThree)
{
    RelayCorePair pair;
    ASSERT_TRUE(pair.Joined());
    ASSERT_NE(pair.a->GetMessageRelay(), nullptr);
    ASSERT_NE(pair.b->GetMessageRelay(), nullptr);
    mrc_test::ReceiverRecorder at_a, at_b;
    ASSERT_TRUE(pair.A().Init(pair.id_a, pair.factory, false));
    ASSERT_TRUE(pair.B().Init(pair.id_b, pair.factory, false));
    pair.A().SetDataReceiver(at_a.Receiver());
    pair.B().SetDataReceiver(at_b.Receiver());
    std::vector<uint8_t> e = mrc_test::EnvelopeBytes(3, 0x1, 0, {{0, false, 3, 8}});
    reinterpret_cast<jxq::MrcEnvelope*>(e.data())->Time = jxq::NetTimestamp::FromMs(pair.a->GetNetworkTime());
    const uint64_t id =
        pair.A().BroadcastEnvelope(reinterpret_cast<const jxq::MrcEnvelope*>(e.data()), 0, true);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(at_a.Count(id, MrcRecvContext::SOURCE_OWN_BROADCAST), 1u);
    EXPECT_TRUE(at_b.WaitFor(id, MrcRecvContext::SOURCE_PEER, 10s));
    EXPECT_TRUE(pair.B().MessageExists(&pair.swarm, id, false));
}

// A holds 300 messages, each a tip (more than a status offers); B starts empty and fast sync
// brings them all over real sockets.
TEST(RelayCoreOnLoopback, AnEmptyRelayCatchesUpThroughFastSync)
{
    RelayCorePair pair;
    ASSERT_TRUE(pair.Joined());
    ASSERT_TRUE(pair.A().Init(pair.id_a, pair.factory, false));
    std::vector<uint64_t> held;
    const int64_t now = pair.a->GetNetworkTime();
    for(int k = 0; k < 300; k++)
    {
        const mrc_test::RelayMessage m =
            mrc_test::MakeMessage({now - 30 * 3600000LL + k * 360000LL, {}, 3, uint64_t(k + 1)});
        ASSERT_NE(
            pair.A().GetMainSwarm().GetStore().Put(m.Id(), m.Get(), jxq::MrcMessageRelayStore::SOURCE_PEER),
            nullptr);
        held.push_back(m.Id());
    }
    ASSERT_TRUE(pair.B().Init(pair.id_b, pair.factory, false));
    auto holds_all = [&]
    {
        return std::all_of(held.begin(), held.end(),
                           [&](uint64_t id) { return pair.B().MessageExists(nullptr, id, false); });
    };
    // Each tick steps the cores' clock by 100 ms; the answers come on the receive threads.
    for(int step = 0; step < 3000 && (!holds_all() || pair.B().GetMainSwarm().IsFastSyncRunning()); step++)
    {
        pair.net->Tick();
        std::this_thread::yield();
    }
    EXPECT_TRUE(holds_all());
    EXPECT_FALSE(pair.B().GetMainSwarm().IsFastSyncRunning());
}
// On the system's seam the relay's main swarm has a thread of its own, which sends: the core's
// StopWorkingThreads ends it before the sockets close.
TEST(RelayCoreOnLoopback, StoppingTheCoresThreadsEndsTheRelaysOwnThread)
{
    jxq::itfc::StorageFactory* factory = jxq::AllocateMemoryStorageFactory();
    {
        jxq::NetworkServiceCore core;
        ASSERT_TRUE(core.Start("lo", 0, {}, jxq::NETSVC_SMB | jxq::NETSVC_MRC));
        jxq::MessageRelayCore& relay = *core.GetMessageRelay();
        ASSERT_TRUE(relay.Init(core._GetSwarmBroadcast()->_Join(dht_test::Id(77), nullptr, 6, "relay"),
                               factory, false));
        EXPECT_TRUE(relay.GetMainSwarm().IsBackgroundRunning());
        core.StopWorkingThreads();
        EXPECT_FALSE(relay.GetMainSwarm().IsBackgroundRunning());
        core.Stop();
    }
    factory->Release();
}
} // namespace
