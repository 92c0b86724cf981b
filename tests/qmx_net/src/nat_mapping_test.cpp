// NAT detection's UPnP runs against a scripted gateway on the fabric: the states each outcome
// leaves, the mapping that lives as long as the core reports it, and the DHT's votes for our
// endpoint, which can make the node public or choose the mapped port.
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/src/dht/dht_fabric.h"
#include "tests/qmx_net/src/dht/dht_responder.h"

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
    fabric::ManualClock* clock = nullptr;
    int64_t mapped_at = -1; // fabric time of the last mapping asked for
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
        if(_s.clock)
            _s.mapped_at = _s.clock->Elapsed();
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
    std::unique_ptr<jxq::NatGateway> MakeGateway(const std::atomic<bool>&) override
    {
        return std::make_unique<ScriptedGateway>(_s);
    }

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

namespace
{
// One core behind the scripted gateway with the DHT on, bootstrapping from four hand-made nodes
// that name `seen` (wire bytes) as our endpoint in every reply, or stay silent when it is empty.
class VotingWorld
{
public:
    Script script;
    ScriptedGateways gateways{script};
    dht_test::DhtFabric f;
    std::vector<std::unique_ptr<dht_test::Responder>> responders;
    jxq::NetworkServiceCore* core = nullptr;
    int64_t started_at = 0;

    VotingWorld(uint64_t seed, const std::string& seen) : f(seed, "nat_votes_" + std::to_string(seed))
    {
        script.clock = &f.net.Clock();
        std::string seeds;
        for(uint32_t i = 0; i < 4; i++)
        {
            auto& r = *responders.emplace_back(std::make_unique<dht_test::Responder>(
                f.net, "10.0.9." + std::to_string(i + 1), dht_test::Id(60 + i)));
            r.ip = seen;
            r.answering = !seen.empty();
            seeds += dht_test::Line(r.at);
        }
        _seeds = f.File("seeds.nodes", seeds);
        fabric::Host& host = f.net.AddHost({"10.0.0.1/24", "fd00::1"});
        host.gateways = &gateways;
        core = &f.net.AddCore(host);
        core->SetCachePath(f.CacheOf(0).c_str());
    }
    ~VotingWorld() { core->Stop(); }

    bool Start(uint32_t mask)
    {
        started_at = f.net.Clock().Elapsed();
        return core->Start("n", 5000, dht_test::Id(1), jxq::NETSVC_DHT | mask, {}, _seeds.c_str());
    }
    // Steps the clock until the run's threads end; false when they still run after 30 s.
    bool Detect()
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while(core->GetDetectionThreadCount() && std::chrono::steady_clock::now() < deadline)
        {
            f.net.Run(100);
            std::this_thread::yield();
        }
        return core->GetDetectionThreadCount() == 0;
    }
    int Count(int Script::*field)
    {
        std::lock_guard<std::mutex> hold(script.lock);
        return script.*field;
    }

private:
    std::string _seeds;
};

std::string Seen(const char* ip, uint16_t port)
{
    std::string wire = dht_test::Wire(fabric::Endpoint(ip, port));
    return port ? wire : wire.substr(0, 4); // an address without a port is 4 bytes
}

constexpr int NOT_ASKED = -1;

// With UPnP on and the gateway found: the votes decide between public and the port to map.
TEST(NatVotes, TheVotedEndpointChoosesPublicOrThePortToMap)
{
    struct Case
    {
        const char* what;
        std::string seen;
        uint32_t port_mapping;
        jxq::NETWORK_CONNECTION_STATE connection;
        int external_port; // NOT_ASKED: no mapping; 0: a random one
        bool waited;       // the mapping came only after the 5 s wait for votes
    } cases[] = {
        {"our own interface is voted", Seen("10.0.0.1", 5000), jxq::PORTMAP_ON, jxq::NETWORK_PUBLIC,
         NOT_ASKED, false},
        {"another address with a port", Seen("1.2.3.4", 7777), jxq::PORTMAP_MAPPED, jxq::NETWORK_PRIVATE,
         7777, false},
        {"another address, port 0", Seen("1.2.3.4", 0), jxq::PORTMAP_MAPPED, jxq::NETWORK_PRIVATE, 0, false},
        {"no votes", "", jxq::PORTMAP_MAPPED, jxq::NETWORK_PRIVATE, 0, true},
    };
    uint64_t seed = 40;
    for(const Case& c : cases)
    {
        VotingWorld w(seed++, c.seen);
        ASSERT_TRUE(w.Start(jxq::NETSVC_NAT)) << c.what;
        ASSERT_TRUE(w.Detect()) << c.what;
        EXPECT_EQ(w.core->GetPortMappingState(), c.port_mapping) << c.what;
        EXPECT_EQ(w.core->GetConnectionState(), c.connection) << c.what;
        EXPECT_EQ(w.Count(&Script::discovers), 1) << c.what;
        if(c.external_port == NOT_ASKED)
        {
            EXPECT_EQ(w.Count(&Script::mappings), 0) << c.what;
            continue;
        }
        ASSERT_EQ(w.Count(&Script::mappings), 1) << c.what;
        const int port = w.Count(&Script::external_port);
        if(c.external_port)
            EXPECT_EQ(port, c.external_port) << c.what;
        else
            EXPECT_GE(port, 1024) << c.what;
        EXPECT_EQ(w.core->GetUPnPExternalAddress().GetPort(), port) << c.what;
        if(c.waited) // the run's thread may lag behind the clock, so only the lower bound holds
        {
            EXPECT_GE(w.script.mapped_at - w.started_at, 5000) << c.what;
        }
    }
}

