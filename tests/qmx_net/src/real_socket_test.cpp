// Cores on the system's sockets, pump and ticking threads, over loopback.
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/recorders.h"

#include <gtest/gtest.h>

namespace
{
using fabric::Endpoint;
using fabric::PacketRecorder;

// Upper bound for one arrival; datagrams are received on the cores' own threads, so a test has to
// wait before it looks at a recorder.
constexpr auto WAIT = std::chrono::seconds(10);

// The tests start their cores on port 0, so the real port is known only from the core itself, and
// only after Start.
jxq::NetworkAddress Loopback(const jxq::NetworkServiceCore& core, bool v6)
{
    return v6 ? Endpoint("::1", uint16_t(core.GetUdpPortV6()))
              : Endpoint("127.0.0.1", uint16_t(core.GetUdpPort()));
}

bool SendText(jxq::NetworkServiceCore& from, const std::string& text, const jxq::NetworkAddress& to,
              uint32_t flags)
{
    // Six spare bytes precede the text, and _Send gets a pointer past them, so whatever it writes
    // just in front of the payload stays inside this buffer.
    std::string buffer = std::string(6, '\0') + text;
    return from._Send(buffer.data() + 6, uint32_t(text.size()), to, flags);
}

TEST(RealSockets, PlainAndMaskedOverLoopback)
{
    jxq::NetworkServiceCore a, b;
    ASSERT_TRUE(a.Start("a", 0, {}, jxq::NETSVC_HOB));
    ASSERT_TRUE(b.Start("b", 0, {}, 0));
    PacketRecorder at_b;
    // The recorder is bound to 'd', which is why each text in these tests starts with that letter.
    at_b.BindTo(b, 'd');
    std::vector<bool> families = {false};
    // IPv6 is tried only if both cores opened it, so the test also passes on a machine without it.
    if(a.IsIPv6Open() && b.IsIPv6Open())
        families.push_back(true);
    size_t expected = 0;
    for(bool v6 : families)
    {
        ASSERT_TRUE(SendText(a, "dplain", Loopback(b, v6), 0));
        // Waiting after each send fixes the arrival order, which the index arithmetic below relies
        // on.
        ASSERT_TRUE(at_b.WaitFor(++expected, WAIT));
        ASSERT_TRUE(SendText(a, "dmasked", Loopback(b, v6), jxq::PSF_MASKED));
        ASSERT_TRUE(at_b.WaitFor(++expected, WAIT));
    }
    auto got = at_b.Packets();
    // Each family left two packets, plain then masked: packets 0 and 1 belong to families[0], 2
    // and 3 to families[1].
    for(size_t i = 0; i < got.size(); i += 2)
    {
        bool v6 = families[i / 2];
        EXPECT_EQ(got[i].bytes, "dplain");
        EXPECT_EQ(got[i].flags, 0u);
        EXPECT_EQ(got[i].sender, Loopback(a, v6));
        EXPECT_EQ(got[i + 1].bytes, "dmasked");
        // The text arrives readable again, and only the flag tells that it travelled masked.
        EXPECT_EQ(got[i + 1].flags, uint32_t(jxq::PRF_MASKED));
    }
}

// A relay request to a loopback destination is refused. B handles A's datagrams in order, so once
// B's probe reached C after A's request, a forward would have reached C before it.
TEST(RealSockets, ALoopbackRelayDestinationIsRefused)
{
    jxq::NetworkServiceCore a, b, c;
    ASSERT_TRUE(a.Start("a", 0, {}, 0));
    ASSERT_TRUE(b.Start("b", 0, {}, jxq::NETSVC_PBC));
    ASSERT_TRUE(c.Start("c", 0, {}, 0));
    PacketRecorder at_b, at_c;
    at_b.BindTo(b, 'd');
    at_c.BindTo(c, 'd');
    // The 32 bytes in front leave Send room for headers before the payload.
    jxq::PacketBuf<2016, 32> request;
    request.Append("dforwarded", 10);
    // C is the destination and B the relay asked to pass the datagram on.
    ASSERT_TRUE(a.Send(request, Loopback(c, false), Loopback(b, false), 0));
    ASSERT_TRUE(SendText(a, "dprobe", Loopback(b, false), 0));
    // Once the probe is here, B has already dealt with the request sent before it.
    ASSERT_TRUE(at_b.WaitFor(1, WAIT));
    ASSERT_TRUE(SendText(b, "dafter", Loopback(c, false), 0));
    ASSERT_TRUE(at_c.WaitFor(1, WAIT));
    auto got = at_c.Packets();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, "dafter");
}

TEST(RealSockets, StartsAgainAfterAStop)
{
    jxq::NetworkServiceCore a, b;
    ASSERT_TRUE(a.Start("a", 0, {}, 0));
    // One recorder serves both rounds and its count runs on, so round 2 waits for the second
    // packet.
    PacketRecorder at_b;
    jxq::NETWORK_CONNECTION_STATE first_state = jxq::NETWORK_DISCONNECTED;
    for(size_t round = 1; round <= 2; round++)
    {
        ASSERT_TRUE(b.Start("b", 0, {}, 0));
        // The machine's interfaces did not change, so neither does what the start finds.
        if(round == 1)
            first_state = b.GetConnectionState();
        EXPECT_EQ(b.GetConnectionState(), first_state) << round;
        // Bound anew after each Start, and the port is read again too, since port 0 may yield
        // another one.
        at_b.BindTo(b, 'd');
        ASSERT_TRUE(SendText(a, "dagain", Loopback(b, false), 0));
        ASSERT_TRUE(at_b.WaitFor(round, WAIT)) << round;
        b.Stop();
    }
}
} // namespace
