// Tunnels on real sockets between cores in network namespaces the test makes itself: each core
// lives on a thread with a namespace of its own, joined by veth pairs to bridges in a hub
// namespace. A and B share one bridge, or sit on two bridges that only the relaying node C joins.
// Needs root and iproute2; skips, saying why, where it cannot.
#include "qmx_net/src/mlt/mlt.h"
#include "tests/qmx_net/fabric/namespace_thread.h"
#include "tests/qmx_net/mlt/manager_fabric.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace
{
using fabric::Endpoint;
using fabric::NamespaceThread;
using jxq::MLT_TUNNEL_HANDLE;

constexpr auto WAIT = std::chrono::seconds(30);

// Writes down connections, received messages and how sent ones ended, and lets the test wait for
// them. Threads: events come on the cores' threads.
class WaitingEvents : public jxq::MLT_TunnelEventHandler
{
public:
    void OnAttach(MLT_TUNNEL_HANDLE h) override
    {
        _Change([&] { handle = h; });
    }
    void OnDetach(MLT_TUNNEL_HANDLE) override {}
    void OnConnected(MLT_TUNNEL_HANDLE) override
    {
        _Change([&] { connected++; });
    }
    void OnLinkConnected(MLT_TUNNEL_HANDLE, const jxq::NetworkAddress&, const jxq::NetworkAddress*) override
    {
        _Change([&] { links++; });
    }
    void OnMessageReceived(const uint8_t* data, uint32_t length) override
    {
        _Change([&] { received.emplace_back(data, data + length); });
    }
    void OnDisconnected(MLT_TUNNEL_HANDLE, bool by_peer) override
    {
        _Change([&] { closed_by_peer += by_peer; });
    }
    void OnMessageSent(void*, bool ok) override
    {
        _Change([&] { (ok ? delivered : dropped)++; });
    }

    template <typename P> bool WaitUntil(P done)
    {
        std::unique_lock<std::mutex> hold(_lock);
        return _changed.wait_for(hold, WAIT, done);
    }

    MLT_TUNNEL_HANDLE handle;
    uint32_t connected = 0, links = 0, closed_by_peer = 0, delivered = 0, dropped = 0;
    std::vector<std::vector<uint8_t>> received;

private:
    std::mutex _lock;
    std::condition_variable _changed;

    template <typename F> void _Change(F f)
    {
        std::lock_guard<std::mutex> hold(_lock);
        f();
        _changed.notify_all();
    }
};

struct Node
{
    NamespaceThread ns;
    std::unique_ptr<jxq::NetworkServiceCore> core;
};

class MltNamespaces : public ::testing::Test
{
protected:
    WaitingEvents ea, eb; // outlive the cores
    mlt_test::TestApp app{&eb};
    std::vector<std::vector<uint8_t>> bodies; // lent to the tunnels until sent
    NamespaceThread hub;
    Node a, b, c;

    void SetUp() override
    {
        if(geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root";
        if(!hub.Unshared())
            GTEST_SKIP() << "unshare(CLONE_NEWNET) refused: no network namespaces here";
        for(const char* bridge : {"br0", "br1"})
            if(!hub.Sh(std::string("ip link add ") + bridge + " type bridge") ||
               !hub.Sh(std::string("ip link set ") + bridge + " up"))
                GTEST_SKIP() << "iproute2 cannot make a bridge here";
        ASSERT_TRUE(a.ns.Unshared() && b.ns.Unshared() && c.ns.Unshared());
    }
    void TearDown() override
    {
        for(Node* n : {&a, &b, &c})
            if(n->core)
                n->ns.Run([&] { n->core.reset(); });
    }
    // A veth pair: `name` in the hub on `bridge`, "p" + name in the node with the address.
    void Join(Node& n, const std::string& name, const std::string& bridge, const std::string& v4)
    {
        ASSERT_TRUE(hub.Sh("ip link add " + name + " type veth peer name p" + name + " netns " +
                           std::to_string(n.ns.Tid())));
        ASSERT_TRUE(hub.Sh("ip link set " + name + " master " + bridge + " up"));
        ASSERT_TRUE(n.ns.Sh("ip addr add " + v4 + "/24 brd + dev p" + name));
        ASSERT_TRUE(n.ns.Sh("ip link set p" + name + " up"));
    }
    void StartCore(Node& n, const char* name, uint32_t mask)
    {
        n.ns.Run(
            [&]
            {
                n.core = std::make_unique<jxq::NetworkServiceCore>();
                ASSERT_TRUE(n.core->Start(name, mlt_test::PORT, {}, mask));
            });
    }
    // A opens the tunnel to B with one access point, direct or through a relay.
    MLT_TUNNEL_HANDLE Open(const jxq::NetworkAddress& to, const jxq::NetworkAddress* relay)
    {
        StartCore(a, "a", jxq::NETSVC_MLT);
        StartCore(b, "b", jxq::NETSVC_MLT);
        b.core->GetMultiLinkTunnels()->SetIncomingConnectionCallback(mlt_test::APP, &app);
        jxq::NodeAccessPoints none{};
        jxq::MultiLinkTunnels& tunnels = *a.core->GetMultiLinkTunnels();
        MLT_TUNNEL_HANDLE h = tunnels.OpenTunnel(mlt_test::InfoForB(&ea), none, "from-a");
        if(relay)
            tunnels.AddTunnelAccessPoint(h, to, *relay);
        else
            tunnels.AddTunnelAccessPoint(h, to);
        return h;
    }
    // Messages both ways, across slice boundaries; each arrives whole and is confirmed. Then A
    // closes and B hears it from A, so no tunnel sends any more while the cores stop.
    void ExchangeMessagesThenClose(MLT_TUNNEL_HANDLE h)
    {
        ASSERT_TRUE(ea.WaitUntil([&] { return ea.connected == 1; }));
        ASSERT_TRUE(eb.WaitUntil([&] { return eb.connected == 1; }));
        for(uint32_t size : {1u, 1281u, 300000u})
        {
            bodies.emplace_back(size);
            for(uint32_t i = 0; i < size; i++)
                bodies.back()[i] = uint8_t(i * 7 + size);
        }
        for(size_t i = 0; i < 2; i++)
            ASSERT_TRUE(a.core->GetMultiLinkTunnels()->SendTunnelMessage(
                h, bodies[i].data(), uint32_t(bodies[i].size()), nullptr, 1));
        ASSERT_TRUE(b.core->GetMultiLinkTunnels()->SendTunnelMessage(eb.handle, bodies[2].data(),
                                                                     uint32_t(bodies[2].size()), nullptr, 1));
        EXPECT_TRUE(eb.WaitUntil([&] { return eb.received.size() == 2 && eb.delivered == 1; }));
        EXPECT_TRUE(ea.WaitUntil([&] { return ea.received.size() == 1 && ea.delivered == 2; }));
        EXPECT_EQ(eb.received, (std::vector<std::vector<uint8_t>>{bodies[0], bodies[1]}));
        EXPECT_EQ(ea.received, (std::vector<std::vector<uint8_t>>{bodies[2]}));
        EXPECT_EQ(ea.dropped + eb.dropped, 0u);
        a.core->GetMultiLinkTunnels()->CloseTunnel(h);
        EXPECT_TRUE(eb.WaitUntil([&] { return eb.closed_by_peer == 1; }));
    }
};

TEST_F(MltNamespaces, DirectOverOneBridge)
{
    Join(a, "va", "br0", "10.78.1.1");
    Join(b, "vb", "br0", "10.78.1.2");
    ExchangeMessagesThenClose(Open(Endpoint("10.78.1.2", mlt_test::PORT), nullptr));
}

// A and B have no path but through C, which relays.
TEST_F(MltNamespaces, RelayedThroughAThirdNode)
{
    Join(a, "va", "br0", "10.78.1.1");
    Join(c, "vc0", "br0", "10.78.1.3");
    Join(c, "vc1", "br1", "10.78.2.3");
    Join(b, "vb", "br1", "10.78.2.2");
    StartCore(c, "c", jxq::NETSVC_PBC);
    jxq::NetworkAddress relay = Endpoint("10.78.1.3", mlt_test::PORT);
    MLT_TUNNEL_HANDLE h = Open(Endpoint("10.78.2.2", mlt_test::PORT), &relay);
    ExchangeMessagesThenClose(h);
    EXPECT_EQ(eb.connected, 1u);
}

// A and B share two bridges, and C relays on the first: the tunnel holds both direct paths and the
// relayed one at once, and carries the exchange.
TEST_F(MltNamespaces, TwoDirectPathsAndARelayAtOnce)
{
    Join(a, "va0", "br0", "10.78.1.1");
    Join(a, "va1", "br1", "10.78.2.1");
    Join(b, "vb0", "br0", "10.78.1.2");
    Join(b, "vb1", "br1", "10.78.2.2");
    Join(c, "vc", "br0", "10.78.1.3");
    StartCore(c, "c", jxq::NETSVC_PBC);
    MLT_TUNNEL_HANDLE h = Open(Endpoint("10.78.1.2", mlt_test::PORT), nullptr);
    jxq::MultiLinkTunnels& tunnels = *a.core->GetMultiLinkTunnels();
    tunnels.AddTunnelAccessPoint(h, Endpoint("10.78.2.2", mlt_test::PORT));
    tunnels.AddTunnelAccessPoint(h, Endpoint("10.78.1.2", mlt_test::PORT),
                                 Endpoint("10.78.1.3", mlt_test::PORT));
    EXPECT_TRUE(ea.WaitUntil([&] { return ea.links >= 3; })) << ea.links << " links";
    ExchangeMessagesThenClose(h);
}
} // namespace
