// Two programs on the LAN of tests/qmx_net/gateway/, each started inside its client namespace
// without "node", so LAN discovery and NAT detection run (nothing routes beyond the bridge). They
// find each other by LAN discovery, hold a probe tunnel, and stop cleanly. Needs root; skips,
// saying why, where it cannot.
#include "tests/qmx_net/gateway/gateway_network.h"
#include "tests/src/launcher/node_process.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace
{
using fakegw::GatewayNetwork;
using launcher_test::NodeProcess;

constexpr int PORT = 5000;
// A stop may wait for a UPnP search that is under way (about a second for each of its targets).
constexpr auto STOP_WAIT = std::chrono::seconds(30);

TEST(NodeNamespaces, TwoNodesFindEachOtherOnTheLanOpenAProbeTunnelAndStop)
{
    GatewayNetwork net(2);
    if(!net.Ready())
        GTEST_SKIP() << net.Why();
    testing_support::TempFolder temp;
    std::unique_ptr<NodeProcess> nodes[2];
    for(int n = 0; n < 2; n++)
        net.Client(n).Run(
            [&]
            {
                nodes[n] = std::make_unique<NodeProcess>(std::vector<std::string>{
                    "-box:" + temp / std::to_string(n), "-port:" + std::to_string(PORT), "-con"});
            });
    for(auto& node : nodes)
    {
        ASSERT_TRUE(node->Started());
        ASSERT_TRUE(launcher_test::WaitUntilUp(*node)) << node->Output();
        ASSERT_TRUE(node->Type("net.report -repeat"));
    }
    for(auto& node : nodes)
    {
        EXPECT_TRUE(node->WaitForLine("LSM:1 ")) << node->Output();
        ASSERT_TRUE(node->Type("")); // ends the repetition
    }

    const std::string b = GatewayNetwork::ClientV4(1) + ":" + std::to_string(PORT);
    ASSERT_TRUE(nodes[0]->Type("probe.open " + b));
    EXPECT_TRUE(nodes[0]->WaitForLine("Probe tunnel 0 opened to " + b)) << nodes[0]->Output();
    for(auto& node : nodes)
    {
        EXPECT_TRUE(node->WaitForLine("[APP]: Probe tunnel 0 connected")) << node->Output();
        size_t at = 0;
        ASSERT_TRUE(node->Type("mlt.stat"));
        ASSERT_TRUE(node->WaitForLine("1 tunnels:", 0, &at));
        // Other threads' lines (a store's load) may come between the count and the tunnel's line.
        const std::optional<std::string> tunnel = node->WaitForLine("0 <---> ", at);
        ASSERT_TRUE(tunnel) << node->Output();
        EXPECT_NE(tunnel->find("(Connected)"), std::string::npos) << node->Output();
    }

    for(auto& node : nodes)
        ASSERT_TRUE(node->Signal(SIGTERM));
    for(auto& node : nodes)
    {
        EXPECT_EQ(node->WaitForExit(STOP_WAIT), 0) << node->Output();
        EXPECT_EQ(node->Lines().back(), launcher_test::STOPPED) << node->Output();
    }
}
} // namespace
