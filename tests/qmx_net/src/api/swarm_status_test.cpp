// The status and the access points of a node whose DHT swarm has found its peers.
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/api/local_api.h"
#include "qmx_net/src/node_access_points.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "tests/qmx_net/src/dht/dht_swarm_fabric.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t N = 8, SIZE = 4;

// Asks for "core.status" as a local client would, but takes the reply through a sink. The request
// is answered before _OnApiInvoke returns, so the reply can be read at once.
std::string Status(jxq::NetworkServiceCore& core)
{
    std::string reply;
    jxq::LocalApi& api = *core.GetLocalApi();
    api.SetReplySink([&](const rt::String_Ref& r) { reply.assign(r.Begin(), r.GetLength()); });
    jxq::LocalApiResponder responder(&api, {rt::String_Ref(), rt::String_Ref("core.status")});
    api._OnApiInvoke(&responder, rt::String_Ref());
    // The sink refers to the local `reply`, so it must be removed before this function returns.
    api.SetReplySink(nullptr);
    return reply;
}

TEST(CoreApiOverDhtSwarm, PeerCountsAndAccessPointsOfTheJoinedSwarm)
{
    dht_test::SwarmFabric s(43, "CoreApiOverDhtSwarm", N, jxq::NETSVC_API);
    std::vector<uint32_t> ids;
    for(uint32_t i = 0; i < N; i++)
    {
        ids.push_back(s.f.nodes[i].core->_GetSwarmBroadcast()->Join(s.swarm, SIZE, {}));
        // Join returns 0 when it fails; any other value is the number by which the node later
        // finds its swarm.
        ASSERT_NE(ids.back(), 0u);
    }
    // RunUntil gives 0 if the limit passes before every node's join has matured.
    ASSERT_NE(s.RunUntil([&] { return s.AllJoinsMature(ids); }, 120), 0u);

    jxq::NetworkServiceCore& core = *s.f.nodes[0].core;
    const jxq::DhtSwarmPeerList& peers = s.Dht(0).GetSwarmPeers(ids[0]);
    // Copied before the status is asked for. The simulation does not run in between, so both
    // describe the same moment.
    const uint32_t forward = peers.forward_count, backward = peers.backward_count;
    EXPECT_GT(forward + backward, 0u);
    const jxq::tos swarm(s.swarm);
    std::string reply = Status(core);
    // With 3 forward and 2 backward peers this ends in "forward_peers":3,"backward_peers":2}}. As
    // the text starts at "swarms" and closes both objects, it also shows that no other swarm is
    // listed. The key is the address in hex, two characters a byte.
    EXPECT_NE(reply.find(R"("swarms":{")" + std::string(swarm.Begin(), 2 * jxq::DhtAddress::LEN) +
                         R"(":{"default":true,"forward_peers":)" + std::to_string(forward) +
                         R"(,"backward_peers":)" + std::to_string(backward) + "}}"),
              std::string::npos)
        << reply;

    // Public endpoints voted by the DHT and the swarm's bouncers, with no size limit.
    jxq::NodeAccessPoints record;
    ASSERT_TRUE(core.GetNodeAccessPoints(record, std::numeric_limits<uint32_t>::max(), 1));
    // Without public endpoints and bouncers the comparison below would pass on empty lists, so
    // both must be present.
    ASSERT_GT(record.PublicCountV4(), 0u);
    ASSERT_GT(record.BouncerCountV4() + record.BouncerCountV6(), 0u);
    rt::String text;
    record.ToString(text);
    auto pair = [](uint32_t a, uint32_t b) { return std::to_string(a) + "/" + std::to_string(b); };
    std::string expected = "Access Points PUB=" + pair(record.PublicCountV4(), record.PublicCountV6()) +
                           " LOC=" + pair(record.LocalCountV4(), record.LocalCountV6()) +
                           " BNC=" + pair(record.BouncerCountV4(), record.BouncerCountV6()) + "\n" +
                           std::string(text.Begin(), text.GetLength());
    rt::String out;
    // The command builds a record of its own. It has to give the same counts in the heading and
    // then the same text as the record above.
    EXPECT_TRUE(core._OnExecuteCommand(os::CommandLine("net.ap"), out));
    EXPECT_EQ(std::string(out.Begin(), out.GetLength()), expected);
}
} // namespace
