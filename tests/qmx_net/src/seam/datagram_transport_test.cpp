// The system transport's one datagram to many destinations, on loopback sockets that are read
// after the call (loopback queues a datagram before its send returns).
#include "qmx_net/src/seam/datagram_transport.h"

#include "Nubo/core/inet/socket.h"
#include "tests/qmx_net/fabric/namespace_thread.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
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

namespace
{
// SendInOrder over a scripted system: each call of send_many answers the next scripted count
// (negative: none went; more than asked: all of them), send_one fails for the listed datagrams.
struct ScriptedSends
{
    std::vector<int> many;
    std::vector<uint32_t> one_fails;
    std::vector<uint32_t> sent; // every datagram that went, in the order it went
    size_t calls = 0;

    uint32_t Run(uint32_t count, uint32_t run)
    {
        auto send_many = [&](uint32_t first, uint32_t n)
        {
            int went = calls < many.size() ? std::min(many[calls], int(n)) : int(n);
            calls++;
            for(int i = 0; i < went; i++)
                sent.push_back(first + uint32_t(i));
            return went;
        };
        auto send_one = [&](uint32_t i)
        {
            if(std::find(one_fails.begin(), one_fails.end(), i) != one_fails.end())
                return false;
            sent.push_back(i);
            return true;
        };
        return jxq::SendInOrder(count, run, send_many, send_one);
    }
};

TEST(SendInOrder, StopsAtTheFirstDatagramThatFailsAlone)
{
    struct Case
    {
        const char* name;
        std::vector<int> many;
        std::vector<uint32_t> one_fails;
        uint32_t went;
    };
    const Case cases[] = {
        {"all in runs", {}, {}, 150},
        {"a short run, the stopper alone, then on", {10}, {}, 150},
        {"full buffer (none went), then room", {-1, -1}, {}, 150},
        {"a hard error in the middle", {64, 5}, {69}, 69},
        {"the stopper goes, a later one fails", {3, 20, 62}, {87}, 87},
        {"a failure at the first", {-1}, {0}, 0},
    };
    for(const Case& c : cases)
    {
        ScriptedSends s{c.many, c.one_fails, {}, 0};
        EXPECT_EQ(s.Run(150, 64), c.went) << c.name;
        std::vector<uint32_t> in_order(c.went);
        for(uint32_t i = 0; i < c.went; i++)
            in_order[i] = i;
        EXPECT_EQ(s.sent, in_order) << c.name;
    }
}

void MakeSink(inet::Socket& sink, sockaddr_in& to)
{
    ASSERT_TRUE(sink.Create(Loopback4(0), SOCK_DGRAM));
    int room = 1 << 20; // the whole call's datagrams wait here until the test reads them
    setsockopt(sink.GetHandle(), SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
    to = Loopback4(sink.GetBindPort());
}

// A bound sending socket and two loopback sinks with room for a whole call's datagrams.
struct TwoSinks
{
    jxq::SystemTransport transport;
    QuietSocket socket{transport};
    inet::Socket sinks[2];
    sockaddr_in to[2];
    const sockaddr_in refused = Loopback4(0); // port 0: the system refuses the send

    void Open()
    {
        ASSERT_TRUE(socket.Bind(Loopback4(0)));
        for(int k = 0; k < 2; k++)
            MakeSink(sinks[k], to[k]);
    }
};

// Datagrams of their own to two sinks in turn, more than one system call takes: each sink gets
// its own in order; a datagram the system refuses ends the call there, errno telling why.
TEST(SystemTransport, SendEachSendsInOrderUntilOneFails)
{
    constexpr uint32_t COUNT = 150;
    TwoSinks s;
    ASSERT_NO_FATAL_FAILURE(s.Open());
    auto& [transport, socket, sinks, to, refused] = s;
    std::vector<std::string> texts;
    for(uint32_t i = 0; i < COUNT; i++)
        texts.push_back("datagram " + std::to_string(i));
    for(int refused_at : {-1, 0, 40, 63, 64, 149})
    {
        std::vector<jxq::OutgoingDatagram> run;
        std::vector<std::string> expected[2];
        for(uint32_t i = 0; i < COUNT; i++)
        {
            const sockaddr_in& address = int(i) == refused_at ? refused : to[i % 2];
            run.push_back({texts[i].data(), uint32_t(texts[i].size()),
                           reinterpret_cast<const sockaddr*>(&address), sizeof(sockaddr_in)});
            if(refused_at < 0 || int(i) < refused_at)
                expected[i % 2].push_back(texts[i]);
        }
        errno = 0;
        EXPECT_EQ(socket.SendEach(run.data(), COUNT), refused_at < 0 ? COUNT : uint32_t(refused_at))
            << refused_at;
        if(refused_at >= 0)
        {
            EXPECT_NE(errno, 0) << refused_at;
        }
        for(int k = 0; k < 2; k++)
            EXPECT_EQ(Drain(sinks[k]), expected[k]) << refused_at << " sink " << k;
    }
}
} // namespace

namespace
{
// Datagrams that name their index, each of its own length.
struct Datagrams
{
    std::vector<std::string> texts;
    std::vector<jxq::OutgoingDatagram> run;

