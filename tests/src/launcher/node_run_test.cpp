// The program as a user runs it, started as a child process: on 127.0.0.1 with "node" (LAN
// discovery and UPnP off, so nothing it sends leaves the loopback), on ports the kernel had free,
// with its data directories in a temporary folder and its standard input a pipe.
#include "tests/src/launcher/node_process.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using launcher_test::NodeProcess;
using launcher_test::NodeUp;
using testing_support::TempFolder;

using launcher_test::STOPPED;

// An IPv4 UDP socket on any address; port 0 takes one the kernel picks.
struct UdpSocket
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool bound = false;

    explicit UdpSocket(int port = 0)
    {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(uint16_t(port));
        bound = bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) == 0;
    }
    ~UdpSocket() { close(fd); }
    int Port() const
    {
        sockaddr_in at{};
        socklen_t size = sizeof(at);
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
        return ntohs(at.sin_port);
    }
};

int FreePort() { return UdpSocket().Port(); }

// Count UDP ports in a row, all held here: a port that another process holds now may be free by the
// time the node looks, so a start is tried again until every port of its row could be bound. A busy
// machine holds ports all over the range, so a run that meets a taken port starts again just past
// it rather than at another port of the kernel's choice.
std::vector<std::unique_ptr<UdpSocket>> HoldPortsInARow(int count)
{
    int first = FreePort();
    for(int attempt = 0; attempt < 1000; attempt++)
    {
        if(first + count - 1 > 65535)
            first = FreePort();
        std::vector<std::unique_ptr<UdpSocket>> held;
        for(int port = first; port < first + count; port++)
            if(!held.emplace_back(std::make_unique<UdpSocket>(port))->bound)
                break;
        if(held.back()->bound)
            return held;
        first += int(held.size());
    }
    return {};
}

class NodeRun : public ::testing::Test
{
protected:
    TempFolder temp;

    std::unique_ptr<NodeProcess> Run(const std::string& data, int port, std::vector<std::string> more = {})
    {
        std::vector<std::string> args = {"-box:" + temp / data, "-datadir:" + temp / data,
                                         "-port:" + std::to_string(port), "-node"};
        args.insert(args.end(), more.begin(), more.end());
        auto node = std::make_unique<NodeProcess>(args);
        EXPECT_TRUE(node->Started());
        return node;
    }
    // A node with its console, once it is up.
    std::unique_ptr<NodeProcess> Start(const std::string& data, NodeUp& up,
                                       std::vector<std::string> more = {"-con"})
    {
        auto node = Run(data, FreePort(), more);
        std::optional<NodeUp> said = launcher_test::WaitUntilUp(*node);
        EXPECT_TRUE(said) << node->Output();
        if(said)
            up = *said;
        return node;
    }
    static void ExpectStopsWith(NodeProcess& node, int signal)
    {
        ASSERT_TRUE(node.Signal(signal));
        EXPECT_EQ(node.WaitForExit(), 0) << node.Output();
        ASSERT_FALSE(node.Lines().empty());
        EXPECT_EQ(node.Lines().back(), STOPPED) << node.Output();
    }
};

// The video server's port from the line of the services a node runs, 0 without it.
int VideoPort(NodeProcess& node)
{
    const std::string running = "[APP]: Running: message relay, file exchange, video server on 127.0.0.1:";
    std::optional<std::string> line = node.WaitForLine(running);
    return line ? std::atoi(line->c_str() + running.size()) : 0;
}

// The second node's "bootstrap.nodes" (in its cache, the box's "temp") names the first at
// 127.0.0.2, which reaches the same socket (the file refuses 127.0.0.1); each DHT then holds the
// other, and both end on SIGTERM while the relay, the file exchange and the video server run.
TEST_F(NodeRun, TwoNodesFindEachOtherThroughTheBootstrapFileAndStopOnSigterm)
{
    NodeUp first, second;
    auto a = Start("a", first);
    temp.Put("b/temp/bootstrap.nodes", "127.0.0.2:" + std::to_string(first.port) + "\n");
    auto b = Start("b", second);
    ASSERT_NE(first.id, second.id);
    std::vector<uint16_t> video_ports;
    for(NodeProcess* node : {a.get(), b.get()})
    {
        video_ports.push_back(uint16_t(VideoPort(*node)));
        EXPECT_TRUE(testing_support::ListensOnLoopback(video_ports.back())) << node->Output();
        ASSERT_TRUE(node->Type("net.report -repeat"));
        EXPECT_TRUE(node->WaitForLine("DHT:1 ")) << node->Output();
    }
    EXPECT_NE(video_ports[0], video_ports[1]);
    ExpectStopsWith(*a, SIGTERM);
    ExpectStopsWith(*b, SIGTERM);
    EXPECT_TRUE(a->WaitForLine("[APP]: Stopping on SIGTERM"));
    EXPECT_FALSE(testing_support::ListensOnLoopback(video_ports[0]));
}

TEST_F(NodeRun, ARestartedNodeKeepsItsIdentifier)
{
    NodeUp first, again;
    auto a = Start("a", first);
    ExpectStopsWith(*a, SIGTERM);
    EXPECT_EQ(testing_support::ReadAll(temp / "a/nodeid.conf"), first.id + "\n");
    a = Start("a", again);
    EXPECT_EQ(again.id, first.id);
    ExpectStopsWith(*a, SIGTERM);
}

