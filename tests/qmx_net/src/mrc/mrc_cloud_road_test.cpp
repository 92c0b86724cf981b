// Relay messages through the cloud: a swarm takes a fetched message only when it passes the
// checks a push gets, and a node that was away from the swarm fetches what another posted and
// delivers it with source 5.
#include "qmx_net/src/mrc/mrc_cloud_client.h"
#include "qmx_net/src/mrc/mrc_cloud_relay_host.h"
#include "qmx_net/src/mrc/mrc_swarm.h"

#include "Nubo/core/os/codec/encoding.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "simple/json.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/src/mrc/cloud_service_fake.h"
#include "tests/qmx_net/src/mrc/relay_core_nodes.h"
#include "tests/qmx_net/src/mrc/relay_messages.h"
#include "tests/qmx_net/src/mrc/relay_swarm_nodes.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace jxq;
using mrc_test::MakeMessage;

constexpr uint16_t PORT = 5000;
// In milliseconds, like the message times it is subtracted from.
constexpr int64_t DAY = 86400000;

// Two nodes of one relay swarm on subnets that do not see each other: what one sends, the other
// does not receive.
struct ApartNodes
{
    fabric::Fabric net{43};
    fabric::Host& ha = net.AddHost({"10.0.0.1/24"});
    fabric::Host& hb = net.AddHost({"10.0.1.1/24"});
    NetworkServiceCore& ca = net.AddCore(ha);
    NetworkServiceCore& cb = net.AddCore(hb);
    // One factory serves both nodes, so the destructor resets the nodes first and releases the
    // factory after them.
    itfc::StorageFactory* factory = AllocateMemoryStorageFactory();
    const DhtAddress address = {{0x5A, 7, 7, 7}};
    std::unique_ptr<mrc_test::SwarmNode> a, b;

    ApartNodes()
    {
        // EXPECT and not ASSERT, since a fatal assertion returns from its function and GoogleTest
        // does not allow that in a constructor.
        EXPECT_TRUE(ca.Start("n", PORT, {}, NETSVC_LSM));
        EXPECT_TRUE(cb.Start("n", PORT, {}, NETSVC_LSM));
        net.Run(3000);
        a = Join(ca), b = Join(cb);
    }
    ~ApartNodes()
    {
        a.reset(), b.reset();
        factory->Release();
    }
    std::unique_ptr<mrc_test::SwarmNode> Join(NetworkServiceCore& core)
    {
        auto node = std::make_unique<mrc_test::SwarmNode>(core);
        // Both nodes join under the same address, which makes them members of one swarm even
        // though no traffic passes between their subnets.
        EXPECT_TRUE(node->Start(core._GetSwarmBroadcast()->Join(address, 6, "relay"), factory));
        return node;
    }
};

// The batch the service answers for a posted part: the address from its meta, its bytes in
// Base64.
std::string BatchOf(const mrc_test::FakeMsgChunkService::Part& part)
{
    // The meta stands in the part's name with backslash escapes. Each backslash is dropped and the
    // character after it kept, so {\"swarm\":\"5a\"} becomes {"swarm":"5a"}; the ++i in the
    // condition steps over the backslash, and one at the very end is dropped without reading past
    // the name.
    std::string meta;
    for(size_t i = 0; i < part.name.size(); i++)
        if(part.name[i] != '\\' || ++i < part.name.size())
            meta += part.name[i];
    std::string swarm_hex;
    EXPECT_TRUE(simple::json(meta).get_kv("swarm", swarm_hex)) << meta;
    // The buffer gets its full encoded length first, because the encoder writes straight into it.
    std::string encoded(os::Base64EncodeLength(part.content.size()), '\0');
    os::Base64Encode(encoded.data(), part.content.data(), part.content.size());
    return R"([{"swarm":")" + swarm_hex + R"(","data":[")" + encoded + R"("]}])";
}

