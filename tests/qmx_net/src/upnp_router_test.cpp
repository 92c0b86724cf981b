// The UPnP gateway client against Debian's miniupnpd and a fake gateway, each on a LAN of
// network namespaces (gateway_network.h). Needs root; skips, saying why, where it cannot.
#include "qmx_net/src/upnp_router.h"

#include "Nubo/core/os/process.h"
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/gateway/gateway_network.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <thread>

namespace
{
using fakegw::FakeUPnpGateway;
using fakegw::GatewayNetwork;
using jxq::NAT_PROTOCOL_UDP;
using jxq::UPnpRouter;

std::string Text(const rt::String_Ref& s) { return std::string(s.Begin(), s.GetLength()); }

std::string Listing(UPnpRouter& router)
{
    rt::String listing;
    router.PopulateAllPortMapping(listing);
    return Text(listing);
}

class Miniupnpd : public ::testing::Test
{
protected:
    GatewayNetwork net{2};

    void Start(bool firewall_chains)
    {
        if(!net.Ready())
            GTEST_SKIP() << net.Why();
        if(!net.StartMiniupnpd(firewall_chains))
            GTEST_SKIP() << net.Why();
    }
    // A router of client n, found and asked for its gateway's address.
    std::unique_ptr<UPnpRouter> Router(int n)
    {
        return net.Client(n).Run(
            [&]
            {
                auto r = std::make_unique<UPnpRouter>();
                EXPECT_TRUE(r->Discover(false));
                return r;
            });
    }
    template <typename F> auto On(int n, F&& f) { return net.Client(n).Run(std::forward<F>(f)); }
};

TEST_F(Miniupnpd, MapsListsAndRemovesOnItsEnd)
{
    Start(true);
    auto router = Router(0);
    EXPECT_EQ(Text(router->GetLanAddress()), GatewayNetwork::ClientV4(0));
    EXPECT_FALSE(router->GetControlUrl().IsEmpty());
    EXPECT_EQ(Text(router->GetDescription()), "upnpMap-" + std::to_string(os::GetProcessId()));
    On(0,
       [&]
       {
           rt::String external;
           ASSERT_TRUE(router->GetExternalIP(external));
           EXPECT_EQ(Text(external), GatewayNetwork::EXTERNAL_IP);
           ASSERT_TRUE(router->AddPortMapping(5000, 40000, NAT_PROTOCOL_UDP));
           // miniupnpd gives a mapping asked for without a lease limit its longest lease, a week.
           EXPECT_EQ(Listing(*router), "    0: 40000/UDP => 5000 (" + GatewayNetwork::ClientV4(0) +
                                           ") 1 604800 upnpMap-" + std::to_string(os::GetProcessId()) + "\n");
           ASSERT_EQ(router->GetMappings().size(), 1u);
           EXPECT_STREQ(router->GetMappings()[0].Protocol, "UDP");
           EXPECT_TRUE(router->RemovePortMapping(40000, NAT_PROTOCOL_UDP));
           EXPECT_EQ(Listing(*router), "");
           EXPECT_EQ(router->GetMappings().size(), 1u); // the record stays
           ASSERT_TRUE(router->AddPortMapping(5000, 40000, NAT_PROTOCOL_UDP));
           router->SetAppName("quorvel");
       });
    auto other = Router(0);
    EXPECT_EQ(Text(other->GetDescription()), "upnpMap-" + std::to_string(os::GetProcessId()));
    On(0, [&] { router.reset(); }); // removes its two records, the second still mapped
    On(0, [&] { EXPECT_EQ(Listing(*other), ""); });
}

// A core's detection run on client 0 maps its port at the gateway; the mapping stays while the
// core runs and goes with its stop.
TEST_F(Miniupnpd, TheCoreKeepsItsMappingUntilItStops)
{
    Start(true);
    std::unique_ptr<jxq::NetworkServiceCore> core;
    On(0,
       [&]
       {
           core = std::make_unique<jxq::NetworkServiceCore>();
           ASSERT_TRUE(core->Start("n", 5000, {}, jxq::NETSVC_NAT));
       });
    ASSERT_TRUE(core);
    // The run's threads block in the gateway's answers, not on a clock the test could step.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while(core->GetDetectionThreadCount() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(core->GetPortMappingState(), jxq::PORTMAP_MAPPED);
    EXPECT_EQ(core->GetConnectionState(), jxq::NETWORK_PRIVATE);
    jxq::IPv4 external = core->GetExternalAddress();
    EXPECT_EQ(external.IP, inet_addr(GatewayNetwork::EXTERNAL_IP));
    // A router of client 1 reads the gateway's table (Router runs on that client's thread itself).
    auto listing = [&]
    {
        auto reader = Router(1);
        return On(1,
                  [&]
                  {
                      std::string text = Listing(*reader);
                      reader.reset();
                      return text;
                  });
    };
    std::string mapped = listing();
    EXPECT_NE(mapped.find(std::to_string(external.GetPort()) + "/UDP => 5000 (" +
                          GatewayNetwork::ClientV4(0) + ")"),
              std::string::npos)
        << mapped;
    On(0, [&] { core->StopWorkingThreads(); });
    EXPECT_EQ(listing(), "");
    On(0, [&] { core.reset(); });
}

TEST_F(Miniupnpd, TheApplicationNameCountsFromTheNextSearch)
{
    Start(true);
    On(0,
       [&]
       {
           UPnpRouter router;
           router.SetAppName("quorvel");
           ASSERT_TRUE(router.Discover(false));
           EXPECT_EQ(Text(router.GetDescription()), "quorvel-" + std::to_string(os::GetProcessId()));
       });
}

TEST_F(Miniupnpd, WithoutFirewallChainsAMappingIsRefused)
{
    Start(false);
    auto router = Router(0);
    On(0,
       [&]
       {
           rt::String external;
           EXPECT_TRUE(router->GetExternalIP(external));
           EXPECT_FALSE(router->AddPortMapping(5000, 40000, NAT_PROTOCOL_UDP));
           EXPECT_TRUE(router->GetMappings().empty());
       });
}

TEST_F(Miniupnpd, AnotherClientsMappingIsNotOurs)
{
    Start(true);
    auto first = Router(1);
    On(1, [&] { ASSERT_TRUE(first->AddPortMapping(5000, 40000, NAT_PROTOCOL_UDP)); });
    auto second = Router(0);
    On(0,
       [&]
       {
           EXPECT_FALSE(second->AddPortMapping(5000, 40000, NAT_PROTOCOL_UDP)); // 718, and not ours
           EXPECT_TRUE(second->GetMappings().empty());
       });
    On(0, [&] { second.reset(); });
    On(1, [&] { EXPECT_NE(Listing(*first).find(GatewayNetwork::ClientV4(1)), std::string::npos); });
    On(1, [&] { first.reset(); });
}

TEST_F(Miniupnpd, NoAnswerAtAll)
{
    if(!net.Ready())
        GTEST_SKIP() << net.Why();
    On(0,
       [&]
       {
           UPnpRouter router;
           EXPECT_FALSE(router.Discover(false));
           rt::String external, listing;
           EXPECT_FALSE(router.GetExternalIP(external));
           EXPECT_FALSE(router.AddPortMapping(5000, 40000, NAT_PROTOCOL_UDP));
           EXPECT_FALSE(router.RemovePortMapping(40000, NAT_PROTOCOL_UDP));
       });
}

class FakeGateway : public ::testing::Test
{
protected:
    GatewayNetwork net{1};

