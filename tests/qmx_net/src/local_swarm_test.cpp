// LAN discovery on the fabric: cores of one subnet find each other by broadcast, and packets that
// are foreign, malformed, relayed or from strangers change nothing.
#include "qmx_net/src/local_swarm.h"

#include "qmx_net/src/gossip_nettime.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/netsvc_events.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/fabric/subnet_of_three.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using fabric::Endpoint;
using jxq::LocalSwarm;
namespace lsm = jxq::lsm;

constexpr uint16_t CORE_PORT = 5000, RAW_PORT = 6000;
constexpr uint32_t FIND_MS = 3000;

class LanDiscovery : public ::testing::Test, public fabric::SubnetOfThree
{
protected:
    LanDiscovery() : SubnetOfThree(16) {}

    static LocalSwarm& Lan(jxq::NetworkServiceCore& core) { return *core._GetLocalSwarm(); }
    void StartAll()
    {
        for(jxq::NetworkServiceCore* core : {&ca, &cb, &cc})
            ASSERT_TRUE(core->Start("n", CORE_PORT, {}, jxq::NETSVC_LSM));
    }
    // The three started and known to each other.
    void StartAllAndFind()
    {
        StartAll();
        net.Run(FIND_MS);
    }
    // A bare socket on a host of its own.
    std::unique_ptr<fabric::RawSocket> RawOn(const std::string& address)
    {
        auto raw = std::make_unique<fabric::RawSocket>(*net.AddHost({address}).Seam().transport);
        EXPECT_TRUE(raw->Open(AF_INET, RAW_PORT));
        return raw;
    }
    static lsm::PacketHeader Header(uint8_t type)
    {
        return {lsm::KIND, lsm::VERSION, type, 0, LocalSwarm::_AppName.load()};
    }
    // A PingReply echoing the time, with the pinger's endpoint as seen and a network time.
    static std::string PingReply(int64_t time, const jxq::NetworkAddress& observed, uint32_t network_time = 0)
    {
        lsm::PacketPing reply = {};
        reply.Header = Header(lsm::PING_REPLY);
        reply.Time = time;
        reply.Observed = observed.v4;
        std::memset(reply.NodeId.Bytes, 0x5A, sizeof(reply.NodeId.Bytes));
        reply.Desc.NetworkTime = network_time;
        return std::string(reinterpret_cast<const char*>(&reply), sizeof(reply));
    }
    // Straight into A's handler, as if it came to its main socket from the sender.
    void ToA(const std::string& packet, const jxq::NetworkAddress& sender)
    {
        jxq::PacketRecvContext context;
        context.sender = sender;
        Lan(ca)._OnRecv(packet.data(), uint32_t(packet.size()), context);
    }
    std::string Report(jxq::NetworkServiceCore& core)
    {
        rt::String text;
        Lan(core).GetStateReport(text);
        return std::string(text.Begin(), text.GetLength());
    }
    // A Get naming the endpoints, as a peer would send it.
    static std::string Get(uint8_t type, std::initializer_list<jxq::NetworkAddress> entries)
    {
        lsm::PacketGet get = {};
        get.Header = Header(type);
        for(const jxq::NetworkAddress& e : entries)
            get.Entries[get.Count++] = e.v4;
        get.CheckSum = get.GetCheckSum();
        return std::string(reinterpret_cast<const char*>(&get), lsm::PacketGet::SizeFor(get.Count));
    }
};

TEST_F(LanDiscovery, ThreeCoresFindEachOtherByBroadcast)
{
    fabric::EventRecorder events;
    StartAll();
    EXPECT_EQ(Lan(ca).GetBoundPort(), LocalSwarm::DISCOVERY_PORT_FIRST);
    net.Run(FIND_MS);
    for(jxq::NetworkServiceCore* core : {&ca, &cb, &cc})
    {
        const LocalSwarm::PeerList* peers = Lan(*core).GetPeerList();
        ASSERT_EQ(peers->Count, 2u); // never itself
        for(uint32_t i = 0; i < peers->Count; i++)
            EXPECT_NE(peers->Addresses[i], Endpoint(core == &ca   ? "10.0.0.1"
                                                    : core == &cb ? "10.0.0.2"
                                                                  : "10.0.0.3",
                                                    CORE_PORT));
        jxq::NetworkState state;
        core->GetState(state);
        EXPECT_TRUE(state.HasLocalSwarm);
        EXPECT_EQ(state.LocalSwarm.PeerCount, 2u);
        EXPECT_EQ(state.LocalSwarm.InternalPeerCount, 2u);
        EXPECT_TRUE(state.Basic.LanPeers);
    }
    EXPECT_GE(events.Count(jxq::MODULE_NETWORK, jxq::NETWORK_LOCAL_SWARM_CHANGED), 6u);
}