TEST(MrcCloudRoad, AFetchedMessageMustPassWhatAPushMust)
{
    ApartNodes n;
    MrcMessageRelaySwarm& swarm = *n.b->swarm;
    // The time limits are measured against the store's own clock, so each case is dated relative
    // to it.
    const int64_t now = swarm.GetStore().GetNow();
    struct Case
    {
        const char* what;
        mrc_test::RelayMessage m;
        int cut = 0; // bytes left out of the length given
    };
    // Each case breaks one rule and keeps the others. The expired one is three days old with a
    // life of two, so it ran out a day ago; the one from the future is 61 seconds ahead; the last
    // is sound but is passed with a length one byte short.
    Case cases[] = {
        {"no proof of work", MakeMessage({.time_ms = now, .serial = 1, .pow = false})},
        {"expired", MakeMessage({.time_ms = now - 3 * DAY, .days = 2, .serial = 2})},
        {"more than a minute ahead", MakeMessage({.time_ms = now + 61000, .serial = 3})},
        {"a length that is no message", MakeMessage({.time_ms = now, .serial = 4}), 1},
    };
    for(Case& c : cases)
    {
        // A refusal has to show in three places: the return value, the store and the receiver. A
        // message that was refused but stored or delivered all the same would still fail here.
        EXPECT_FALSE(swarm._OnRecvFromCloud(c.m.Get(), uint32_t(c.m.bytes.size()) - c.cut,
                                            MrcRecvContext::SOURCE_CLOUD))
            << c.what;
        EXPECT_EQ(swarm.GetStore().Get(c.m.Id(), false), nullptr) << c.what;
        EXPECT_EQ(n.b->DeliveredCount(c.m.Id()), 0u) << c.what;
    }

    // Half a minute ahead is within the tolerance that the 61 seconds above exceed.
    const mrc_test::RelayMessage good = MakeMessage({.time_ms = now + 30000, .serial = 5});
    // The second round finds the message already in the store. The call still answers true and
    // delivers again, so a receiver has to cope with the same message arriving twice from the
    // cloud.
    for(int i = 0; i < 2; i++)
        EXPECT_TRUE(
            swarm._OnRecvFromCloud(good.Get(), uint32_t(good.bytes.size()), MrcRecvContext::SOURCE_CLOUD));
    EXPECT_NE(swarm.GetStore().Get(good.Id(), false), nullptr);
    ASSERT_EQ(n.b->DeliveredCount(good.Id()), 2u) << "delivered again though already stored";
    EXPECT_EQ(n.b->Delivered().back().source, MrcRecvContext::SOURCE_CLOUD);
}

