// NAT detection's UPnP runs against a scripted gateway on the fabric: the states each outcome
// leaves, and the mapping that lives as long as the core reports it.
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace
{
// What the scripted gateway answers, and what was asked of it, shared by every client it makes.
struct Script
{
    bool answers = true;
    std::string external = "1.2.3.4";
    std::string lan = "10.0.0.1";
    std::string external_v6 = "2001:db8::99";
    std::string lan_v6 = "fd00::1";
    bool maps = true;

    std::mutex lock;
    int discovers = 0, mappings = 0, live_clients = 0, mapped_clients = 0;
    int internal_port = 0, external_port = 0;
};

class ScriptedGateway : public jxq::NatGateway
{
public:
    explicit ScriptedGateway(Script& s) : _s(s)
    {
        std::lock_guard<std::mutex> hold(_s.lock);
        _s.live_clients++;
    }
    ~ScriptedGateway() override
    {
        std::lock_guard<std::mutex> hold(_s.lock);
        _s.live_clients--;
        _s.mapped_clients -= _mapped;
    }
    void SetAppName(const rt::String_Ref&) override {}
    bool Discover(bool ipv6) override
    {
        std::lock_guard<std::mutex> hold(_s.lock);
        _s.discovers += !ipv6;
        _lan = _s.answers ? (ipv6 ? _s.lan_v6 : _s.lan) : "";
        _ipv6 = ipv6;
        return _s.answers;
    }
    bool GetExternalIP(rt::String& address) override
    {
        if(_lan.empty())
            return false;
        std::lock_guard<std::mutex> hold(_s.lock);
        address = rt::String_Ref(_ipv6 ? _s.external_v6.c_str() : _s.external.c_str());
        return true;
    }
    rt::String_Ref GetLanAddress() const override { return rt::String_Ref(_lan.c_str()); }
    bool AddPortMapping(int internal_port, int external_port, uint32_t) override
    {
        std::lock_guard<std::mutex> hold(_s.lock);
        _s.mappings++;
        if(!_s.maps)
            return false;
        _s.internal_port = internal_port, _s.external_port = external_port;
        _mapped = 1;
        _s.mapped_clients++;
        return true;
    }

private:
    Script& _s;
    std::string _lan;
    bool _ipv6 = false;
    int _mapped = 0;
};

class ScriptedGateways : public jxq::NatGatewaySource
{
public:
    explicit ScriptedGateways(Script& s) : _s(s) {}
    std::unique_ptr<jxq::NatGateway> MakeGateway() override { return std::make_unique<ScriptedGateway>(_s); }

private:
    Script& _s;
};

class NatMapping : public ::testing::Test
{
protected:
    Script script;
    ScriptedGateways gateways{script};
    std::unique_ptr<fabric::Fabric> world;
    jxq::NetworkServiceCore* core = nullptr;

    void SetUp() override { Fresh(); }
    // A new fabric with one host behind the scripted gateway, whose first refresh of its
    // interfaces will start a detection run.
    void Fresh()
    {
        world = std::make_unique<fabric::Fabric>(13);
        fabric::Host& host = world->AddHost({"10.0.0.1/24", "fd00::1"});
        host.gateways = &gateways;
        core = &world->AddCore(host);
    }
    // Starts the core, whose first address refresh starts a detection run, and steps the clock
    // until the run's threads, which sleep on it, end.
    void StartAndDetect(uint32_t mask)
    {
        ASSERT_TRUE(core->Start("n", 5000, {}, mask));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while(core->GetDetectionThreadCount() && std::chrono::steady_clock::now() < deadline)
        {
            world->Run(100);
            std::this_thread::yield();
        }
        ASSERT_EQ(core->GetDetectionThreadCount(), 0u);
    }
    int Count(int Script::*field)
    {
        std::lock_guard<std::mutex> hold(script.lock);
        return script.*field;
    }
};

TEST_F(NatMapping, AMappedPortMakesTheNodePrivate)
{
    StartAndDetect(jxq::NETSVC_NAT);
    EXPECT_EQ(core->GetPortMappingState(), jxq::PORTMAP_MAPPED);
    EXPECT_EQ(core->GetConnectionState(), jxq::NETWORK_PRIVATE);
    EXPECT_EQ(Count(&Script::internal_port), 5000);
    int external_port = Count(&Script::external_port);
    EXPECT_GE(external_port, 1024);
    jxq::IPv4 external = core->GetExternalAddress();
    EXPECT_EQ(external.IP, inet_addr("1.2.3.4"));
    EXPECT_EQ(external.GetPort(), external_port);
    EXPECT_EQ(core->GetNatLocalAddress(), inet_addr("10.0.0.1"));
}

// The run's client removes its mapping when it goes: the core keeps it until it stops.
TEST_F(NatMapping, TheMappingLivesUntilTheStop)
{
    StartAndDetect(jxq::NETSVC_NAT);
    EXPECT_EQ(Count(&Script::mapped_clients), 1);
    core->StopWorkingThreads();
    EXPECT_EQ(Count(&Script::mapped_clients), 0);
    EXPECT_EQ(Count(&Script::live_clients), 0);
}

TEST_F(NatMapping, FailuresLeaveTheNodeOnAnIntranet)
{
    struct Case
    {
        const char* what;
        bool answers, maps;
        std::string lan;
        int discovers, mappings;
    } cases[] = {
        {"no device answers", false, true, "10.0.0.1", 10, 0},
        {"the gateway sees another address", true, true, "10.0.0.77", 1, 0},
        {"the mapping is refused", true, false, "10.0.0.1", 1, 1},
    };
    for(const Case& c : cases)
    {
        script.answers = c.answers, script.maps = c.maps, script.lan = c.lan;
        script.discovers = script.mappings = 0;
        StartAndDetect(jxq::NETSVC_NAT);
        EXPECT_EQ(core->GetPortMappingState(), jxq::PORTMAP_FAILED) << c.what;
        EXPECT_EQ(core->GetConnectionState(), jxq::NETWORK_INTRANET) << c.what;
        EXPECT_EQ(Count(&Script::discovers), c.discovers) << c.what;
        EXPECT_EQ(Count(&Script::mappings), c.mappings) << c.what;
        EXPECT_EQ(core->GetExternalAddress().Port, 0) << c.what;
        Fresh();
    }
}

TEST_F(NatMapping, WithoutTheFlagNothingIsAsked)
{
    StartAndDetect(0x1); // a network flag without NAT detection
    EXPECT_EQ(Count(&Script::discovers), 0);
    EXPECT_EQ(core->GetPortMappingState(), jxq::PORTMAP_RESOLVING);
    EXPECT_EQ(core->GetConnectionState(), jxq::NETWORK_INTRANET);
}

TEST_F(NatMapping, IPv6LearnsTheExternalAddressWithoutMapping)
{
    StartAndDetect(jxq::NETSVC_NAT);
    jxq::IPv6 external = core->GetUPnPExternalAddressV6();
    uint8_t expected[16];
    inet_pton(AF_INET6, "2001:db8::99", expected);
    EXPECT_EQ(std::memcmp(external.IP, expected, 16), 0);
    EXPECT_EQ(external.GetPort(), core->GetUdpPortV6());
    EXPECT_EQ(Count(&Script::mappings), 1); // the IPv4 run's only
}
// A peer names the endpoint to punch toward: only unicast endpoints get the datagram.
TEST(NatHolePunch, OnlyToUnicastEndpoints)
{
    fabric::Fabric net{12};
    fabric::Host& a = net.AddHost({"10.0.0.1/24"});
    fabric::Host& b = net.AddHost({"10.0.0.2/24"});
    jxq::NetworkServiceCore& core = net.AddCore(a);
    ASSERT_TRUE(core.Start("n", 5000, {}, 0x1));
    fabric::RawSocket raw{*b.Seam().transport};
    ASSERT_TRUE(raw.Open(AF_INET, 6000));
    for(const char* refused : {"10.0.0.255", "255.255.255.255", "224.0.0.1", "127.0.0.1", "0.0.0.0"})
        core.NatHolePunch(fabric::Endpoint(refused, 6000).v4);
    core.NatHolePunch(fabric::Endpoint("10.0.0.2", 0).v4);
    net.Deliver(10);
    EXPECT_TRUE(raw.Received().empty());
    core.NatHolePunch(fabric::Endpoint("10.0.0.2", 6000).v4);
    net.Deliver(10);
    ASSERT_EQ(raw.Received().size(), 1u);
    EXPECT_EQ(raw.Received()[0].bytes.size(), 100u);
}
} // namespace
