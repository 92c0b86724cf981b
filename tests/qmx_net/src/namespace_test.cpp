// Cores on real sockets in network namespaces the test makes itself: each core lives on a
// thread that has a namespace of its own (a namespace belongs to a thread, and the threads a core
// starts inherit it), joined by veth pairs to a bridge in a hub namespace. The test thread never
// leaves its own namespace, and the namespaces vanish with their threads. Needs root and
// iproute2; skips, saying why, where it cannot.
#include "Nubo/core/os/file.h"
#include "qmx_net/src/dht/dht_message_parse.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/local_swarm.h"
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/namespace_thread.h"
#include "tests/qmx_net/fabric/recorders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <future>
#include <latch>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using fabric::Endpoint;
using fabric::EventRecorder;
using fabric::NamespaceThread;
using fabric::PacketRecorder;

constexpr auto WAIT = std::chrono::seconds(20);
constexpr uint16_t PORT = 5000;

// One core on its namespace thread, joined to the hub by veth<name> (hub side) and peer<name>.
struct Node
{
    NamespaceThread ns;
    std::unique_ptr<jxq::NetworkServiceCore> core;
    std::string name, v4, v6;
};

class Namespaces : public ::testing::Test
{
protected:
    NamespaceThread hub;
    Node nodes[3];

    void SetUp() override
    {
        if(geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root";
        if(!hub.Unshared())
            GTEST_SKIP() << "unshare(CLONE_NEWNET) refused: no network namespaces here";
        if(!hub.Sh("ip link add br0 type bridge") || !hub.Sh("ip link set br0 up"))
            GTEST_SKIP() << "iproute2 cannot make a bridge here";
        const char* names[3] = {"a", "b", "c"};
        for(int i = 0; i < 3; i++)
        {
            Node& n = nodes[i];
            n.name = names[i];
            n.v4 = "10.77.0." + std::to_string(i + 1);
            n.v6 = "fd77::" + std::to_string(i + 1);
            ASSERT_TRUE(n.ns.Unshared());
            std::string veth = "veth" + n.name, peer = "peer" + n.name;
            ASSERT_TRUE(hub.Sh("ip link add " + veth + " type veth peer name " + peer + " netns " +
                               std::to_string(n.ns.Tid())));
            ASSERT_TRUE(hub.Sh("ip link set " + veth + " master br0 up"));
            ASSERT_TRUE(n.ns.Sh("ip link set " + peer + " up"));
            ASSERT_TRUE(n.ns.Sh("ip -6 addr add " + n.v6 + "/64 dev " + peer + " nodad"));
        }
    }
    void TearDown() override
    {
        for(Node& n : nodes)
            if(n.core)
                n.ns.Run([&] { n.core.reset(); });
    }
    void StartCore(Node& n, uint32_t mask)
    {
        n.ns.Run(
            [&]
            {
                n.core = std::make_unique<jxq::NetworkServiceCore>();
                ASSERT_TRUE(n.core->Start(n.name, PORT, {}, mask));
            });
    }
    bool AddressV4(Node& n, bool add)
    {
        // With its broadcast address, which iproute2 leaves unset unless asked.
        return n.ns.Sh(std::string("ip addr ") + (add ? "add " : "del ") + n.v4 + "/24" +
                       (add ? " brd +" : "") + " dev peer" + n.name);
    }
};

TEST_F(Namespaces, StatesFollowAnAddressAndCoresRelay)
{
    EventRecorder events;
    StartCore(nodes[0], 0);
    StartCore(nodes[1], jxq::NETSVC_PBC);
    StartCore(nodes[2], 0);
    for(Node& n : nodes)
        EXPECT_EQ(n.core->GetConnectionState(), jxq::NETWORK_DISCONNECTED) << n.name;

    for(Node& n : nodes)
        ASSERT_TRUE(AddressV4(n, true));
    auto all_intranet = [&]
    {
        return std::all_of(std::begin(nodes), std::end(nodes),
                           [](Node& n) { return n.core->GetConnectionState() == jxq::NETWORK_INTRANET; });
    };
    ASSERT_TRUE(events.WaitUntil(all_intranet, WAIT));

    PacketRecorder at_c;
    at_c.BindTo(*nodes[2].core, 'd');
    jxq::NetworkServiceCore& a = *nodes[0].core;
    size_t expected = 0;
    for(bool v6 : {false, true})
        for(bool via_v6 : {false, true})
        {
            jxq::PacketBuf<2016, 32> packet;
            packet.Append("drelayed", 8);
            jxq::NetworkAddress to = v6 ? Endpoint(nodes[2].v6, PORT + 1) : Endpoint(nodes[2].v4, PORT);
            jxq::NetworkAddress via = via_v6 ? Endpoint(nodes[1].v6, PORT + 1) : Endpoint(nodes[1].v4, PORT);
            ASSERT_TRUE(a.Send(packet, to, via, 0));
            ASSERT_TRUE(at_c.WaitFor(++expected, WAIT)) << v6 << via_v6;
            auto got = at_c.Packets().back();
            EXPECT_EQ(got.bytes, "drelayed");
            EXPECT_EQ(got.sender, via_v6 ? Endpoint(nodes[0].v6, PORT + 1) : Endpoint(nodes[0].v4, PORT));
            EXPECT_EQ(got.outer_sender, v6 ? Endpoint(nodes[1].v6, PORT + 1) : Endpoint(nodes[1].v4, PORT));
        }

    ASSERT_TRUE(AddressV4(nodes[0], false));
    ASSERT_TRUE(events.WaitUntil([&] { return a.GetConnectionState() == jxq::NETWORK_DISCONNECTED; }, WAIT));
}

// LAN discovery by broadcast on the bridge: two cores find each other, then a third joins. A
// second core in A's namespace finds 8032 taken and binds 8033. No default route: nothing leaves.
TEST_F(Namespaces, LanDiscoveryFindsCoresOnTheBridge)
{
    EventRecorder events;
    for(Node& n : nodes)
        ASSERT_TRUE(AddressV4(n, true));
    StartCore(nodes[0], jxq::NETSVC_LSM);
    StartCore(nodes[1], jxq::NETSVC_LSM);
    auto peers = [](Node& n) { return n.core->_GetLocalSwarm()->GetPeerCount(); };
    ASSERT_TRUE(events.WaitUntil([&] { return peers(nodes[0]) == 1 && peers(nodes[1]) == 1; }, WAIT));
    EXPECT_EQ(nodes[0].core->_GetLocalSwarm()->GetBoundPort(), jxq::LocalSwarm::DISCOVERY_PORT_FIRST);

    StartCore(nodes[2], jxq::NETSVC_LSM);
    ASSERT_TRUE(events.WaitUntil(
        [&]
        { return std::all_of(std::begin(nodes), std::end(nodes), [&](Node& n) { return peers(n) == 2; }); },
        WAIT));

    std::unique_ptr<jxq::NetworkServiceCore> second;
    nodes[0].ns.Run(
        [&]
        {
            second = std::make_unique<jxq::NetworkServiceCore>();
            ASSERT_TRUE(second->Start("a2", PORT + 10, {}, jxq::NETSVC_LSM));
        });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->_GetLocalSwarm()->GetBoundPort(), jxq::LocalSwarm::DISCOVERY_PORT_FIRST + 1);
    // The cores of other namespaces; its neighbour shares its address, which it never pings.
    EXPECT_TRUE(events.WaitUntil([&] { return second->_GetLocalSwarm()->GetPeerCount() == 2; }, WAIT));
    nodes[0].ns.Run([&] { second.reset(); });
}

