// Relaying on the fabric: A reaches C through B, which relays for others.
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using fabric::AddressBytes;
using fabric::Endpoint;
using fabric::PacketRecorder;

constexpr uint16_t PORT = 5000;

class Relay : public ::testing::Test
{
protected:
    fabric::Fabric net{5};
    fabric::Host& a = net.AddHost({"198.51.100.1/24", "2001:db8::1"});
    fabric::Host& b = net.AddHost({"198.51.100.2/24", "2001:db8::2"});
    fabric::Host& c = net.AddHost({"203.0.113.3/24", "2001:db8::3"});
    jxq::NetworkServiceCore& ca = net.AddCore(a);
    jxq::NetworkServiceCore& cb = net.AddCore(b);
    jxq::NetworkServiceCore& cc = net.AddCore(c);
    PacketRecorder at_c;

    void StartAll(uint32_t relay_mask, uint32_t ends_mask = 0)
    {
        ASSERT_TRUE(ca.Start("a", PORT, {}, ends_mask));
        ASSERT_TRUE(cb.Start("b", PORT, {}, relay_mask));
        ASSERT_TRUE(cc.Start("c", PORT, {}, ends_mask));
        at_c.BindTo(cc, 'd');
    }
    static jxq::NetworkAddress At(const fabric::Host& h, bool v6)
    {
        return v6 ? Endpoint(h.Address6(), PORT + 1) : Endpoint(h.Address4(), PORT);
    }
    // The lengths of what B sent on to C.
    std::vector<uint32_t> ForwardedLengths()
    {
        std::vector<uint32_t> lengths;
        for(const fabric::TraceEntry& e : net.Trace())
            if(e.from == b.Number() && e.to == c.Number())
                lengths.push_back(e.length);
        return lengths;
    }
    // Everything B sent: on a link, or to an address no host has.
    uint64_t SentByB()
    {
        uint64_t n = b.Unroutable();
        for(const fabric::Host* h : {&a, &b, &c})
            n += net.Counters(b, *h).sent;
        return n;
    }
};

TEST_F(Relay, EveryFamilyPair)
{
    StartAll(jxq::NETSVC_PBC);
    struct Case
    {
        bool via_v6, to_v6;
        uint32_t request, delivery; // datagram lengths
    } cases[] = {
        {false, false, 15, 15}, // '>' from IPv4: '<' of the same length
        {true, false, 15, 27},  // '>' from IPv6: '{', 12 bytes longer
        {false, true, 27, 15},  // '}' from IPv4: '<', 12 bytes shorter
        {true, true, 27, 27},
    };
    for(const Case& k : cases)
    {
        at_c.Clear();
        size_t before = ForwardedLengths().size();
        jxq::PacketBuf<2016, 32> packet;
        packet.Append("dpayload", 8);
        ASSERT_TRUE(ca.Send(packet, At(c, k.to_v6), At(b, k.via_v6), 0));
        EXPECT_EQ(packet.GetLength(), k.request);
        net.Deliver(10);
        auto got = at_c.Packets();
        ASSERT_EQ(got.size(), 1u) << k.via_v6 << k.to_v6;
        EXPECT_EQ(got[0].bytes, "dpayload");
        EXPECT_EQ(got[0].sender, At(a, k.via_v6)); // A as B saw it
        ASSERT_TRUE(got[0].has_outer);
        EXPECT_EQ(got[0].outer_sender, At(b, k.to_v6));
        auto lengths = ForwardedLengths();
        ASSERT_EQ(lengths.size(), before + 1);
        EXPECT_EQ(lengths.back(), k.delivery);
    }
}

