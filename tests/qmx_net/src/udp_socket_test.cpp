// The core's sockets after a receive error, on the fabric.
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <future>

namespace
{
using fabric::Endpoint;

constexpr uint16_t PORT = 5000;

size_t Warnings(const testing_support::LogCapture& log)
{
    // rfind with position 0 matches at the start of the text only, so this is a prefix test; the
    // line's type must match as well.
    return size_t(std::count_if(log.lines.begin(), log.lines.end(),
                                [](const auto& l)
                                { return l.text.rfind("[NET]: OnRecv: ", 0) == 0 && l.type == 0x304; }));
}

// A sends to B.
class TwoCores : public ::testing::Test
{
protected:
    fabric::Fabric net{11};
    fabric::Host& a = net.AddHost({"10.0.0.1/24", "fd00::1"});
    fabric::Host& b = net.AddHost({"10.0.0.2/24", "fd00::2"});
    jxq::NetworkServiceCore& ca = net.AddCore(a);
    jxq::NetworkServiceCore& cb = net.AddCore(b);
    fabric::PacketRecorder at_b;

    void SetUp() override
    {
        ASSERT_TRUE(ca.Start("a", PORT, {}, 0));
        ASSERT_TRUE(cb.Start("b", PORT, {}, 0));
        // The payloads sent in these tests all begin with 'd', the byte given here.
        at_b.BindTo(cb, 'd');
    }
};

TEST_F(TwoCores, AReceiveErrorReopensOnTheSamePort)
{
    for(int family : {AF_INET, AF_INET6})
    {
        // A new capture for each family, so the three warnings expected below belong to one
        // failure and do not add up over the rounds.
        testing_support::LogCapture log;
        // The IPv6 socket sits one port above the IPv4 one: 5000 and 5001.
        net.FailSocket(b, family, family == AF_INET ? PORT : PORT + 1);
        net.Deliver(0);
        EXPECT_EQ(Warnings(log), 3u);
        EXPECT_EQ(cb.GetUdpPort(), PORT);
        EXPECT_EQ(cb.GetUdpPortV6(), PORT + 1u);
    }
    // One datagram for each family after both failures shows that the reopened sockets still
    // receive, which the port numbers alone would not.
    char v4[] = "d4", v6[] = "d6";
    ASSERT_TRUE(ca._Send(v4, 2, Endpoint("10.0.0.2", PORT), 0));
    ASSERT_TRUE(ca._Send(v6, 2, Endpoint("fd00::2", PORT + 1), 0));
    net.Deliver(10);
    EXPECT_EQ(at_b.Packets().size(), 2u);
}

TEST_F(TwoCores, ReceiveErrorsOnALink)
{
    net.Link(a, b).receive_error = 0.5;
    for(int i = 0; i < 40; i++)
    {
        char data[] = "dx";
        ASSERT_TRUE(ca._Send(data, 2, Endpoint("10.0.0.2", PORT), 0));
    }
    net.Deliver(10);
    fabric::LinkCounters counters = net.Counters(a, b);
    // At a rate of 0.5 about 20 of the 40 datagrams should fail; asking for more than 5 leaves
    // room for an uneven draw.
    EXPECT_GT(counters.receive_errors, 5u);
    // Each datagram must end as an error or as a delivery, with none lost or counted twice.
    EXPECT_EQ(counters.receive_errors + counters.delivered, 40u);
    EXPECT_EQ(at_b.Packets().size(), counters.delivered);
    EXPECT_EQ(cb.GetUdpPort(), PORT);
}

// A socket that cannot be bound again keeps its receive thread in the re-opening: a stop
// meanwhile ends it, and the stop returns.
TEST(UdpSocket, AStopDuringTheReopeningReturns)
{
    fabric::Fabric net(13);
    fabric::Host& b = net.AddHost({"10.0.0.2/24"});
    jxq::NetworkServiceCore& cb = net.AddCore(b);
    ASSERT_TRUE(cb.Start("b", PORT, {}, 0));
    // Takes every port from PORT to PORT + PORT_SEARCH - 1. It must come after Start, which needs
    // PORT itself.
    for(uint16_t p = PORT; p < PORT + jxq::NetworkServiceCore::PORT_SEARCH; p++)
        b.Reserve(AF_INET, p);
    os::_details::SetLogWriteFunction([](const char*, const char*, int, const char*, int, void*) {}, nullptr);
    net.FailSocket(b, AF_INET, PORT);
    // The failure reaches the socket on a thread of its own, as on a receive thread.
    auto receiving = std::async(std::launch::async, [&] { net.Deliver(0); });
    // Still busy after 100 ms, so the Stop below meets a re-opening that is under way.
    EXPECT_EQ(receiving.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    auto stopping = std::async(std::launch::async, [&] { cb.Stop(); });
    EXPECT_EQ(stopping.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(receiving.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    os::_details::SetLogWriteFunction(nullptr, nullptr);
    EXPECT_FALSE(cb.IsRunning());
}
} // namespace