TEST_F(LanDiscovery, ALateCoreJoinsAndAStoppedOneIsDropped)
{
    ASSERT_TRUE(ca.Start("a", CORE_PORT, {}, jxq::NETSVC_LSM));
    ASSERT_TRUE(cb.Start("b", CORE_PORT, {}, jxq::NETSVC_LSM));
    net.Run(FIND_MS);
    ASSERT_EQ(Lan(ca).GetPeerCount(), 1u);
    ASSERT_TRUE(cc.Start("c", CORE_PORT, {}, jxq::NETSVC_LSM));
    net.Run(FIND_MS);
    EXPECT_EQ(Lan(ca).GetPeerCount(), 2u);
    EXPECT_EQ(Lan(cc).GetPeerCount(), 2u);
    cc.Stop();
    net.Run(60000); // pinged every 150 ticks, dropped when a ping stays unanswered
    EXPECT_EQ(Lan(ca).GetPeerCount(), 1u);
    EXPECT_EQ(Lan(cb).GetPeerCount(), 1u);
}

// Hand-made packets from a bare socket on the subnet: none of them adds a peer or gets an answer.
TEST_F(LanDiscovery, DroppedPackets)
{
    StartAllAndFind();
    auto raw = RawOn("10.0.0.9/24");
    jxq::NetworkAddress to = Endpoint("10.0.0.1", CORE_PORT);
    std::string get = Get(lsm::GET, {});
    std::string foreign = get;
    foreign[4] ^= 1;
    std::string bad_version = get;
    bad_version[1] = 2;
    std::string bad_type = get;
    bad_type[2] = 7;
    std::string claims_more = Get(lsm::GET_REPLY, {Endpoint("10.0.0.9", RAW_PORT)});
    claims_more[20] = 2; // two entries claimed, one sent
    lsm::PacketPing ping = {};
    ping.Header = Header(lsm::PING);
    std::string short_ping(reinterpret_cast<const char*>(&ping), sizeof(ping) - 1);
    for(const std::string& bad :
        {std::string("l"), get.substr(0, 12), foreign, bad_version, bad_type, claims_more, short_ping})
        ASSERT_TRUE(raw->SendTo(bad, to));
    net.Run(1000);
    EXPECT_TRUE(raw->Received().empty());
    EXPECT_EQ(Lan(ca).GetPeerCount(), 2u);
}

// A Get from outside every local subnet that is neither a table peer nor probed names endpoints
// that are not pinged, and gets a GetReply no larger than itself.
TEST_F(LanDiscovery, AStrangerCannotAimPings)
{
    StartAllAndFind();
    auto raw = RawOn("192.0.2.7/24"), target = RawOn("198.51.100.5/24");
    std::string get = Get(lsm::GET, {Endpoint("198.51.100.5", RAW_PORT), Endpoint("10.0.0.255", RAW_PORT)});
    ASSERT_TRUE(raw->SendTo(get, Endpoint("10.0.0.1", CORE_PORT)));
    net.Run(1000);
    EXPECT_TRUE(target->Received().empty());
    for(const auto& answer : raw->Received())
        EXPECT_LE(answer.bytes.size(), get.size());
}

TEST_F(LanDiscovery, AFlaggedPingFromAStrangerIsAnsweredUnflagged)
{
    StartAllAndFind();
    auto raw = RawOn("192.0.2.7/24");
    lsm::PacketPing ping = {};
    ping.Header = Header(lsm::PING);
    ping.Header.Flags = lsm::FLAG_WANTS_REPLY;
    ASSERT_TRUE(raw->SendTo(std::string(reinterpret_cast<const char*>(&ping), sizeof(ping)),
                            Endpoint("10.0.0.1", CORE_PORT)));
    net.Run(500);
    // A PingReply (and a Ping of its own), but no 1024-byte GetReply.
    int replies = 0;
    for(const auto& got : raw->Received())
    {
        EXPECT_EQ(got.bytes.size(), sizeof(lsm::PacketPing));
        replies += got.bytes[2] == char(lsm::PING_REPLY);
    }
    EXPECT_EQ(replies, 1);
}

// One host outside the local subnets answers pings nobody sent, from 64 source ports, naming a
// made-up external address and carrying a network time: none of it counts, and the node sends
// nothing back for them.
TEST_F(LanDiscovery, UnaskedPingRepliesFromManyPortsOfAStrangerCountForNothing)
{
    ASSERT_TRUE(ca.Start("a", CORE_PORT, {}, jxq::NETSVC_LSM | jxq::NETSVC_GNT));
    net.Run(1000);
    fabric::Host& stranger = net.AddHost({"192.0.2.7/24"});
    std::vector<std::unique_ptr<fabric::RawSocket>> ports;
    const int64_t sent_at = net.Clock().WallMs() - 20;
    for(uint16_t port = 0; port < 64; port++)
    {
        auto& raw = *ports.emplace_back(std::make_unique<fabric::RawSocket>(*stranger.Seam().transport));
        ASSERT_TRUE(raw.Open(AF_INET, uint16_t(RAW_PORT + port)));
        ASSERT_TRUE(raw.SendTo(PingReply(sent_at, Endpoint("192.0.2.55", 7777), uint32_t(sent_at + 250000)),
                               Endpoint("10.0.0.1", CORE_PORT)));
    }
    net.Run(2000);
    EXPECT_EQ(Lan(ca).GetPeerCount(), 0u);
    EXPECT_FALSE(Lan(ca).IsExternalAddressAvailable());
    EXPECT_FALSE(ca._GetNetworkTime()->IsUsable());
    EXPECT_EQ(ca._GetNetworkTime()->GetOffset(), 0);
    for(const auto& raw : ports)
        EXPECT_TRUE(raw->Received().empty());
}

