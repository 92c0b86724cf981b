// The tunnel's life cycle: sessions, link set, backups, access points, closing and destruction.
#include "Nubo/core/os/log.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/mlt/mlt_outgoing_packet_synthesizer.h"
#include "tests/qmx_net/mlt/tunnel_fabric.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

namespace
{
using jxq::MLT_Packet;
using jxq::MLT_Tunnel;
using mlt_test::TunnelFabric;

// A packet as B's end would send it to A's tunnel, with the given session ids and an optional
// reliable type-5 tunnel data, delivered straight to A's tunnel from B's endpoint.
void FromB(TunnelFabric& f, uint64_t sender_session, uint64_t receiver_session, bool data = false)
{
    jxq::MLT_OutgoingPacketSynthesizer s;
    s.SetHeader(3, MLT_Packet::UNKNOWN_ID, sender_session, receiver_session, 7, 0);
    s.SetQosData(0, 0, 0);
    uint8_t tunnel_data[12] = {0, 0, 0, 0, 0, 0, 0, 0, MLT_Packet::TDT_UNDEFINED};
    if(data)
        s.SetTunnelData(tunnel_data, sizeof(tunnel_data));
    jxq::PacketBuf<2016, 32> packet;
    ASSERT_TRUE(s.SynthesizePacket(packet, mlt_test::TestKey(), mlt_test::TestUid()));
    jxq::MLT_IncomingPacketParser p(packet.Data(), uint16_t(packet.GetLength()));
    f.ta->OnRecv(p, TunnelFabric::B(), nullptr);
}

bool Logged(const testing_support::LogCapture& log, const std::string& text, int level)
{
    for(const auto& line : log.lines)
        if(line.text.find(text) != std::string::npos && (line.type & os::LOG_LEVEL_MASK) == level)
            return true;
    return false;
}

TEST(MltTunnelLifeCycle, UnknownOlderAndNewerPeerSessions)
{
    TunnelFabric f(21);
    ASSERT_TRUE(f.start_ok);
    const uint64_t own = f.ta->GetOwnSessionId();
    {
        testing_support::LogCapture log;
        FromB(f, 1000, MLT_Packet::UNKNOWN_SESSION, true);
        EXPECT_TRUE(Logged(log,
                           "[MLT] Tunnel 3: Destination doesn't know our session id " + std::to_string(own) +
                               ". Will notify",
                           os::LOG_NORMAL));
    }
    EXPECT_EQ(f.ta->GetPeerSessionId(), 1000u);
    EXPECT_EQ(f.ta->GetPeerTunnelId(), 7u);
    {
        os::CriticalSection::Holder hold(f.ta->GetLock());
        EXPECT_EQ(f.ta->GetWaitingArrivals(), 1u) << "its tunnel data was accepted";
    }
    auto first = f.ta->FindLink(TunnelFabric::B());
    ASSERT_TRUE(first);

    {
        testing_support::LogCapture log;
        FromB(f, 999, own, true); // an older session of the peer
        EXPECT_TRUE(Logged(log,
                           "[MLT] Tunnel 3: Invalid session ids received. local: " + std::to_string(own) +
                               " = " + std::to_string(own) + ", destination: 1000 > 999",
                           os::LOG_WARNING));
        FromB(f, 1000, own + 1); // names a session of ours that has not begun
        EXPECT_TRUE(
            Logged(log, "local: " + std::to_string(own) + " < " + std::to_string(own + 1), os::LOG_WARNING));
    }
    {
        os::CriticalSection::Holder hold(f.ta->GetLock());
        EXPECT_EQ(f.ta->GetWaitingArrivals(), 1u);
    }
    {
        testing_support::LogCapture log;
        FromB(f, 1000, own - 1);
        EXPECT_TRUE(Logged(log, "Destination knows an older value (" + std::to_string(own - 1) + ")",
                           os::LOG_NORMAL));
        os::CriticalSection::Holder hold(f.ta->GetLock());
        EXPECT_EQ(f.ta->GetWaitingArrivals(), 1u) << "data naming an older session of ours is not taken";
    }
    {
        testing_support::LogCapture log;
        FromB(f, 2000, own); // the peer restarted: everything starts again
        EXPECT_TRUE(Logged(log, "Destination has a newer session id 2000 than we know (1000). Will update.",
                           os::LOG_NORMAL));
    }
    EXPECT_EQ(f.ta->GetPeerSessionId(), 2000u);
    auto second = f.ta->FindLink(TunnelFabric::B());
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->GetLinkId(), first->GetLinkId() + 1);
    EXPECT_EQ(f.ta->GetLinkCount(), 1u);
}