TEST(MrcCloudRoad, ANodeAwayMeanwhileFetchesAPostedMessage)
{
    ApartNodes n;
    mrc_test::FakeMsgChunkService service;
    mrc_test::PassClock clock;
    // Both hosts share one clock and one service, so what A posts can be served to B and a single
    // Pass moves both clients on.
    mrc_test::RecordingHost host_a(clock), host_b(clock);
    host_a.PointAt(service.Port()), host_b.PointAt(service.Port());
    // Stands in for the relay on B's side: it hands over only messages for this node's swarm, and
    // marks them as coming from the cloud so that the receiver sees that source.
    host_b.forward = [&](const DhtAddress& swarm, std::string_view message)
    {
        if(swarm == n.b->swarm->GetAddress())
            n.b->swarm->_OnRecvFromCloud(reinterpret_cast<const MrcMessage*>(message.data()),
                                         uint32_t(message.size()), MrcRecvContext::SOURCE_CLOUD);
    };
    MrcMessageCloudClient cloud_a(clock, host_a), cloud_b(clock, host_b);
    // Only A uploads. B's download stays off until the batch is in place, so it cannot ask for the
    // minute too early.
    cloud_a.upload_switch = true;
    cloud_a.Init(), cloud_b.Init();

    // A sends with local delivery; its relay hands the copy to its cloud client.
    std::vector<uint8_t> e = mrc_test::EnvelopeBytes(3, 0x1, 0, {{0, false, 13, 8}});
    // Stamped with the current network time, as B will check the age of the message when it takes
    // it from the cloud.
    reinterpret_cast<MrcEnvelope*>(e.data())->Time = NetTimestamp::FromMs(n.ca.GetNetworkTime());
    const uint64_t id = n.a->swarm->BroadcastEnvelope(reinterpret_cast<const MrcEnvelope*>(e.data()),
                                                      uint32_t(e.size()), 0, true);
    ASSERT_NE(id, 0u);
    // The node's host only records the copy meant for the cloud. The test carries it to cloud_a by
    // hand, which also shows that one send queues exactly one copy.
    const auto copies = n.a->host.Queued();
    ASSERT_EQ(copies.size(), 1u);
    cloud_a.Enqueue(copies[0].swarm, reinterpret_cast<const uint8_t*>(copies[0].bytes.data()),
                    uint32_t(copies[0].bytes.size()));
    n.net.Run(2000);
    // Without this check the delivery at the end would prove nothing, as the message might have
    // come over the network.
    ASSERT_EQ(n.b->DeliveredCount(id), 0u) << "B is away";

    clock.Pass(4);
    const auto posts = service.Posts();
    ASSERT_EQ(posts.size(), 1u);
    ASSERT_EQ(posts[0].size(), 1u);
    // Integer division cuts the time down to the start of its minute: 125000 ms gives 120000.
    const int64_t minute = clock.WallMs() / 60000 * 60000;
    service.SetBatch(minute, BatchOf(posts[0][0]));

    // One second after that minute has ended, so the batch belongs to a minute that is over when B
    // begins to ask.
    clock.wall = minute + 60000 + 1000;
    cloud_b.download_switch = true;
    clock.Pass(4);
    ASSERT_EQ(n.b->DeliveredCount(id), 1u);
    EXPECT_EQ(n.b->Delivered().back().source, MrcRecvContext::SOURCE_CLOUD);
    EXPECT_NE(n.b->swarm->GetStore().Get(id, false), nullptr);
    cloud_a.Term(), cloud_b.Term();
}
// The same through relay cores: B's relay was not running while A sent; once it runs, it takes
// the message from the cloud and hands it to its receiver with source 5.
TEST(MrcCloudRoad, ARelayThatWasNotRunningFetchesWhatAnotherPosted)
{
    mrc_test::RelayCores r(61, false);
    mrc_test::FakeMsgChunkService service;
    mrc_test::PassClock clock;
    CloudSvcCfg cfg(clock);
    ASSERT_TRUE(cfg.SetConfig(R"({"SvcHost":["127.0.0.1"],"Protocol":"https","SvcPort":)" +
                                  std::to_string(service.Port()) + R"(,"HvPath":"/hv","KvPath":"/kv"})",
                              false));
    // The address is generated anew at each call, from the configuration as it stands then. The
    // lambda holds a reference, so cfg has to outlive both hosts, as the order of declaration
    // ensures.
    auto url = [&cfg] { return cfg.GenRootUrl(); };
    MrcCloudRelayHost host_a(r.Relay(0), url), host_b(r.Relay(1), url);
    MrcMessageCloudClient cloud_a(clock, host_a), cloud_b(clock, host_b);
    // The relays in r outlive the cloud clients, which are declared later. This guard is declared
    // after the clients and so destroyed before them, and it takes their pointers out of the
    // relays even when an ASSERT leaves the test early.
    struct Detach
    {
        mrc_test::RelayCores& r;
        ~Detach() { r.Relay(0).SetCloudBackup(nullptr), r.Relay(1).SetCloudBackup(nullptr); }
    } detach{r};
    cloud_a.upload_switch = true;
    r.Relay(0).SetCloudBackup(&cloud_a);
    // Only A's relay is started here. B's has neither a cloud client nor a receiver yet, so it
    // takes no part in what is sent next.
    ASSERT_TRUE(r.Relay(0).Init(r.swarm_ids[0], r.factories[0], false));

    const std::vector<uint8_t> e = r.SealToB("while you were away");
    const uint64_t id = r.Relay(0).BroadcastEnvelope(reinterpret_cast<const MrcEnvelope*>(e.data()), 0, true);
    ASSERT_NE(id, 0u);
    r.net.Run(2000);
    clock.Pass(2);
    const auto posts = service.Posts();
    ASSERT_EQ(posts.size(), 1u);
    ASSERT_EQ(posts[0].size(), 1u);
    // A fixed whole minute, 1699999980000 ms. The clock is set to 61 seconds after it below, when
    // that minute has been over for one second.
    const int64_t minute = 28'333'333LL * 60000;
    service.SetBatch(minute, BatchOf(posts[0][0]));

    mrc_test::ReceiverRecorder got;
    // The cloud client and the receiver are set before Init, so they are in place from the moment
    // the relay runs.
    r.Relay(1).SetCloudBackup(&cloud_b);
    r.Relay(1).SetDataReceiver(got.Receiver());
    ASSERT_TRUE(r.Relay(1).Init(r.swarm_ids[1], r.factories[1], false));
    clock.wall = minute + 61000;
    cloud_b.download_switch = true;
    clock.Pass(4);
    // Counting by source tells this delivery from one over the network, which would carry another
    // source.
    EXPECT_EQ(got.Count(id, MrcRecvContext::SOURCE_CLOUD), 1u);
    EXPECT_TRUE(r.Relay(1).MessageExists(nullptr, id, false));
    r.Relay(0).Term(), r.Relay(1).Term();
}
} // namespace