TEST_F(NodeRun, TheConsoleAnswersAndQuitOrExitEndsTheProgram)
{
    for(const char* stop : {"quit", "exit"})
    {
        NodeUp up;
        auto node = Start("n", up);
        EXPECT_TRUE(node->WaitForLine("; type quit to stop"));
        ASSERT_TRUE(node->Type("net.uptime"));
        EXPECT_TRUE(node->WaitForLine(" second"));
        // The social node's own word: a special-use address lies in no country.
        ASSERT_TRUE(node->Type("osn.location 127.0.0.1"));
        EXPECT_TRUE(node->WaitForLine("127.0.0.1 Earth"));
        ASSERT_TRUE(node->Type("no.such.command"));
        EXPECT_TRUE(node->WaitForLine("ERR: Command execution failed, or is not recognized."));
        ASSERT_TRUE(node->Type(stop));
        EXPECT_EQ(node->WaitForExit(), 0) << stop << node->Output();
        EXPECT_TRUE(node->WaitForLine("[APP]: Stopping on the console's request"));
        EXPECT_EQ(node->Lines().back(), STOPPED);
    }
}

// Standard input is a pipe here, so without "con" there is no console and SIGINT stops it.
TEST_F(NodeRun, WithoutConAPipeGetsNoConsoleAndSigintStops)
{
    NodeUp up;
    auto node = Start("n", up, {});
    EXPECT_TRUE(node->WaitForLine("; stop with Ctrl-C"));
    ExpectStopsWith(*node, SIGINT);
    EXPECT_TRUE(node->WaitForLine("[APP]: Stopping on SIGINT"));
}

// Nothing is written anywhere when the data directory cannot be made or written: not in the
// working folder, not in the home folder the default would use.
TEST_F(NodeRun, ADataDirectoryThatCannotBeMadeOrWrittenEndsTheStartWithAReason)
{
    temp.Put("file", "x");
    struct Case
    {
        std::string data, said;
    } cases[] = {
        {temp / "file/sub", "cannot create the data directory " + temp / "file/sub" + ": "},
        {"/proc", "cannot write in the data directory /proc: "},
    };
    for(const Case& c : cases)
    {
        std::filesystem::create_directories(temp / "home");
        std::filesystem::create_directories(temp / "work");
        NodeProcess node({"-datadir:" + c.data, "-node"}, {"HOME=" + temp / "home", "XDG_DATA_HOME"},
                         temp / "work");
        ASSERT_TRUE(node.Started());
        EXPECT_EQ(node.WaitForExit(), 1) << node.Output();
        EXPECT_NE(node.Output().find("[APP]: The node did not start: " + c.said), std::string::npos)
            << node.Output();
        EXPECT_TRUE(std::filesystem::is_empty(temp / "home"));
        EXPECT_TRUE(std::filesystem::is_empty(temp / "work"));
    }
}

// The core searches the 99 ports after a taken one; with all 100 taken the start fails and says so.
TEST_F(NodeRun, ATakenPortIsSearchedPastAndAFullSearchSaysWhy)
{
    const int first = FreePort();
    {
        UdpSocket taken(first);
        ASSERT_TRUE(taken.bound);
        auto node = Run("a", first);
        std::optional<NodeUp> up = launcher_test::WaitUntilUp(*node);
        ASSERT_TRUE(up) << node->Output();
        EXPECT_GT(up->port, first);
        EXPECT_LT(up->port, first + 100);
        ExpectStopsWith(*node, SIGTERM);
    }
    const std::vector<std::unique_ptr<UdpSocket>> all = HoldPortsInARow(100);
    ASSERT_EQ(all.size(), 100u);
    const int from = all.front()->Port();
    auto node = Run("a", from);
    EXPECT_EQ(node->WaitForExit(), 1) << node->Output();
    EXPECT_NE(node->Output().find("Failed to start network service core"), std::string::npos);
    EXPECT_NE(node->Output().find("[APP]: The node did not start: no UDP port is free from " +
                                  std::to_string(from) + " to " + std::to_string(from + 99)),
              std::string::npos)
        << node->Output();
}

// A port past the last one is refused with its own reason, not as a full search.
TEST_F(NodeRun, APortAbove65535EndsTheStartWithAReason)
{
    auto node = Run("a", 99999);
    EXPECT_EQ(node->WaitForExit(), 1) << node->Output();
    EXPECT_NE(node->Output().find("[APP]: The node did not start: the UDP port 99999 is above 65535"),
              std::string::npos)
        << node->Output();
}

// Another process floods the node's port while it stops: the stop still ends within 2 s.
TEST_F(NodeRun, SigtermUnderADatagramFloodEndsWithinTwoSeconds)
{
    NodeUp up;
    auto node = Start("n", up, {});
    std::atomic<bool> flooding{true};
    std::atomic<uint64_t> sent{0};
    std::thread flood(
        [&]
        {
            UdpSocket from;
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(uint16_t(up.port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            uint8_t datagram[1200] = {};
            for(uint32_t i = 0; flooding; i++)
            {
                datagram[0] = uint8_t(i); // every packet kind in turn
                datagram[1 + i % 1000] = uint8_t(i >> 8);
                if(sendto(from.fd, datagram, sizeof(datagram), 0, reinterpret_cast<sockaddr*>(&to),
                          sizeof(to)) > 0)
                    sent++;
            }
        });
    while(sent < 20000)
        std::this_thread::yield();
    ASSERT_TRUE(node->Signal(SIGTERM));
    std::optional<int> status = node->WaitForExit(std::chrono::seconds(2));
    flooding = false;
    flood.join();
    EXPECT_EQ(status, 0) << node->Output();
}
} // namespace