TEST(MltTunnelLifeCycle, ReceivedCloseGivesDisconnectedByPeerAndNoReply)
{
    TunnelFabric f(22);
    ASSERT_TRUE(f.start_ok);
    ASSERT_TRUE(f.ConnectDirect());
    f.net.Deliver(100);
    uint64_t from_b = f.net.Counters(f.b, f.a).sent;
    f.ta->Close(false, true);
    f.net.Deliver(100);
    EXPECT_EQ(f.ea.Count("disconnected"), 1u);
    EXPECT_EQ(f.eb.Count("disconnected peer"), 1u);
    EXPECT_EQ(f.tb->GetState(), MLT_Tunnel::STATE_CLOSED);
    EXPECT_FALSE(f.tb->IsBusy());
    EXPECT_EQ(f.net.Counters(f.b, f.a).sent, from_b);
    f.net.Run(2000); // closed tunnels do not tick
    EXPECT_EQ(f.net.Counters(f.b, f.a).sent, from_b);

    f.ta->Awaken();
    EXPECT_EQ(f.ta->GetState(), MLT_Tunnel::STATE_DISCONNECTED);
    EXPECT_EQ(f.ta->GetPeerTunnelId(), MLT_Packet::UNKNOWN_ID);
}

// The destructor closes, calls OnDetach last and leaves no trace of the key.
TEST(MltTunnelLifeCycle, DestructionDetachesAndWipesTheKey)
{
    TunnelFabric f(23);
    ASSERT_TRUE(f.start_ok);
    ASSERT_TRUE(f.ConnectDirect());
    mlt_test::TunnelEvents events;
    jxq::MLT_TunnelCreateInfo info;
    info.tunnel_uid = mlt_test::TestUid();
    info.cipher_key = mlt_test::TestKey();
    info.event_handler = &events;
    alignas(MLT_Tunnel) static uint8_t storage[sizeof(MLT_Tunnel)];
    auto* tunnel = new(storage) MLT_Tunnel(&f.ca, info, 5, rt::String_Ref("c"));
    const uint8_t* key = static_cast<const uint8_t*>(
        memmem(storage, sizeof(storage), info.cipher_key.Bytes, sizeof(info.cipher_key.Bytes)));
    ASSERT_NE(key, nullptr);
    tunnel->CreateLinkAndSendHandshake(TunnelFabric::B(), nullptr);
    tunnel->~MLT_Tunnel();
    EXPECT_EQ(events.Lines(), (std::vector<std::string>{"detach 5"}));
    EXPECT_TRUE(std::all_of(key, key + 32, [](uint8_t b) { return b == 0; }));

    // A connected tunnel reports its disconnection before the detach.
    f.router_a.Remove(f.ta);
    f.ta.reset();
    auto lines = f.ea.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "disconnected");
    EXPECT_EQ(lines.back(), "detach 3");
}

TEST(MltTunnelLifeCycle, BeyondEightConnectedLinksTheSlowestGoes)
{
    TunnelFabric f(24, 9);
    ASSERT_TRUE(f.start_ok);
    f.net.Defaults().jitter_ms = 20;
    for(uint32_t k = 1; k <= 9; k++)
        f.ta->CreateLinkAndSendHandshake(TunnelFabric::B(k), nullptr);
    f.net.Deliver(200); // the handshakes only, no tick yet
    ASSERT_EQ(f.ta->GetConnectedLinkCount(), 9u);
    uint32_t slowest = 0;
    uint16_t worst = 0;
    for(uint32_t k = 1; k <= 9; k++)
    {
        auto link = f.ta->FindLink(TunnelFabric::B(k));
        os::CriticalSection::Holder hold(f.ta->GetLock());
        if(link->GetLatency() > worst)
            worst = link->GetLatency(), slowest = k;
    }
    f.ea.Clear();
    f.ta->OnTick(1, 0);
    EXPECT_EQ(f.ea.Lines(),
              (std::vector<std::string>{"link- " + mlt_test::PathAddress(slowest, 2) + ":5000"}));
    EXPECT_EQ(f.ta->GetConnectedLinkCount(), 8u);
    EXPECT_EQ(f.ta->GetState(), MLT_Tunnel::STATE_CONNECTED);
    EXPECT_TRUE(f.ta->GetBackupDirectLinks().empty()) << "a surplus link is no backup";
}