    std::unique_ptr<FakeUPnpGateway> Start(bool ipv6)
    {
        if(!net.Ready())
            return nullptr;
        return net.StartFake(ipv6);
    }
};

// miniupnpd updates a client's own mapping instead of answering 718; other gateways answer 718.
TEST_F(FakeGateway, Error718ForOurOwnMappingIsOurs)
{
    auto gateway = Start(false);
    if(!gateway)
        GTEST_SKIP() << (net.Ready() ? "the fake gateway cannot open its sockets" : net.Why());
    gateway->add_port_mapping_error = 718;
    net.Client(0).Run(
        [&]
        {
            UPnpRouter router;
            ASSERT_TRUE(router.Discover(false));
            EXPECT_TRUE(router.AddPortMapping(5000, 40000, NAT_PROTOCOL_UDP));
            EXPECT_EQ(router.GetMappings().size(), 1u);
            EXPECT_FALSE(router.AddPortMapping(5001, 40000, NAT_PROTOCOL_UDP)); // ours, another port
        });
    auto deleted = gateway->Actions("DeletePortMapping");
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].args["NewExternalPort"], "40000");
    EXPECT_EQ(deleted[0].args["NewProtocol"], "UDP");
}

TEST_F(FakeGateway, OnlyOtherDevicesAnswer)
{
    auto gateway = Start(false);
    if(!gateway)
        GTEST_SKIP() << (net.Ready() ? "the fake gateway cannot open its sockets" : net.Why());
    gateway->SetSearchTarget("urn:schemas-upnp-org:device:MediaServer:1");
    net.Client(0).Run(
        [&]
        {
            UPnpRouter router;
            EXPECT_TRUE(router.Discover(false)); // someone answered
            rt::String external;
            EXPECT_FALSE(router.GetExternalIP(external)); // but no gateway was taken
            EXPECT_TRUE(router.GetLanAddress().IsEmpty());
        });
}

TEST_F(FakeGateway, IPv6SearchAndPinhole)
{
    auto gateway = Start(true);
    if(!gateway)
        GTEST_SKIP() << (net.Ready() ? "the fake gateway cannot open its sockets" : net.Why());
    net.Client(0).Run(
        [&]
        {
            UPnpRouter router;
            ASSERT_TRUE(router.Discover(true));
            EXPECT_EQ(Text(router.GetLanAddress()), GatewayNetwork::ClientV6(0));
            jxq::NetworkAddress ours = fabric::Endpoint(GatewayNetwork::ClientV6(0), 5001);
            EXPECT_TRUE(jxq::UPnPIPv6FirewallControl::AddPinhole(ours.v6));
        });
    auto pinholes = gateway->Actions("AddPinhole");
    ASSERT_EQ(pinholes.size(), 1u);
    EXPECT_EQ(pinholes[0].args["InternalClient"], GatewayNetwork::ClientV6(0));
    EXPECT_EQ(pinholes[0].args["InternalPort"], "5001");
    EXPECT_EQ(pinholes[0].args["Protocol"], "17");
    EXPECT_EQ(pinholes[0].args["LeaseTime"], "86400");
    EXPECT_EQ(pinholes[0].args["RemotePort"], "0");
    EXPECT_EQ(gateway->Actions("GetFirewallStatus").size(), 1u);
}

TEST_F(FakeGateway, NoPinholeWithoutAnIPv6Gateway)
{
    if(!net.Ready())
        GTEST_SKIP() << net.Why();
    net.Client(0).Run(
        [&]
        {
            jxq::NetworkAddress ours = fabric::Endpoint(GatewayNetwork::ClientV6(0), 5001);
            EXPECT_FALSE(jxq::UPnPIPv6FirewallControl::AddPinhole(ours.v6));
        });
}
} // namespace