    void Add(uint32_t len, const sockaddr_in& to)
    {
        std::string text = std::to_string(texts.size()) + ":";
        text.resize(len, char('a' + texts.size() % 26));
        texts.push_back(text.substr(0, len));
        run.push_back({nullptr, len, reinterpret_cast<const sockaddr*>(&to), sizeof(sockaddr_in)});
    }
    // The data pointers, once every text is in place.
    const jxq::OutgoingDatagram* Run()
    {
        for(size_t i = 0; i < run.size(); i++)
            run[i].data = texts[i].data();
        return run.data();
    }
};

// Runs of datagrams to one destination: longer than one system call takes, ended by a shorter
// datagram, by a longer one, by an empty one and by another destination. Each datagram arrives
// whole and on its own, in order; a refused one in the middle of a run ends the call there.
TEST(SystemTransport, SendEachDeliversRunsToOneDestinationAsTheirOwnDatagrams)
{
    TwoSinks s;
    ASSERT_NO_FATAL_FAILURE(s.Open());
    auto& [transport, socket, sinks, to, refused] = s;
    for(int refused_at : {-1, 0, 30, 64, 71})
    {
        Datagrams d;
        std::vector<int> sink_of;
        auto add = [&](uint32_t count, uint32_t len, int sink)
        {
            for(uint32_t i = 0; i < count; i++)
            {
                bool refuse = int(d.texts.size()) == refused_at;
                d.Add(len, refuse ? refused : to[sink]);
                sink_of.push_back(refuse ? -1 : sink);
            }
        };
        add(70, 600, 0); // more than one call takes
        add(1, 200, 0);  // a shorter one ends the run
        add(5, 600, 0);
        add(1, 900, 0); // a longer one cannot join the run
        add(2, 900, 0);
        add(1, 0, 0); // nor an empty one
        add(3, 600, 1);
        add(3, 600, 0);
        const uint32_t count = uint32_t(d.texts.size());
        const uint32_t went = refused_at < 0 ? count : uint32_t(refused_at);
        std::vector<std::string> expected[2];
        for(uint32_t i = 0; i < went; i++)
            expected[sink_of[i]].push_back(d.texts[i]);
        EXPECT_EQ(socket.SendEach(d.Run(), count), went) << refused_at;
        for(int k = 0; k < 2; k++)
            EXPECT_EQ(Drain(sinks[k]), expected[k]) << refused_at << " sink " << k;
    }
}

// A path too narrow for the run's datagrams (loopback with a small MTU, in a namespace): the
// system refuses to cut the run, and the datagrams go one by one, fragmented, all of them.
TEST(SystemTransport, SendEachSendsARunThePathCannotCarryCutOneByOne)
{
    if(geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    fabric::NamespaceThread ns;
    if(!ns.Unshared())
        GTEST_SKIP() << "unshare(CLONE_NEWNET) refused: no network namespaces here";
    ASSERT_TRUE(ns.Sh("ip link set lo mtu 1000 up")) << "iproute2 cannot set loopback's MTU";
    jxq::SystemTransport transport;
    QuietSocket socket(transport);
    inet::Socket sink;
    sockaddr_in to;
    ns.Run(
        [&]
        {
            ASSERT_TRUE(socket.Bind(Loopback4(0)));
            MakeSink(sink, to);
        });
    Datagrams d;
    for(int i = 0; i < 20; i++)
        d.Add(i == 19 ? 1100 : 1200, to);
    EXPECT_EQ(socket.SendEach(d.Run(), 20), 20u);
    EXPECT_EQ(Drain(sink), d.texts);
}
} // namespace