// A ping of ours to an endpoint outside is answered once: the reply echoing its time adds the
// peer and votes; a second copy, another time or an answer after a minute add nothing.
TEST_F(LanDiscovery, AStrangerCountsOnlyAsTheAnswerToOurPing)
{
    ASSERT_TRUE(ca.Start("a", CORE_PORT, {}, jxq::NETSVC_LSM));
    net.Run(1000);
    auto raw = RawOn("192.0.2.7/24");
    const jxq::NetworkAddress stranger = Endpoint("192.0.2.7", RAW_PORT);
    auto ping_time = [&]
    {
        auto got = raw->Received();
        EXPECT_FALSE(got.empty());
        lsm::PacketPing ping;
        std::memcpy(&ping, got.back().bytes.data(), sizeof(ping));
        return ping.Time;
    };
    Lan(ca).InvitePeer(stranger);
    net.Deliver(10);
    const int64_t first = ping_time();
    for(int64_t echoed : {first - 1, first + 1})
        ASSERT_TRUE(
            raw->SendTo(PingReply(echoed, Endpoint("192.0.2.55", 7777)), Endpoint("10.0.0.1", CORE_PORT)));
    net.Deliver(10);
    EXPECT_EQ(Lan(ca).GetPeerCount(), 0u);
    for(int copy = 0; copy < 2; copy++)
        ASSERT_TRUE(
            raw->SendTo(PingReply(first, Endpoint("192.0.2.55", 7777)), Endpoint("10.0.0.1", CORE_PORT)));
    net.Deliver(10);
    EXPECT_EQ(Lan(ca).GetPeerCount(), 1u);
    EXPECT_NE(Report(ca).find("External IP: 192.0.2.55/1\n"), std::string::npos) << Report(ca);

    ca.Stop(); // a fresh table; the answer comes after more than a minute
    ASSERT_TRUE(ca.Start("a", CORE_PORT, {}, jxq::NETSVC_LSM));
    Lan(ca).InvitePeer(stranger);
    net.Deliver(10);
    const int64_t late = ping_time();
    net.Run(uint32_t(jxq::LocalSwarmSentPings::ANSWER_WITHIN_MS) + 100);
    ASSERT_TRUE(raw->SendTo(PingReply(late, Endpoint("192.0.2.55", 7777)), Endpoint("10.0.0.1", CORE_PORT)));
    net.Deliver(10);
    EXPECT_EQ(Lan(ca).GetPeerCount(), 0u);
}

// Echoed times are our own of the last day; any other value, even one whose round trip would
// overflow, is dropped.
TEST_F(LanDiscovery, EchoedTimesOutsideADayAreDropped)
{
    ASSERT_TRUE(ca.Start("a", CORE_PORT, {}, jxq::NETSVC_LSM));
    const int64_t now = net.Clock().WallMs();
    const int64_t day = LocalSwarm::ECHOED_AGE_MAX_MS;
    struct Case
    {
        int64_t echoed;
        bool taken;
    } cases[] = {
        {std::numeric_limits<int64_t>::min(), false},
        {std::numeric_limits<int64_t>::max(), false},
        {now + 1, false},
        {now - day - 1, false},
        {now - day, true},
        {now, true},
    };
    uint32_t peers = 0;
    for(const Case& c : cases)
    {
        ToA(PingReply(c.echoed, Endpoint("10.0.0.1", CORE_PORT)),
            Endpoint("10.0.0.7", uint16_t(7000 + peers)));
        peers += c.taken;
        EXPECT_EQ(Lan(ca).GetPeerCount(), peers) << c.echoed;
    }
}

// The table keeps 4 peers of one address and 256 in all, however many replies come from a large
// local subnet.
TEST_F(LanDiscovery, ThePeerTableIsBoundedPerAddressAndInAll)
{
    a.Add("10.1.0.1/16");
    ASSERT_TRUE(ca.Start("a", CORE_PORT, {}, jxq::NETSVC_LSM));
    const std::string reply = PingReply(net.Clock().WallMs(), Endpoint("10.0.0.1", CORE_PORT));
    for(uint16_t port = 0; port < 2000; port++)
        ToA(reply, Endpoint("10.0.0.7", uint16_t(7000 + port)));
    EXPECT_EQ(Lan(ca).GetPeerCount(), LocalSwarm::PEERS_PER_ADDRESS);
    for(uint32_t host = 0; host < 2 * LocalSwarm::PEERS_MAX; host++)
        ToA(reply,
            Endpoint("10.1." + std::to_string(host / 250) + "." + std::to_string(1 + host % 250), 7000));
    EXPECT_EQ(Lan(ca).GetPeerCount(), LocalSwarm::PEERS_MAX);
}
} // namespace