// A partition longer than 10 s drops every link; the backups bring the tunnel back once healed.
TEST(MltTunnelLifeCycle, PartitionDropsEveryLinkAndBackupsReconnect)
{
    TunnelFabric f(25, 5);
    ASSERT_TRUE(f.start_ok);
    for(uint32_t k = 1; k <= 5; k++)
        f.ta->CreateLinkAndSendHandshake(TunnelFabric::B(k), nullptr);
    f.net.Run(1000);
    ASSERT_EQ(f.ta->GetConnectedLinkCount(), 5u);
    f.net.Partition(f.a, f.b);
    testing_support::LogCapture log;
    f.net.Run(12000);
    EXPECT_EQ(f.ta->GetState(), MLT_Tunnel::STATE_DISCONNECTED);
    EXPECT_EQ(f.ea.CountPrefix("link- "), 5u);
    EXPECT_EQ(f.ea.Count("disconnected"), 1u);
    // Five lost direct links: the oldest fell out of the four backups.
    auto backups = f.ta->GetBackupDirectLinks();
    ASSERT_EQ(backups.size(), 4u);
    for(uint32_t k = 2; k <= 5; k++)
        EXPECT_EQ(backups[k - 2], TunnelFabric::B(k));
    EXPECT_TRUE(Logged(log, "[MLT] Tunnel 3 direct link disconnected!", os::LOG_WARNING));

    f.net.Heal(f.a, f.b);
    f.net.Run(6000);
    EXPECT_TRUE(Logged(log, ": Trying to revive backup direct link ", os::LOG_NORMAL));
    EXPECT_EQ(f.ta->GetState(), MLT_Tunnel::STATE_CONNECTED);
    EXPECT_EQ(f.ea.Count("connected"), 2u);
}

// With no connected link, every 50th tick revives one backup relayed link in turn:
// entry (tick / 50) mod (queue length).
TEST(MltTunnelLifeCycle, BackupRelayedLinksAreRevivedInTurn)
{
    TunnelFabric f(29);
    std::vector<jxq::NetworkAddress> relays{TunnelFabric::R()};
    std::vector<const fabric::Host*> others{&f.a, &f.r};
    for(const char* address : {"10.0.1.10", "10.0.1.11"})
    {
        fabric::Host& host = f.net.AddHost({std::string(address) + "/24"});
        others.push_back(&host);
        ASSERT_TRUE(f.net.AddCore(host).Start(address, mlt_test::PORT, {}, jxq::NETSVC_PBC));
        relays.push_back(fabric::Endpoint(address, mlt_test::PORT));
    }
    ASSERT_TRUE(f.start_ok);
    for(const auto& relay : relays)
        ASSERT_TRUE(f.ta->CreateLinkAndSendHandshake(TunnelFabric::B(), &relay));
    f.net.Run(1000);
    for(const auto& relay : relays)
    {
        auto link = f.ta->FindLink(relay);
        ASSERT_TRUE(link && link->IsConnected()) << jxq::tos(relay).Begin();
    }
    for(const fabric::Host* other : others)
        f.net.Partition(f.b, *other);
    f.net.Run(12000);
    ASSERT_EQ(f.ta->GetConnectedLinkCount(), 0u);
    auto backups = f.ta->GetBackupRelayedLinks();
    ASSERT_EQ(backups.size(), 3u);
    auto revival = [&](uint32_t entry)
    {
        return ": Trying to revive backup bouncer link " + std::to_string(entry) + ": " +
               jxq::tos(backups[entry].first).Begin() + " -> " + jxq::tos(backups[entry].second).Begin();
    };
    for(auto [tick, entry] : {std::pair{100u, 2u}, std::pair{150u, 0u}, std::pair{200u, 1u}})
    {
        testing_support::LogCapture log;
        f.ta->OnTick(tick, 0);
        EXPECT_TRUE(Logged(log, "[MLT] Tunnel 3" + revival(entry), os::LOG_NORMAL)) << "tick " << tick;
    }
}

// What a tunnel sends: the tunnel-data types of A's datagrams.
struct TypeTap
{
    std::vector<uint8_t> types;
    explicit TypeTap(TunnelFabric& f) : _f(f)
    {
        f.net.tap = [this](const fabric::Host& from, const fabric::Host&, const uint8_t* data, uint32_t len)
        {
            if(&from != &_f.a || !len || data[0] != MLT_Packet::KIND)
                return;
            jxq::MLT_IncomingPacketParser p(data, uint16_t(len));
            if(p.ParseBody(mlt_test::TestKey()) && p.GetTunnelData() && p.GetTunnelDataLen() >= 9)
                types.push_back(p.GetTunnelData()[8]);
        };
    }
    ~TypeTap() { _f.net.tap = nullptr; }
    size_t Count(uint8_t type) const { return size_t(std::count(types.begin(), types.end(), type)); }

private:
    TunnelFabric& _f;
};

