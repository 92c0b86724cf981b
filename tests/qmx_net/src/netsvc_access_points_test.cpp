// The core's access-point record on the fabric: the DHT's voted public endpoints before the
// local ones, every interface address with the port of its family's socket, and nothing of a
// family whose socket is closed.
#include "qmx_net/src/node_access_points.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/src/dht/dht_fabric.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
using jxq::NodeAccessPoints;

std::string Text(const NodeAccessPoints& r)
{
    rt::String text;
    r.ToString(text);
    return std::string(text.Begin(), text.GetLength());
}

NodeAccessPoints RecordOf(const jxq::NetworkServiceCore& core, uint32_t budget, uint32_t swarm = 1)
{
    NodeAccessPoints r;
    std::memset(r.Bytes, 0xAB, sizeof(r.Bytes)); // the core clears what it does not write
    EXPECT_TRUE(core.GetNodeAccessPoints(r, budget, swarm));
    return r;
}

TEST(CoreAccessPoints, TheDhtsVotedEndpointsComeBeforeTheLocalOnes)
{
    dht_test::DhtFabric f{31, "core_access_points"};
    std::string seeds;
    for(int i = 0; i < 5; i++)
        seeds +=
            dht_test::Line(fabric::Endpoint("10.0." + std::to_string(i + 1) + ".1", dht_test::DHT_PORT)) +
            dht_test::Line(fabric::Endpoint("fd00::" + std::to_string(i + 1), dht_test::DHT_PORT + 1));
    const std::string seeds_file = f.File("seeds.nodes", seeds);
    for(int i = 0; i < 5; i++)
        f.Add(dht_test::Id(40 + i), seeds_file);
    const jxq::NetworkServiceCore& core = *f.nodes[0].core;
    const std::string locals = "Local IPs:\n    10.0.1.1:6881\n    [fd00::1]:6882\n";

    // No votes yet: our interfaces only.
    EXPECT_EQ(Text(RecordOf(core, 1000)), "Public IPs:\n" + locals);

    f.net.Run(10000);
    ASSERT_TRUE(core.GetDHT()->IsPublicAddressAvailable());
    ASSERT_TRUE(core.GetDHT()->IsPublicAddressAvailableV6());
    NodeAccessPoints r = RecordOf(core, 1000);
    EXPECT_EQ(Text(r), "Public IPs:\n    10.0.1.1:6881\n    [fd00::1]:6882\n" + locals);
    EXPECT_EQ(r.GetSize(), 3u + 6 + 18 + 6 + 18);
    // A swarm number that names no joined swarm changes nothing.
    EXPECT_EQ(Text(RecordOf(core, 1000, 0)), Text(r));
    EXPECT_EQ(Text(RecordOf(core, 1000, 7)), Text(r));

    // 20 bytes hold the header, the public and the local IPv4 endpoints (keys 0 and 10); the
    // public IPv6 endpoint (key 3100) would pass the budget.
    EXPECT_EQ(Text(RecordOf(core, 20)), "Public IPs:\n    10.0.1.1:6881\nLocal IPs:\n    10.0.1.1:6881\n");
    // Budgets 4 to 8 give an empty record; 3 gives false and an all-zero one.
    EXPECT_EQ(RecordOf(core, 8).GetSize(), 3u);
    NodeAccessPoints refused;
    EXPECT_FALSE(core.GetNodeAccessPoints(refused, 3, 1));
    EXPECT_EQ(std::string(refused.Bytes, refused.Bytes + sizeof(refused.Bytes)),
              std::string(sizeof(refused.Bytes), '\0'));
}

TEST(CoreAccessPoints, EveryInterfaceAddressWithItsSocketsPort)
{
    fabric::Fabric net{32};
    fabric::Host& host =
        net.AddHost({"10.0.0.1/24", "192.168.5.1/24", "fd00::1", "2001:db8::1", "2001:db8::2"});
    jxq::NetworkServiceCore& core = net.AddCore(host);
    ASSERT_TRUE(core.Start("lan", 7000, dht_test::Id(1), jxq::NETSVC_LSM));
    net.Run(500);

    NodeAccessPoints r = RecordOf(core, 1000);
    EXPECT_EQ(r.PublicCountV4() + r.PublicCountV6() + r.BouncerCountV4() + r.BouncerCountV6(), 0u);
    ASSERT_EQ(r.LocalCountV4(), 2u);
    ASSERT_EQ(r.LocalCountV6(), 3u);
    const std::string text = Text(r);
    for(const char* line : {"    10.0.0.1:7000\n", "    192.168.5.1:7000\n", "    [fd00::1]:7001\n",
                            "    [2001:db8::1]:7001\n", "    [2001:db8::2]:7001\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    core.Stop();
}

TEST(CoreAccessPoints, AClosedSocketGivesNoEntriesOfItsFamily)
{
    fabric::Fabric net{33};
    fabric::Host& host = net.AddHost({"10.0.0.1/24", "fd00::1"});
    host.ipv6 = false; // the IPv6 socket cannot bind
    jxq::NetworkServiceCore& core = net.AddCore(host);
    ASSERT_TRUE(core.Start("v4", 7000, dht_test::Id(1), jxq::NETSVC_LSM));
    net.Run(500);
    ASSERT_EQ(core.GetUdpPortV6(), 0u);
    EXPECT_EQ(Text(RecordOf(core, 1000)), "Public IPs:\nLocal IPs:\n    10.0.0.1:7000\n");
    core.Stop();
}
} // namespace