// A length-keyed request leaves 2 bytes in front of the packet; B's address-keyed form needs 6, so
// the delivery is built apart (the fabric's buffers are exactly one slot long, so writing before
// or past one is an overflow the sanitizers see).
TEST_F(Relay, MaskedRequestsAndDeliveries)
{
    StartAll(jxq::NETSVC_PBC | jxq::NETSVC_HOB, jxq::NETSVC_HOB);
    cb._SetUPnPExternalAddress(At(b, false).v4);
    cb._SetUPnPExternalAddressV6(At(b, true).v6);
    for(bool v6 : {false, true})
    {
        at_c.Clear();
        jxq::PacketBuf<2016, 32> packet;
        packet.Append("dsecret", 7);
        ASSERT_TRUE(ca.Send(packet, At(c, v6), At(b, v6), jxq::PSF_MASKED));
        net.Deliver(10);
        auto got = at_c.Packets();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].bytes, "dsecret");
        // Masked by B with the signature of B's own endpoint, which C saw it come from.
        EXPECT_EQ(got[0].flags, uint32_t(jxq::PRF_MASKED | jxq::PRF_MASKED_BY_SENDER));
        EXPECT_EQ(got[0].sender, At(a, v6));
    }
}

TEST_F(Relay, RewritesThatOutgrowTheirSlot)
{
    StartAll(jxq::NETSVC_PBC, jxq::NETSVC_HOB);
    ca._SetUPnPExternalAddressV6(At(a, true).v6);
    constexpr uint32_t MAX = jxq::NetworkServiceCore::DATAGRAM_MAX;
    // From A's IPv6 socket, address-keyed (6 bytes in front): the '{' delivery is 12 bytes longer
    // and fills a whole receive buffer, so it cannot be written where the request lay.
    std::string payload = "d" + std::string(MAX - 20, 'p');
    jxq::PacketBuf<4600, 32> packet;
    packet.Append(payload.data(), uint32_t(payload.size()));
    ASSERT_TRUE(ca.Send(packet, At(c, false), At(b, true), jxq::PSF_MASKED));
    net.Deliver(10);
    ASSERT_EQ(at_c.Packets().size(), 1u);
    EXPECT_EQ(at_c.Packets()[0].bytes, payload);
    EXPECT_EQ(ForwardedLengths().back(), MAX);

    // One byte more and the delivery would pass a receive buffer, arriving cut with a wrong
    // sender: it is not sent.
    at_c.Clear();
    payload += "p";
    packet.Reset();
    packet.Append(payload.data(), uint32_t(payload.size()));
    ASSERT_TRUE(ca.Send(packet, At(c, false), At(b, true), jxq::PSF_MASKED));
    net.Deliver(10);
    EXPECT_TRUE(at_c.Packets().empty());
}

TEST_F(Relay, RefusedDestinations)
{
    StartAll(jxq::NETSVC_PBC);
    cb._SetUPnPExternalAddress(Endpoint("192.0.2.99", 4000).v4);
    fabric::RawSocket raw(*a.Seam().transport), raw6(*a.Seam().transport);
    ASSERT_TRUE(raw.Open(AF_INET));
    ASSERT_TRUE(raw6.Open(AF_INET6));
    const jxq::NetworkAddress refused[] = {
        Endpoint("127.0.0.1", PORT),
        Endpoint("0.0.0.0", PORT),
        Endpoint("224.0.0.1", PORT),
        Endpoint("255.255.255.255", PORT),
        Endpoint("198.51.100.255", PORT),
        Endpoint("203.0.113.3", 0),
        Endpoint("198.51.100.2", PORT),
        Endpoint("198.51.100.2", 9),
        Endpoint("192.0.2.99", 4000),
        Endpoint("10.0.0.5", PORT),
        Endpoint("192.168.1.1", PORT),
        Endpoint("169.254.0.1", PORT),
        Endpoint("::1", PORT),
        Endpoint("::", PORT),
        Endpoint("ff02::1", PORT),
        Endpoint("::ffff:203.0.113.3", PORT),
        Endpoint("2001:db8::2", PORT),
        Endpoint("fd00::5", PORT),
        Endpoint("fe80::5", PORT),
        Endpoint("2001:db8::3", 0),
    };
    for(const jxq::NetworkAddress& to : refused)
        for(fabric::RawSocket* from : {&raw, &raw6})
        {
            std::string request = std::string(to.IsIPv4() ? ">" : "}") + "dz" + AddressBytes(to);
            ASSERT_TRUE(from->SendTo(request, from == &raw ? At(b, false) : At(b, true)));
        }
    // The positive control: the same requests to C go through.
    ASSERT_TRUE(raw.SendTo(">dz" + AddressBytes(At(c, false)), At(b, false)));
    ASSERT_TRUE(raw6.SendTo("}dz" + AddressBytes(At(c, true)), At(b, true)));
    net.Deliver(10);
    EXPECT_EQ(SentByB(), 2u);
    EXPECT_EQ(at_c.Packets().size(), 2u);
}

