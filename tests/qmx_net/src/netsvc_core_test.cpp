/*
 * Starts, stops and halts a network service core on a simulated fabric and checks what it reports:
 * ports, open sockets, module bits, start mask, connection state, log lines and posted events. The
 * shared fixture gives a test one unstarted core on a host with an IPv4 and an IPv6 address. Tests
 * that need two hosts or a new world per case build their own fabric, and the last one runs
 * without a fabric, on real threads and real time. Recorders and log captures are created just
 * before the step under test, so their exact counts leave out what came earlier.
 */
#include "qmx_net/src/netsvc_core.h"

#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <string>

namespace
{
using fabric::EventRecorder;
using fabric::Fabric;
using fabric::Host;
using testing_support::LogCapture;

const jxq::DhtAddress NODE_ID = {};

// Counts lines that hold the text, not its occurrences: a line that has it twice counts once.
size_t CountLines(const LogCapture& log, const std::string& part)
{
    return size_t(std::count_if(log.lines.begin(), log.lines.end(),
                                [&](const auto& l) { return l.text.find(part) != std::string::npos; }));
}

// One core on one host of a fabric.
class CoreOnFabric : public ::testing::Test
{
protected:
    // The order of these members matters: host is made from net, and core from both, during
    // construction.
    Fabric net{1};
    Host& host = net.AddHost({"10.0.0.1/24", "fd00::1"});
    jxq::NetworkServiceCore& core = net.AddCore(host);
};

TEST_F(CoreOnFabric, PortZeroLetsTheTransportPickBothPorts)
{
    ASSERT_TRUE(core.Start("n", 0, NODE_ID, 0));
    EXPECT_GE(core.GetUdpPort(), 32768u);
    EXPECT_GE(core.GetUdpPortV6(), 32768u);
    EXPECT_TRUE(core.IsIPv4Open());
    EXPECT_TRUE(core.IsIPv6Open());
    EXPECT_TRUE(core.IsRunning());
    core.Stop();
    EXPECT_EQ(core.GetUdpPort(), 0u);
    EXPECT_EQ(core.GetUdpPortV6(), 0u);
    EXPECT_FALSE(core.IsIPv4Open());
}

TEST_F(CoreOnFabric, PortSearchPassesTakenPorts)
{
    // The reservations cover IPv4 alone. Its search passes 6000 to 6002 and takes 6003, while the
    // IPv6 search starts at the requested port plus one and finds 6001 free; it does not follow
    // the IPv4 result to 6004.
    for(uint16_t p = 6000; p < 6003; p++)
        host.Reserve(AF_INET, p);
    LogCapture log;
    ASSERT_TRUE(core.Start("n", 6000, NODE_ID, 0));
    EXPECT_EQ(core.GetUdpPort(), 6003u);
    EXPECT_EQ(core.GetUdpPortV6(), 6001u);
    // The text stops in the middle of the port number, so one pattern matches the failures on
    // 6000, 6001 and 6002. 98 is EADDRINUSE on Linux.
    EXPECT_EQ(CountLines(log, "[NET]: Primary I/O Socket (ipv4) creation failed (98) on 0.0.0.0:600"), 3u);
    EXPECT_EQ(CountLines(log, "[NET]: Primary I/O Socket (ipv4) created on 0.0.0.0:6003"), 1u);
    EXPECT_EQ(CountLines(log, "[NET]: Primary I/O Socket (ipv6) created on [::]:6001"), 1u);
}

TEST_F(CoreOnFabric, AllPortsTakenFailsTheStartAndEndsStopped)
{
    // 7000 to 7099 is the whole span of one search, so no attempt can succeed and exactly 100
    // failures are logged.
    for(uint16_t p = 7000; p < 7100; p++)
        host.Reserve(AF_INET, p);
    EventRecorder events;
    LogCapture log;
    EXPECT_FALSE(core.Start("n", 7000, NODE_ID, 0));
    EXPECT_EQ(CountLines(log, "creation failed"), 100u);
    EXPECT_FALSE(core.IsRunning());
    EXPECT_EQ(core.GetUdpPort(), 0u);
    EXPECT_FALSE(core.IsIPv6Open());
    EXPECT_EQ(events.Count(jxq::MODULE_NETWORK, jxq::NETWORK_CONNECTIVITY_CHANGED), 1u);
    // A failed start must leave the core able to start again. With one port freed in the middle of
    // the span, the same call now passes 50 taken ports and binds 7050.
    host.Release(AF_INET, 7050);
    ASSERT_TRUE(core.Start("n", 7000, NODE_ID, 0));
    EXPECT_EQ(core.GetUdpPort(), 7050u);
}

// Ports past 65535 are not tried: the search would wrap to 0 and bind some port at random.
TEST_F(CoreOnFabric, PortSearchEndsAt65535)
{
    // The counter is 32 bits wide because a uint16_t would wrap from 65535 to 0 and the loop would
    // never end.
    for(uint32_t p = 65500; p <= 65535; p++)
        host.Reserve(AF_INET, uint16_t(p));
    LogCapture log;
    EXPECT_FALSE(core.Start("n", 65500, NODE_ID, 0));
    // 65500 to 65535 are 36 ports, so the search gives up well before its usual 100 attempts.
    EXPECT_EQ(CountLines(log, "creation failed"), 36u);
    EXPECT_FALSE(core.Start("n", 65530, NODE_ID, 0));
    host.Release(AF_INET, 65535);
    ASSERT_TRUE(core.Start("n", 65535, NODE_ID, 0));
    EXPECT_EQ(core.GetUdpPort(), 65535u);
    EXPECT_FALSE(core.IsIPv6Open()); // 65536 is no port
}

TEST_F(CoreOnFabric, WithoutIPv6TheCoreRunsOnIPv4)
{
    host.ipv6 = false;
    ASSERT_TRUE(core.Start("n", 5000, NODE_ID, 0));
    EXPECT_EQ(core.GetUdpPort(), 5000u);
    EXPECT_FALSE(core.IsIPv6Open());
    EXPECT_EQ(core.GetUdpPortV6(), 0u);
    EXPECT_TRUE(core.IsRunning());
}

TEST_F(CoreOnFabric, ModuleBitsKeepOnlyWhatStarted)
{
    struct Case
    {
        uint32_t mask;
        uint16_t bits;
    } cases[] = {
        // The DHT, gossip data and the relay (both with swarm broadcast) and the tunnels keep their
        // bits; modules not in the library yet clear theirs; behaviour switches and 0x100 to 0x800
        // travel as given; swarm broadcast adds 0x8000 for the DHT or LAN discovery or when asked.
        {0x8, 0x0},     {0x2, 0x8002},   {0x8010, 0x8010},  {0x10000, 0x0}, {0x1000, 0x0},
        {0x960, 0x960}, {0xFFF, 0x8FFF}, {0x20027, 0x8027}, {0x4000, 0x0},  {0x1, 0x1},
    };
    for(const Case& c : cases)
    {
        ASSERT_TRUE(core.Start("n", 5000, NODE_ID, c.mask)) << std::hex << c.mask;
        EXPECT_EQ(core.GetNodeDesc().GetModuleBits(), c.bits) << std::hex << c.mask;
        // The start mask reads back as it was given, even where the module bits were cleared:
        // 0x10000 gives bits 0 but is still reported as 0x10000.
        EXPECT_EQ(core.GetStartMask(), c.mask);
        // 0x20000 starts the core with its data service paused. It does not fit in the 16 module
        // bits, so 0x20027 keeps 0x27 and gains 0x8000, which makes 0x8027.
        EXPECT_EQ(core.IsDataServicePaused(), (c.mask & 0x20000) != 0);
        core.Stop();
        EXPECT_EQ(core.GetNodeDesc().GetModuleBits(), 0u);
    }
}

TEST_F(CoreOnFabric, NodeNameKeepsSixBytes)
{
    ASSERT_TRUE(core.Start("abcdefghi", 5000, NODE_ID, 0));
    jxq::NetworkPeerDesc d = core.GetNodeDesc().Get();
    // The length is given because a name that fills all six bytes leaves no room for a terminator.
    EXPECT_EQ(std::string(d.NodeName, 6), "abcdef");
    core.Stop();
    ASSERT_TRUE(core.Start("xyz", 5000, NODE_ID, 0));
    d = core.GetNodeDesc().Get();
    // The shorter name must be padded with zeros: bytes left from the first start would read
    // "xyzdef". The explicit length keeps the literal's zeros in the comparison.
    EXPECT_EQ(std::string(d.NodeName, 6), std::string("xyz\0\0\0", 6));
    uint8_t raw[12];
    core.GetNodeDesc().CopyTo(raw);
    // In the raw form the name's first byte is at offset 2 and its sixth at offset 7, which is
    // padding here.
    EXPECT_EQ(raw[2], 'x');
    EXPECT_EQ(raw[7], 0);
}

// A stop posts the event even on a core that was never started, and a repeated stop posts it
// again.
TEST_F(CoreOnFabric, StopPostsConnectivityEveryTime)
{
    EventRecorder events;
    core.Stop();
    core.Stop();
    EXPECT_EQ(events.Count(jxq::MODULE_NETWORK, jxq::NETWORK_CONNECTIVITY_CHANGED), 2u);
}

TEST_F(CoreOnFabric, StartOnARunningCoreIsRefused)
{
    ASSERT_TRUE(core.Start("n", 5000, NODE_ID, 0));
    EXPECT_FALSE(core.Start("n", 6000, NODE_ID, 0));
    EXPECT_EQ(core.GetUdpPort(), 5000u);
}

TEST(NetworkServiceCore, AStoppedCoreStartsAgainAndReceives)
{
    Fabric net(1);
    Host& a = net.AddHost({"10.0.0.1/24"});
    Host& b = net.AddHost({"10.0.0.2/24"});
    jxq::NetworkServiceCore& sender = net.AddCore(a);
    jxq::NetworkServiceCore& receiver = net.AddCore(b);
    ASSERT_TRUE(sender.Start("a", 5000, NODE_ID, 0));
    fabric::PacketRecorder packets;
    for(int round = 0; round < 3; round++)
    {
        ASSERT_TRUE(receiver.Start("b", 5000, NODE_ID, 0)) << round;
        packets.BindTo(receiver, 'd');
        // The first byte, 'd', is the type the recorder is bound to. The length 6 leaves out the
        // string's terminator.
        char data[] = "dround";
        ASSERT_TRUE(sender._Send(data, 6, fabric::Endpoint("10.0.0.2", 5000), 0));
        net.Deliver(10);
        // The recorder keeps its packets over the rounds, so the count must go 1, 2, 3; a restart
        // that received nothing would fall behind.
        EXPECT_EQ(packets.Packets().size(), size_t(round + 1));
        receiver.Stop();
    }
}

TEST_F(CoreOnFabric, ThreadsStoppedAndHaltKeepTheBindings)
{
    ASSERT_TRUE(core.Start("n", 5000, NODE_ID, 0x20));
    fabric::PacketRecorder packets;
    packets.BindTo(core, 'd');
    // Lets the core reach the intranet state first, so that the disconnected state below is a
    // change made by the halt.
    net.Run(200);
    ASSERT_EQ(core.GetConnectionState(), jxq::NETWORK_INTRANET);
    EventRecorder events;
    core.CriticalHalt();
    EXPECT_FALSE(core.IsRunning());
    EXPECT_FALSE(core.IsIPv4Open());
    EXPECT_EQ(core.GetConnectionState(), jxq::NETWORK_DISCONNECTED);
    EXPECT_EQ(core.GetPortMappingState(), uint32_t(jxq::PORTMAP_RESOLVING));
    EXPECT_EQ(core.GetNodeDesc().GetModuleBits(), 0u);
    EXPECT_EQ(events.Count(jxq::MODULE_NETWORK, jxq::NETWORK_CONNECTIVITY_CHANGED), 1u);
    EXPECT_EQ(events.Count(jxq::MODULE_CORE, jxq::CORE_CRITICAL_HALT), 1u);
    // The table survives the halt: a restarted core delivers to the old binding.
    ASSERT_TRUE(core.Start("n", 5000, NODE_ID, 0));
    char data[] = "dx";
    // The core sends to its own address, so the datagram comes back through the fabric to the
    // binding made before the halt.
    ASSERT_TRUE(core._Send(data, 2, fabric::Endpoint("10.0.0.1", 5000), 0));
    net.Deliver(10);
    EXPECT_EQ(packets.Packets().size(), 1u);
}

TEST_F(CoreOnFabric, AwaitShutdownReturnsOnStop)
{
    ASSERT_TRUE(core.Start("n", 5000, NODE_ID, 0));
    // The async policy forces a real thread; a deferred call would report deferred, not timeout,
    // in the next check.
    auto waiting = std::async(std::launch::async, [&] { core.AwaitShutdown(); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    core.StopWorkingThreads();
    // Ten seconds is an upper bound; the wait ends as soon as the call returns.
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(CoreOnFabric, LocalServicesOnly)
{
    ASSERT_TRUE(core.StartOnlyLocalServices(0xFFFFF, ""));
    EXPECT_TRUE(core.IsRunning());
    // Of the 20 bits asked for, a start without sockets keeps 0x6000 alone.
    EXPECT_EQ(core.GetStartMask(), 0x6000u);
    EXPECT_EQ(core.GetUdpPort(), 0u);
    EXPECT_FALSE(core.IsIPv4Open());
    EXPECT_EQ(core.GetConnectionState(), jxq::NETWORK_PRIVATE);
    EXPECT_EQ(core.GetPortMappingState(), uint32_t(jxq::PORTMAP_ON));
    EXPECT_EQ(core.GetNodeDesc().GetModuleBits(), 0u);
}

struct CommandLineCase
{
    const char* line;
    bool network; // the sockets started
    // The start mask the options add up to. In the last case -con gives 0x6000 and the other four
    // options together 0x80A8, which makes 0xE0A8.
    uint32_t mask;
};

TEST(NetworkServiceCore, CommandLineStarts)
{
    const CommandLineCase cases[] = {
        {"-mrc", false, 0x0},
        {"-mlt", false, 0x0},
        {"-smb", false, 0x0},
        {"-api", false, 0x4000},
        {"-con", false, 0x6000},
        {"-api:arg -gdp", true, 0x4010},
        {"-pbc -hob", true, 0x60},
        {"-dht -lsm -gnt -nat", true, 0x1007},
        {"-genesis -gnt", true, 0x10001},
        {"--pbc -mlt -mrc -smb -con", true, 0xE0A8},
    };
    for(const CommandLineCase& c : cases)
    {
        Fabric net(1);
        Host& host = net.AddHost({"10.0.0.1/24"});
        jxq::NetworkServiceCore& core = net.AddCore(host);
        os::CommandLine options(c.line);
        ASSERT_TRUE(core.Start(options, 4000)) << c.line;
        // A nonzero UDP port is the sign that the sockets were opened, as a start of the local
        // services leaves it at 0.
        EXPECT_EQ(core.GetUdpPort() != 0, c.network) << c.line;
        EXPECT_EQ(core.GetStartMask(), c.network ? c.mask : c.mask & 0x6000) << c.line;
        EXPECT_TRUE(core.IsRunning()) << c.line;
    }
}

TEST_F(CoreOnFabric, CommandLineParameters)
{
    LogCapture log;
    // The port option wins over the default of 4000 passed below. The log shows the name in full,
    // while the node descriptor keeps six bytes of it.
    os::CommandLine options("-pbc -name:abcdefgh -port:7001 -udp_rcvbuf_size:65536");
    ASSERT_TRUE(core.Start(options, 4000));
    EXPECT_EQ(core.GetUdpPort(), 7001u);
    EXPECT_EQ(std::string(core.GetNodeDesc().Get().NodeName, 6), "abcdef");
    // The text leaves out the day's last digit, so the line also matches where local time is
    // already the 15th.
    EXPECT_EQ(CountLines(log, "[NET]: QMX/Network startup: 2023/11/1"), 1u); // 2023-11-14 22:13 UTC
    EXPECT_EQ(CountLines(log, "[NET]: Service Node Name: abcdefgh"), 1u);
    EXPECT_EQ(CountLines(log, "(ipv4) receive buffer size set to 65536 bytes"), 1u);
    core.Stop();

    // Without a default port: one from 2048 to 32047.
    ASSERT_TRUE(core.Start(os::CommandLine("-hob"), 0));
    // The range lies below 32768, where the fabric's own picks start, so a port inside it was
    // chosen by the core and not by the transport.
    EXPECT_GE(core.GetUdpPort(), 2048u);
    EXPECT_LE(core.GetUdpPort(), 32047u);
}

TEST_F(CoreOnFabric, CommandLineStartFailureIsLogged)
{
    for(uint16_t p = 4000; p < 4100; p++)
        host.Reserve(AF_INET, p);
    LogCapture log;
    EXPECT_FALSE(core.Start(os::CommandLine("-pbc"), 4000));
    ASSERT_EQ(CountLines(log, "Failed to start network service core"), 1u);
}

TEST_F(CoreOnFabric, AppNameIsKeptUnlessEmpty)
{
    core.SetAppNames("vyra", nullptr, nullptr);
    // An empty application name leaves the earlier one in place, even when the other two names are
    // given.
    core.SetAppNames("", "DHT1", "APP1");
    EXPECT_EQ(std::string(core.GetAppName().Begin(), core.GetAppName().GetLength()), "vyra");
}

TEST_F(CoreOnFabric, SecondCoreRegistersNoEventNames)
{
    // The fixture has already made the first core, so its event names are in this snapshot and a
    // second core must leave the text unchanged.
    rt::String before, after;
    jxq::CoreEvents::Get().Jsonify(before);
    net.AddCore(host);
    jxq::CoreEvents::Get().Jsonify(after);
    EXPECT_EQ(std::string(before.Begin(), before.GetLength()), std::string(after.Begin(), after.GetLength()));
    // Without this check two empty lists would compare equal and the test would pass.
    EXPECT_NE(std::string(after.Begin(), after.GetLength()).find("\"NETWORK_PREPARE_PROGRESS_NOTIFY\""),
              std::string::npos);
}

// On the system's seam the ticking is a thread of its own: one that ended with a stop runs again
// after a restart of the local services.
TEST(NetworkServiceCore, LocalServicesRestartKeepsTicking)
{
    jxq::NetworkServiceCore core;
    // The core calls OnTick from its ticking thread, so the count is guarded by the lock and each
    // call wakes the waiting test.
    struct Ticked
    {
        std::mutex lock;
        std::condition_variable seen;
        int count = 0;
        void OnTick(uint32_t, int64_t)
        {
            std::lock_guard<std::mutex> hold(lock);
            count++;
            seen.notify_all();
        }
    } ticked;
    for(int round = 0; round < 3; round++)
    {
        ASSERT_TRUE(core.StartOnlyLocalServices(0x4000, ""));
        core.SetOnTickCallback(&ticked, &Ticked::OnTick);
        std::unique_lock<std::mutex> hold(ticked.lock);
        int target = ticked.count + 2; // the call at subscription, then one tick
        // A failure here does not leave the loop, so the stop below still ends the ticking before
        // the counter is destroyed, which happens before the core's own destruction.
        EXPECT_TRUE(
            ticked.seen.wait_for(hold, std::chrono::seconds(10), [&] { return ticked.count >= target; }))
            << round;
        // Released before the stop: a tick under way needs this lock to finish, and a stop that
        // waits for it would hang.
        hold.unlock();
        core.StopWorkingThreads();
        EXPECT_FALSE(core.IsRunning());
    }
}
} // namespace
