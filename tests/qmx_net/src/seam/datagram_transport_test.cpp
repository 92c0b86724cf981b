// The system transport's one datagram to many destinations, on loopback sockets that are read
// after the call (loopback queues a datagram before its send returns).
#include "qmx_net/src/seam/datagram_transport.h"

#include "Nubo/core/inet/socket.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace
{
using testing_support::Loopback4;

class QuietSocket : public jxq::TransportSocket
{
public:
    using TransportSocket::TransportSocket;
    void OnRecv(inet::Datagram*) override {}
};

// What arrived at a sink since the last call, without waiting.
std::vector<std::string> Drain(const inet::Socket& sink)
{
    std::vector<std::string> got;
    char buffer[2048];
    for(ssize_t n; (n = recv(sink.GetHandle(), buffer, sizeof(buffer), MSG_DONTWAIT)) >= 0;)
        got.emplace_back(buffer, size_t(n));
    return got;
}

// More destinations than one system call takes, and one the system refuses at either end, at a
// call's boundary or in the middle: all others get the datagram.
TEST(SystemTransport, SendToEachReachesEveryOtherDestination)
{
    constexpr uint32_t SINKS = 70;
    jxq::SystemTransport transport;
    QuietSocket socket(transport);
    ASSERT_TRUE(socket.Bind(Loopback4(0)));
    std::vector<std::unique_ptr<inet::Socket>> sinks;
    std::vector<sockaddr_in> sink_addresses;
    for(uint32_t i = 0; i < SINKS; i++)
    {
        ASSERT_TRUE(sinks.emplace_back(std::make_unique<inet::Socket>())->Create(Loopback4(0), SOCK_DGRAM));
        sink_addresses.push_back(Loopback4(sinks.back()->GetBindPort()));
    }
    const sockaddr_in refused = Loopback4(0); // port 0: the system refuses the send
    const std::string datagram = "one datagram for all";
    for(int refused_at : {-1, 0, 31, 63, 64, int(SINKS)})
    {
        std::vector<sockaddr_in> to = sink_addresses;
        if(refused_at >= 0)
            to.insert(to.begin() + refused_at, refused);
        EXPECT_EQ(
            socket.SendToEach(datagram.data(), uint32_t(datagram.size()), to.data(), uint32_t(to.size())),
            SINKS)
            << refused_at;
        for(uint32_t i = 0; i < SINKS; i++)
            EXPECT_EQ(Drain(*sinks[i]), std::vector<std::string>{datagram}) << refused_at << " " << i;
    }
    EXPECT_EQ(socket.SendToEach(datagram.data(), uint32_t(datagram.size()), &refused, 1), 0u);
}
} // namespace