// Without a mapping the votes still make the node public, unless the gateway saw another address.
TEST(NatVotes, WithoutAMappingTheVotesCanMakeTheNodePublic)
{
    struct Case
    {
        const char* what;
        uint32_t mask;
        bool gateway_answers;
        std::string gateway_lan, seen;
        uint32_t port_mapping;
        jxq::NETWORK_CONNECTION_STATE connection;
        int discovers;
    } cases[] = {
        {"UPnP off, our interface voted", 0, true, "10.0.0.1", Seen("10.0.0.1", 5000), jxq::PORTMAP_ON,
         jxq::NETWORK_PUBLIC, 0},
        {"UPnP finds no gateway, our interface voted", jxq::NETSVC_NAT, false, "10.0.0.1",
         Seen("10.0.0.1", 5000), jxq::PORTMAP_ON, jxq::NETWORK_PUBLIC, 10},
        {"UPnP off, another address voted", 0, true, "10.0.0.1", Seen("1.2.3.4", 7777),
         jxq::PORTMAP_RESOLVING, jxq::NETWORK_INTRANET, 0},
        {"the gateway sees another address", jxq::NETSVC_NAT, true, "10.0.0.77", Seen("10.0.0.1", 5000),
         jxq::PORTMAP_FAILED, jxq::NETWORK_INTRANET, 1},
    };
    uint64_t seed = 50;
    for(const Case& c : cases)
    {
        VotingWorld w(seed++, c.seen);
        w.script.answers = c.gateway_answers, w.script.lan = c.gateway_lan;
        ASSERT_TRUE(w.Start(c.mask)) << c.what;
        ASSERT_TRUE(w.Detect()) << c.what;
        w.f.net.Run(3000); // votes that come after the run change nothing
        ASSERT_TRUE(w.core->GetDHT()->IsPublicAddressAvailable()) << c.what;
        EXPECT_EQ(w.core->GetPortMappingState(), c.port_mapping) << c.what;
        EXPECT_EQ(w.core->GetConnectionState(), c.connection) << c.what;
        EXPECT_EQ(w.Count(&Script::discovers), c.discovers) << c.what;
        EXPECT_EQ(w.Count(&Script::mappings), 0) << c.what;
    }
}

// A stop while a run waits for votes (before the mapping, or after a search) ends the run at once,
// with the clock standing still: the wait is not left to a clock only the stopping thread moves.
TEST(NatVotes, AStopEndsAVoteWait)
{
    for(uint32_t mask : {uint32_t(jxq::NETSVC_NAT), 0u})
    {
        VotingWorld w(60 + mask, "");
        ASSERT_TRUE(w.Start(mask));
        // With UPnP the run learns the external address, then waits 5 s for votes; without, it
        // makes 10 passes with a pause of a second. Its thread may lag behind the clock, so the
        // clock moves in small steps until the wait began.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        if(!mask)
            w.f.net.Run(2000);
        while(mask && w.core->GetPortMappingState() != jxq::PORTMAP_MAPPING &&
              std::chrono::steady_clock::now() < deadline)
            w.f.net.Run(10);
        ASSERT_GE(w.core->GetDetectionThreadCount(), 1u) << mask;
        if(mask)
        {
            ASSERT_EQ(w.core->GetPortMappingState(), jxq::PORTMAP_MAPPING);
        }
        const int64_t stopped_at = w.f.net.Clock().Elapsed();
        w.core->StopWorkingThreads();
        EXPECT_EQ(w.core->GetDetectionThreadCount(), 0u) << mask;
        EXPECT_EQ(w.f.net.Clock().Elapsed(), stopped_at) << mask;
        EXPECT_EQ(w.Count(&Script::mappings), 0) << mask;
    }
}
} // namespace
