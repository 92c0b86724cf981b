// The UPnP gateway client against Debian's miniupnpd and a fake gateway, each on a LAN of
// network namespaces (gateway_network.h). Needs root; skips, saying why, where it cannot.
#include "qmx_net/src/upnp_router.h"
#include "tests/support/string_helpers.h"

#include "Nubo/core/os/process.h"
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/gateway/gateway_network.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace
{
using fakegw::FakeUPnpGateway;
using fakegw::GatewayNetwork;
using jxq::NAT_PROTOCOL_UDP;
using jxq::UPnpRouter;

using testing_support::Text;

std::string Listing(UPnpRouter& router)
{
    rt::String listing;
    router.PopulateAllPortMapping(listing);
    return Text(listing);
}

// The core's gateway clients: real UPnP routers whose IPv4 searches are counted, with a hook that
// runs before each mapping is asked for.
class WatchedGateways : public jxq::NatGatewaySource
{
public:
    std::function<void(int external_port)> before_mapping = [](int) {};
    std::atomic<int> searches_v4{0};

    std::unique_ptr<jxq::NatGateway> MakeGateway(const std::atomic<bool>& stop) override
    {
        return std::make_unique<Watched>(*this, stop);
    }

private:
    class Watched : public jxq::NatGateway
    {
    public:
        Watched(WatchedGateways& source, const std::atomic<bool>& stop)
            : _source(source), _router(stop, _clock)
        {
        }
        void SetAppName(const rt::String_Ref& name) override { _router.SetAppName(name); }
        bool Discover(bool ipv6) override
        {
            _source.searches_v4 += ipv6 ? 0 : 1;
            return _router.Discover(ipv6);
        }
        bool GetExternalIP(rt::String& address) override { return _router.GetExternalIP(address); }
        rt::String_Ref GetLanAddress() const override { return _router.GetLanAddress(); }
        bool AddPortMapping(int internal_port, int external_port, uint32_t protocol) override
        {
            _source.before_mapping(external_port);
            return _router.AddPortMapping(internal_port, external_port, protocol);
        }

    private:
        WatchedGateways& _source;
        jxq::SystemClock _clock;
        UPnpRouter _router;
    };
};

class Miniupnpd : public ::testing::Test
{
protected:
    static constexpr int SEARCHES = 10;
    GatewayNetwork net{2};

    void Start(bool firewall_chains)
    {
        if(!net.Ready())
            GTEST_SKIP() << net.Why();
        if(!net.StartMiniupnpd(firewall_chains))
            GTEST_SKIP() << net.Why();
    }
    // A router of client n that found the gateway. A search takes the answers of its 1000 ms, which
    // a loaded machine can let pass; like the core's runs, the router searches again then.
    std::unique_ptr<UPnpRouter> Router(int n)
    {
        return net.Client(n).Run(
            [&]
            {
                auto r = std::make_unique<UPnpRouter>();
                bool found = false;
                for(int search = 0; search < SEARCHES && !found; search++)
                    found = r->Discover(false);
                EXPECT_TRUE(found);
                return r;
            });
    }
    template <typename F> auto On(int n, F&& f) { return net.Client(n).Run(std::forward<F>(f)); }

    // A core on client 0 over the machine's own parts (made in its namespace), with its gateways
    // watched, started with NAT detection; the test's stop or the destructor ends it there.
    struct CoreOnClient
    {
        std::unique_ptr<jxq::SystemSeam> system;
        WatchedGateways gateways;
        std::unique_ptr<jxq::NetworkServiceCore> core;
    };
    void StartCore(CoreOnClient& c)
    {
        On(0,
           [&]
           {
               c.system = std::make_unique<jxq::SystemSeam>();
               jxq::NetworkSeam seam = c.system->Get();
               seam.gateways = &c.gateways;
               c.core = std::make_unique<jxq::NetworkServiceCore>(seam);
               ASSERT_TRUE(c.core->Start("n", 5000, {}, jxq::NETSVC_NAT));
           });
    }
    void StopCore(CoreOnClient& c)
    {
        On(0, [&] { c.core.reset(); });
    }
    // The run's threads block in the gateway's answers, not on a clock the test could step.
    static void AwaitDetection(const jxq::NetworkServiceCore& core)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while(core.GetDetectionThreadCount() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_EQ(core.GetDetectionThreadCount(), 0u);
    }
    // The gateway's table as a router of client 1 lists it.
    std::string GatewayListing()
    {
        auto reader = Router(1);
        return On(1,
                  [&]
                  {
                      std::string text = Listing(*reader);
                      reader.reset();
                      return text;
                  });
    }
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
    CoreOnClient c;
    StartCore(c);
    ASSERT_TRUE(c.core);
    AwaitDetection(*c.core);
    EXPECT_EQ(c.core->GetPortMappingState(), jxq::PORTMAP_MAPPED);
    EXPECT_EQ(c.core->GetConnectionState(), jxq::NETWORK_PRIVATE);
    jxq::IPv4 external = c.core->GetExternalAddress();
    EXPECT_EQ(external.IP, inet_addr(GatewayNetwork::EXTERNAL_IP));
    std::string mapped = GatewayListing();
    EXPECT_NE(mapped.find(std::to_string(external.GetPort()) + "/UDP => 5000 (" +
                          GatewayNetwork::ClientV4(0) + ")"),
              std::string::npos)
        << mapped;
    On(0, [&] { c.core->StopWorkingThreads(); });
    EXPECT_EQ(GatewayListing(), "");
    StopCore(c);
}

// Client 1 maps the external port the core is about to ask for: the gateway answers 718 with
// another client's mapping, which the core does not take for its own.
TEST_F(Miniupnpd, AnotherClientsMappingLeavesTheCoreOnAnIntranet)
{
    Start(true);
    auto other = Router(1);
    CoreOnClient c;
    c.gateways.before_mapping = [&](int external_port)
    { On(1, [&] { EXPECT_TRUE(other->AddPortMapping(6000, external_port, NAT_PROTOCOL_UDP)); }); };
    StartCore(c);
    ASSERT_TRUE(c.core);
    AwaitDetection(*c.core);
    EXPECT_EQ(c.core->GetPortMappingState(), jxq::PORTMAP_FAILED);
    EXPECT_EQ(c.core->GetConnectionState(), jxq::NETWORK_INTRANET);
    std::string listing = On(1, [&] { return Listing(*other); });
    EXPECT_NE(listing.find("=> 6000 (" + GatewayNetwork::ClientV4(1) + ")"), std::string::npos) << listing;
    EXPECT_EQ(listing.find(GatewayNetwork::ClientV4(0)), std::string::npos) << listing;
    StopCore(c);
    On(1, [&] { other.reset(); });
}

// No gateway on the LAN: ten searches, then state 4 on an intranet. An unanswered search asks
// for four device types, a second each, so the run takes some 50 s of waiting.
TEST_F(Miniupnpd, ACoreWithoutAGatewayGivesUpAfterTenSearches)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "50 s of unanswered searches; the AddressSanitizer leg runs it";
#endif
    if(!net.Ready())
        GTEST_SKIP() << net.Why();
    fabric::EventRecorder events;
    CoreOnClient c;
    StartCore(c);
    ASSERT_TRUE(c.core);
    // The IPv4 run's end posts the move to an intranet; the IPv6 run's searches may still go on,
    // and the stop ends them.
    EXPECT_TRUE(events.WaitUntil([&] { return c.core->GetPortMappingState() == jxq::PORTMAP_FAILED; },
                                 std::chrono::seconds(120)));
    EXPECT_EQ(c.gateways.searches_v4.load(), 10);
    EXPECT_EQ(c.core->GetPortMappingState(), jxq::PORTMAP_FAILED);
    EXPECT_EQ(c.core->GetConnectionState(), jxq::NETWORK_INTRANET);
    EXPECT_EQ(c.core->GetUPnPExternalAddress().IP, 0u);
    StopCore(c);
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

// The port the node asks for is mapped already: by another client, whose mapping the gateway
// answers with 718, or by another program of this host, whose mapping miniupnpd would let the
// node replace, since it lets a client replace its own, and the node's end would then delete.
// The node looks the port up first, and the mapping stays the other's.
TEST_F(Miniupnpd, AnotherClientsMappingIsNotOurs)
{
    Start(true);
    for(int holder : {1, 0})
    {
        auto other = Router(holder);
        On(holder, [&] { ASSERT_TRUE(other->AddPortMapping(6000, 40000, NAT_PROTOCOL_UDP)); });
        auto ours = Router(0);
        On(0,
           [&]
           {
               EXPECT_FALSE(ours->AddPortMapping(5000, 40000, NAT_PROTOCOL_UDP)) << holder;
               EXPECT_TRUE(ours->GetMappings().empty()) << holder;
               ours.reset();
           });
        On(holder,
           [&]
           {
               const std::string listing = Listing(*other);
               EXPECT_NE(listing.find("40000/UDP => 6000 (" + GatewayNetwork::ClientV4(holder) + ")"),
                         std::string::npos)
                   << listing;
               other.reset();
           });
    }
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

// A hostile gateway floods its description or its SOAP answers: each is refused once it passes
// 64 KiB, and the rest is never read.
TEST_F(FakeGateway, AFloodIsRefusedUnread)
{
    using Answering = FakeUPnpGateway::Answering;
    for(bool soap : {false, true})
    {
        auto gateway = Start(false);
        if(!gateway)
            GTEST_SKIP() << (net.Ready() ? "the fake gateway cannot open its sockets" : net.Why());
        (soap ? gateway->soap : gateway->description) = Answering::FLOODING;
        net.Client(0).Run(
            [&]
            {
                UPnpRouter router;
                EXPECT_TRUE(router.Discover(false)); // it answered the search
                EXPECT_EQ(router.GetControlUrl().IsEmpty(), !soap) << soap;
                rt::String external;
                EXPECT_FALSE(router.GetExternalIP(external)) << soap;
            });
        gateway->Stop();
        EXPECT_LT(gateway->HostileBytesSent(), FakeUPnpGateway::FLOOD_BYTES / 4) << soap;
    }
}

// A core whose detection run waits on a gateway that trickles its description stops within 5 s:
// the stop ends the exchange, long before the exchange's own deadline would.
TEST_F(FakeGateway, ACoreStopsWhileItsGatewayTrickles)
{
    constexpr auto STOP_BOUND = std::chrono::seconds(5);
    static_assert(STOP_BOUND < std::chrono::milliseconds(jxq::UpnpHttp::EXCHANGE_MAX_MS));
    auto gateway = Start(false);
    if(!gateway)
        GTEST_SKIP() << (net.Ready() ? "the fake gateway cannot open its sockets" : net.Why());
    gateway->description = FakeUPnpGateway::Answering::TRICKLING;
    std::unique_ptr<jxq::SystemSeam> system;
    std::unique_ptr<jxq::NetworkServiceCore> core;
    net.Client(0).Run(
        [&]
        {
            system = std::make_unique<jxq::SystemSeam>();
            core = std::make_unique<jxq::NetworkServiceCore>(system->Get());
            ASSERT_TRUE(core->Start("n", 5000, {}, jxq::NETSVC_NAT));
        });
    ASSERT_TRUE(core);
    ASSERT_TRUE(gateway->AwaitTrickle(std::chrono::seconds(60)));
    const auto began = std::chrono::steady_clock::now();
    auto stopped = std::async(std::launch::async, [&] { net.Client(0).Run([&] { core->Stop(); }); });
    const bool in_time = stopped.wait_for(STOP_BOUND) == std::future_status::ready;
    if(!in_time)
        gateway->Stop(); // a stop held by the gateway ends with it, so the test ends
    stopped.get();
    EXPECT_TRUE(in_time) << "the stop took "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - began)
                                .count()
                         << " ms";
    net.Client(0).Run(
        [&]
        {
            core.reset();
            system.reset();
        });
}
} // namespace
