// Relay swarms on cores in network namespaces of their own, on one LAN and without a DHT: their
// only peers are the ones LAN discovery finds, which swarm broadcast reaches with the swarm's
// packets wrapped for the swarm. A push goes to every LAN peer, each stores and passes it on once,
// and every node delivers it once. Needs root; skips, saying why, where it cannot.
#include "qmx_net/src/local_swarm.h"
#include "qmx_net/src/mrc/mrc_swarm.h"
#include "qmx_net/src/storage/in_memory_storage_factory.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "tests/qmx_net/fabric/namespace_bridge.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/src/mrc/relay_messages.h"
#include "tests/qmx_net/src/mrc/relay_swarm_nodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace
{
using namespace std::chrono_literals;

constexpr size_t NODES = 3;

TEST(RelaySwarmNamespaces, APushReachesEveryLanPeerOnce)
{
    fabric::NamespaceBridge lan(NODES);
    if(!lan.Why().empty())
        GTEST_SKIP() << lan.Why();
    fabric::EventRecorder events;
    jxq::itfc::StorageFactory* factory = jxq::AllocateMemoryStorageFactory();
    const jxq::DhtAddress swarm = {{0x4c, 0x41, 0x4e}};
    std::unique_ptr<jxq::NetworkServiceCore> cores[NODES];
    std::unique_ptr<mrc_test::SwarmNode> nodes[NODES];
    for(size_t i = 0; i < NODES; i++)
        lan[i].Run(
            [&]
            {
                cores[i] = std::make_unique<jxq::NetworkServiceCore>();
                ASSERT_TRUE(cores[i]->Start("lan" + std::to_string(i), 5000, {},
                                            jxq::NETSVC_LSM | jxq::NETSVC_SMB | jxq::NETSVC_HOB));
                nodes[i] = std::make_unique<mrc_test::SwarmNode>(*cores[i]);
                ASSERT_TRUE(
                    nodes[i]->Start(cores[i]->_GetSwarmBroadcast()->Join(swarm, 6, "relay"), factory));
            });
    auto all_found = [&]
    {
        return std::all_of(std::begin(cores), std::end(cores),
                           [](auto& core)
                           { return core && core->_GetLocalSwarm()->GetPeerCount() == NODES - 1; });
    };
    EXPECT_TRUE(events.WaitUntil(all_found, 20s)) << "LAN discovery";

    if(!HasFatalFailure() && all_found())
    {
        mrc_test::RelayMessage m = mrc_test::MakeMessage({cores[0]->GetNetworkTime() - 1000, {}, 2, 1});
        nodes[0]->swarm->Broadcast(m.Get(), nullptr);
        for(size_t i = 1; i < NODES; i++)
        {
            ASSERT_TRUE(nodes[i]->WaitUntilDelivered(m.Id(), 20s)) << i;
            EXPECT_NE(nodes[i]->swarm->GetStore().Get(m.Id(), false), nullptr) << i;
        }
        // Every node has passed it on by now; a copy still under way would be a duplicate, dropped.
        for(size_t i = 0; i < NODES; i++)
            EXPECT_EQ(nodes[i]->DeliveredCount(m.Id()), 1u) << i;
        EXPECT_EQ(nodes[1]->Delivered()[0].source, jxq::MrcRecvContext::SOURCE_PEER);
    }

    // The swarms' own threads, which send, end before the sockets close, and the receive threads
    // before the swarms they call into; each core goes in its namespace.
    for(auto& node : nodes)
        if(node && node->swarm)
            node->swarm->StopBackground();
    for(auto& core : cores)
        if(core)
            core->StopWorkingThreads();
    for(size_t i = 0; i < NODES; i++)
        lan[i].Run(
            [&]
            {
                nodes[i].reset();
                cores[i].reset();
            });
    factory->Release();
}
} // namespace