TEST_F(Relay, RequestsShorterThanTheirTrailerAreDropped)
{
    StartAll(jxq::NETSVC_PBC);
    fabric::RawSocket raw(*a.Seam().transport);
    ASSERT_TRUE(raw.Open(AF_INET));
    std::string v4 = ">" + AddressBytes(At(c, false)), v6 = "}" + AddressBytes(At(c, true));
    for(const std::string& request : {v4.substr(0, 6), v6.substr(0, 18), std::string(">"), std::string("}")})
        ASSERT_TRUE(raw.SendTo(request, At(b, false)));
    ASSERT_TRUE(raw.SendTo(v4, At(b, false))); // 7 bytes: an empty packet, forwarded and dropped at C
    net.Deliver(10);
    EXPECT_EQ(SentByB(), 1u);
    EXPECT_TRUE(at_c.Packets().empty());
}

TEST_F(Relay, LocalDestinationsForLocalRequesters)
{
    fabric::Host& lan_a = net.AddHost({"10.1.0.1/24", "fd00::a"});
    fabric::Host& lan_c = net.AddHost({"10.1.0.3/24", "fd00::c"});
    StartAll(jxq::NETSVC_PBC);
    jxq::NetworkServiceCore& from = net.AddCore(lan_a);
    jxq::NetworkServiceCore& to = net.AddCore(lan_c);
    ASSERT_TRUE(from.Start("la", PORT, {}, 0));
    ASSERT_TRUE(to.Start("lc", PORT, {}, 0));
    PacketRecorder at_lan_c;
    at_lan_c.BindTo(to, 'd');
    for(bool v6 : {false, true})
    {
        jxq::PacketBuf<2016, 32> packet;
        packet.Append("dlan", 4);
        ASSERT_TRUE(from.Send(packet, At(lan_c, v6), At(b, v6), 0));
        // A public requester may not reach the same destination.
        jxq::PacketBuf<2016, 32> outside;
        outside.Append("dout", 4);
        ASSERT_TRUE(ca.Send(outside, At(lan_c, v6), At(b, v6), 0));
    }
    net.Deliver(10);
    auto got = at_lan_c.Packets();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, "dlan");
    EXPECT_EQ(got[1].bytes, "dlan");
}

TEST_F(Relay, NoRelayingWhenOffPausedOrWithoutTheSocket)
{
    struct Case
    {
        const char* name;
        uint32_t mask;
        bool ipv6;
    } cases[] = {
        {"relaying off", 0, true},
        {"data service paused", jxq::NETSVC_PBC | jxq::NETSVC_PAUSED, true},
        {"no IPv6 socket", jxq::NETSVC_PBC, false},
    };
    for(const Case& k : cases)
    {
        cb.Stop();
        b.ipv6 = k.ipv6;
        ASSERT_TRUE(cb.Start("b", PORT, {}, k.mask));
        ca.Start("a", PORT, {}, 0);
        cc.Start("c", PORT, {}, 0);
        at_c.BindTo(cc, 'd');
        jxq::PacketBuf<2016, 32> packet;
        packet.Append("dz", 2);
        ASSERT_TRUE(ca.Send(packet, At(c, true), At(b, false), 0)) << k.name;
        if(k.mask & jxq::NETSVC_PAUSED)
        {
            jxq::PacketBuf<2016, 32> v4;
            v4.Append("dz", 2);
            ASSERT_TRUE(ca.Send(v4, At(c, false), At(b, false), 0));
        }
        net.Deliver(10);
        EXPECT_EQ(SentByB(), 0u) << k.name;
        EXPECT_TRUE(at_c.Packets().empty()) << k.name;
    }
}
} // namespace