TEST(MltTunnelLifeCycle, AccessPointsWithOneToThreeConnectedLinks)
{
    for(uint32_t links : {1u, 2u, 3u, 4u})
    {
        TunnelFabric f(26, 4);
        ASSERT_TRUE(f.start_ok);
        TypeTap tap(f);
        for(uint32_t k = 1; k <= links; k++)
            f.ta->CreateLinkAndSendHandshake(TunnelFabric::B(k), nullptr);
        f.net.Deliver(50);
        ASSERT_EQ(f.ta->GetConnectedLinkCount(), links);
        f.ta->OnTick(1, 0);
        EXPECT_EQ(tap.Count(MLT_Packet::TDT_ACCESS_POINTS), links <= 3 ? 1u : 0u)
            << links << " links, at once";
        f.net.Clock().Advance(5000);
        f.ta->OnTick(2, 0);
        EXPECT_EQ(tap.Count(MLT_Packet::TDT_ACCESS_POINTS), links <= 3 ? 1u : 0u)
            << links << " links, 5000 ms";
        f.net.Clock().Advance(1);
        f.ta->OnTick(3, 0);
        EXPECT_EQ(tap.Count(MLT_Packet::TDT_ACCESS_POINTS), links <= 3 ? 2u : 0u)
            << links << " links, 5001 ms";
    }
}

// The peer's record names one of our own endpoints and relayed entries whose index names our
// endpoint or no entry at all: only the others give links.
TEST(MltTunnelLifeCycle, ReceivedAccessPointsAreFiltered)
{
    TunnelFabric f(27);
    ASSERT_TRUE(f.start_ok);
    ASSERT_TRUE(f.ConnectDirect());
    auto ip = [](const char* text) { return fabric::Endpoint(text, mlt_test::PORT).v4; };
    struct __attribute__((packed))
    {
        MLT_Packet::PKT_TUNNEL_DATA_HEADER header{MLT_Packet::UNKNOWN_ID, 0, MLT_Packet::TDT_ACCESS_POINTS};
        uint8_t counts[3] = {2, 0, 3};
        jxq::IPv4 pub[2];
        struct __attribute__((packed))
        {
            jxq::IPv4 relay;
            uint8_t via;
        } relayed[3];
    } packet;
    packet.pub[0] = TunnelFabric::A().v4; // A's own endpoint, as B sends it to A
    packet.pub[1] = ip("10.0.1.50");
    packet.relayed[0] = {ip("10.0.1.9"), 1};  // R toward 10.0.1.50: kept
    packet.relayed[1] = {ip("10.0.1.60"), 0}; // toward our own endpoint: dropped
    packet.relayed[2] = {ip("10.0.1.61"), 5}; // index beyond the public list: dropped
    {
        os::CriticalSection::Holder hold(f.ta->GetLock());
        f.ta->_OnRecvTunnelData(reinterpret_cast<const uint8_t*>(&packet), sizeof(packet));
    }
    EXPECT_TRUE(f.ta->FindLink(fabric::Endpoint("10.0.1.50", mlt_test::PORT)));
    auto relayed = f.ta->FindLink(TunnelFabric::R());
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->GetDestination(), fabric::Endpoint("10.0.1.50", mlt_test::PORT));
    EXPECT_FALSE(f.ta->FindLink(TunnelFabric::A()));
    EXPECT_FALSE(f.ta->FindLink(fabric::Endpoint("10.0.1.60", mlt_test::PORT)));
    EXPECT_FALSE(f.ta->FindLink(fabric::Endpoint("10.0.1.61", mlt_test::PORT)));
    EXPECT_EQ(f.ta->GetLinkCount(), 3u); // B's, 10.0.1.50 and R's
}

// Links of the received record are made only when the record's size is exact.
TEST(MltTunnelLifeCycle, AccessPointsOfTheWrongSizeAreIgnored)
{
    TunnelFabric f(28);
    ASSERT_TRUE(f.start_ok);
    ASSERT_TRUE(f.ConnectDirect());
    uint8_t packet[9 + 3 + 6 + 1] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, MLT_Packet::TDT_ACCESS_POINTS,
                                     1,    0,    0};
    jxq::IPv4 other = fabric::Endpoint("10.0.1.50", mlt_test::PORT).v4;
    std::memcpy(packet + 12, &other, 6);
    testing_support::LogCapture log;
    {
        os::CriticalSection::Holder hold(f.ta->GetLock());
        f.ta->_OnRecvTunnelData(packet, sizeof(packet)); // one byte too many
        packet[9] = 0xFF;                                // counts that claim more than 595 bytes
        f.ta->_OnRecvTunnelData(packet, sizeof(packet));
    }
    EXPECT_EQ(f.ta->GetLinkCount(), 1u);
    EXPECT_TRUE(Logged(log, "Invalid AccessPoints packet on tunnel 3", os::LOG_ERROR));
}
} // namespace