// A host that answers the first DHT query each of its ports receives, echoing the query's
// identifier under an identifier of each port's own, and names a made-up endpoint as the asker's.
// Run on its namespace's thread; answers how many it answered.
int AnswerAsALiar(const std::vector<uint16_t>& ports, const jxq::NetworkAddress& claim, std::latch& listening)
{
    std::vector<int> fds;
    for(uint16_t port : ports)
    {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        fds.push_back(socket(AF_INET, SOCK_DGRAM, 0));
        bind(fds.back(), reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    listening.count_down();
    int answers = 0;
    for(size_t i = 0; i < fds.size(); i++)
    {
        pollfd p = {fds[i], POLLIN, 0};
        char query[2048];
        sockaddr_in from = {};
        socklen_t from_len = sizeof(from);
        if(poll(&p, 1, int(std::chrono::milliseconds(WAIT).count())) <= 0)
            continue;
        ssize_t n = recvfrom(fds[i], query, sizeof(query), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        jxq::DhtMessageParse m;
        if(n <= 0 || !m.ParsePacket(query, uint32_t(n), true) || m.y != 'q' || m.t_length != 9)
            continue;
        const std::string reply = "d2:ip6:" + std::string(reinterpret_cast<const char*>(claim.Bytes), 6) +
                                  "1:rd2:id20:" + std::string(20, char('A' + i)) +
                                  "e1:t9:" + std::string(reinterpret_cast<const char*>(m.t), 9) + "1:y1:re";
        answers +=
            sendto(fds[i], reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len) > 0;
    }
    for(int fd : fds)
        close(fd);
    return answers;
}

// One host answers the DHT queries a node sends to three of its ports: on real sockets, as on the
// fabric, that is one vote for the endpoint it names, not the three that would make it ours.
TEST_F(Namespaces, OneHostsPortsGiveTheDhtOneVote)
{
    const std::vector<uint16_t> ports = {7000, 7001, 7002};
    for(Node& n : nodes)
        ASSERT_TRUE(AddressV4(n, true));
    Node &node = nodes[0], &liar = nodes[2];
    const std::string seeds = "/tmp/quorvel-liar-" + std::to_string(getpid()) + ".nodes";
    std::string lines;
    for(uint16_t port : ports)
        lines += liar.v4 + ":" + std::to_string(port) + "\r\n";
    ASSERT_TRUE(os::File::SaveText(seeds.c_str(), rt::String_Ref(lines)));
    const jxq::NetworkAddress claim = Endpoint("192.0.2.55", 7777);
    std::latch listening(1);
    auto answered =
        std::async(std::launch::async,
                   [&] { return liar.ns.Run([&] { return AnswerAsALiar(ports, claim, listening); }); });
    listening.wait();
    node.ns.Run(
        [&]
        {
            node.core = std::make_unique<jxq::NetworkServiceCore>();
            jxq::DhtAddress id;
            id.RandomFromSeed(1);
            ASSERT_TRUE(node.core->Start(node.name, PORT, id, jxq::NETSVC_DHT, {}, seeds.c_str()));
        });
    ASSERT_EQ(answered.get(), int(ports.size()));
    jxq::MainlineDHT& dht = *node.core->GetDHT();
    // The reply counter moves after each reply's vote.
    for(auto until = std::chrono::steady_clock::now() + WAIT;
        dht.GetCounter(jxq::MainlineDHT::FIND_NODE_REPLIED) < ports.size() &&
        std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
    std::remove(seeds.c_str());
    ASSERT_EQ(dht.GetCounter(jxq::MainlineDHT::FIND_NODE_REPLIED), ports.size());
    EXPECT_EQ(dht.GetPublicAddress(), claim.v4); // voted once
    EXPECT_FALSE(dht.IsPublicAddressAvailable());
}
} // namespace
