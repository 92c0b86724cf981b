// The core makes the video server with gossip data and the file exchange, and deletes it when it
// stops; the node's later calls start it listening and tick it through the process's manager.
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/video_streaming/evss_manager.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/src/video_streaming/evss_server_fixture.h"

namespace
{
TEST(EvssCore, GossipDataWithSwarmBroadcastMakesTheServerWhichListensOnlyOnceStarted)
{
    fabric::Fabric net{41};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    ASSERT_TRUE(core.Start("a", 5000, {}, jxq::NETSVC_SMB | jxq::NETSVC_GDP));
    jxq::EmbeddedVideoStreamingServer* server = core.GetVideoServer();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->GetCore(), &core);
    EXPECT_EQ(&server->GetClock(), core.GetSeam().clock); // its waits and stamps are the core's
    EXPECT_EQ(server->GetPort(), 0);

    ASSERT_TRUE(server->Init(0));
    uint16_t port = server->GetPort();
    EXPECT_EQ(evss_test::Request(port, "POST", "/episode/set", "{\"key\":\"core\",\"value\":{\"a\":1}}").body,
              "{\"res_code\":0}");
    jxq::EvssManager::GetInstance().OnTick();
    std::string value;
    EXPECT_TRUE(jxq::EvssManager::GetInstance().GetKVCache("core", value, false));
    EXPECT_EQ(value, "{\"a\":1}");

    core.Stop();
    EXPECT_EQ(core.GetVideoServer(), nullptr);
    EXPECT_EQ(evss_test::Request(port, "POST", "/episode/evss_state", "").status, 0); // stopped listening
}

TEST(EvssCore, WithoutGossipDataOrSwarmBroadcastThereIsNoServer)
{
    for(uint32_t mask : {uint32_t(jxq::NETSVC_SMB), uint32_t(jxq::NETSVC_GDP)})
    {
        fabric::Fabric net{42};
        jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
        ASSERT_TRUE(core.Start("a", 5000, {}, mask));
        EXPECT_EQ(core.GetVideoServer(), nullptr) << mask;
        core.Stop();
    }
}
} // namespace
