// Three relay swarms on cores with the system's seam (real sockets, ticking thread and the main
// swarm's background thread): a push over 127.0.0.1, and a status ping over ::1 whose tips the
// peer requests and gets back.
#include "qmx_net/src/mrc/mrc_swarm.h"

#include "qmx_net/src/storage/in_memory_storage_factory.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/src/mrc/relay_messages.h"
#include "tests/qmx_net/src/mrc/relay_swarm_nodes.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{
using namespace std::chrono_literals;

TEST(RelaySwarmOnLoopback, PushesAndStatusOverBothFamilies)
{
    jxq::itfc::StorageFactory* factory = jxq::AllocateMemoryStorageFactory();
    const jxq::DhtAddress swarm = {{0x10, 0x20}};
    std::vector<std::unique_ptr<jxq::NetworkServiceCore>> cores;
    std::vector<std::unique_ptr<mrc_test::SwarmNode>> nodes;
    for(int i = 0; i < 3; i++)
    {
        cores.push_back(std::make_unique<jxq::NetworkServiceCore>());
        ASSERT_TRUE(cores.back()->Start("lo", 0, {}, jxq::NETSVC_SMB | jxq::NETSVC_HOB));
        nodes.push_back(std::make_unique<mrc_test::SwarmNode>(*cores.back()));
        ASSERT_TRUE(
            nodes.back()->Start(cores.back()->_GetSwarmBroadcast()->Join(swarm, 6, "relay"), factory));
    }
    if(!cores[2]->IsIPv6Open())
        GTEST_SKIP() << "no IPv6 socket on this machine";
    jxq::MrcMessageRelaySwarm& a = *nodes[0]->swarm;
    mrc_test::RelayMessage m = mrc_test::MakeMessage({cores[0]->GetNetworkTime() - 1000, {}, 2, 1});
    EXPECT_FALSE(a.Broadcast(m.Get(), nullptr)); // no swarm peers here: stored at A only
    ASSERT_NE(a.GetStore().Get(m.Id(), false), nullptr);

    const jxq::NetworkAddress b4 = fabric::Endpoint("127.0.0.1", uint16_t(cores[1]->GetUdpPort()));
    ASSERT_TRUE(a._SendPacket(m.Get(), b4, false));
    ASSERT_TRUE(nodes[1]->WaitUntilDelivered(m.Id(), 10s));
    EXPECT_EQ(nodes[1]->Delivered()[0].source, jxq::MrcRecvContext::SOURCE_PEER);

    // C learns A's tip from its ping and asks for it.
    const jxq::NetworkAddress c6 = fabric::Endpoint("::1", uint16_t(cores[2]->GetUdpPortV6()));
    std::vector<uint8_t> status;
    ASSERT_TRUE(a.GetStore().BuildStatus(status));
    ASSERT_TRUE(a._SendStatus(true, status, &c6));
    ASSERT_TRUE(nodes[2]->WaitUntilDelivered(m.Id(), 10s));
    EXPECT_EQ(nodes[2]->DeliveredCount(m.Id()), 1u);

    // The swarms' own threads, which send, end before the sockets close, and the receive threads
    // before the swarms they call into.
    for(auto& node : nodes)
        node->swarm->StopBackground();
    for(auto& core : cores)
        core->StopWorkingThreads();
    nodes.clear();
    for(auto& core : cores)
        core->Stop();
    factory->Release();
}
} // namespace
