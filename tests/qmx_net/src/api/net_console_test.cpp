// The core's console commands "net.*" and its state report.
#include "Nubo/core/os/tos_time.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/gossip_nettime.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/src/api/api_fixture.h"

#include <cstring>
#include <functional>
#include <latch>
#include <thread>

namespace
{
using api_test::ApiCore;

// What "net.<command>" writes.
std::string NetOf(jxq::NetworkServiceCore& core, const std::string& line, bool* done = nullptr)
{
    rt::String out;
    // The return value says whether the command was recognised, which the text alone cannot tell:
    // some recognised commands write nothing.
    bool ok = core._OnExecuteCommand(os::CommandLine(rt::String_Ref(line)), out);
    if(done)
        *done = ok;
    return std::string(out.Begin(), out.GetLength());
}

// A bare socket on a host of its own, to see what an invitation sends.
std::unique_ptr<fabric::RawSocket> RawOn(fabric::Fabric& net, const std::string& address, uint16_t port)
{
    // The socket belongs to the caller and its host to the fabric. The port is opened for IPv4
    // only, so the address must be an IPv4 one.
    auto raw = std::make_unique<fabric::RawSocket>(*net.AddHost({address}).Seam().transport);
    EXPECT_TRUE(raw->Open(AF_INET, port));
    return raw;
}

class NetConsole : public ApiCore
{
protected:
    void SetUp() override { Start(); }
    std::string Net(const std::string& line, bool* done = nullptr) { return NetOf(core, line, done); }
};

TEST_F(NetConsole, TimeForms)
{
    // The expected texts are exact to the millisecond, which holds because nothing in this test
    // runs the fabric's time forward.
    std::string ms = std::to_string(core.GetNetworkTime());
    std::string local(rt::String(rt::tos::Timestamp<>(core.GetNetworkTime(), true)).Begin());
    std::string utc(rt::String(rt::tos::Timestamp<>(core.GetNetworkTime(), false)).Begin());
    // When options are combined, -ts wins over -all and -reset over -genesis. Words after "time"
    // are ignored, as in "net.time.extra". This core runs without the gossip clock, so -b has
    // nothing to say and -all shows no clock figures.
    const std::pair<const char*, std::string> cases[] = {
        {"net.time", local},
        {"net.time -gmt", utc},
        {"net.time -ts -all", ms},
        {"net.time -timestamp", ms},
        {"net.time -all -gmt", utc + " (" + ms + ")"},
        {"net.time -reset", "Network time is reset, start resolving now"},
        {"net.time -genesis -reset", "Network time is reset, start resolving now"},
        {"net.time -genesis", "Network time is reset as genesis, and start casting"},
        {"net.time -b", ""},
        {"net.time.extra -ts", ms},
    };
    for(const auto& [line, out] : cases)
        EXPECT_EQ(Net(line), out) << line;
}

TEST_F(NetConsole, UptimeRoundsToWholeSeconds)
{
    // 25 ticks of 100 ms are 2500 ms: the whole seconds round up to 3, while the brackets keep the
    // exact span.
    RunTicks(25);
    EXPECT_EQ(Net("net.uptime"), "3 (" + std::string(rt::String(rt::tos::TimeSpan<>(2500)).Begin()) + ")");
}

TEST_F(NetConsole, InviteAnswers)
{
    // The cases show the order of the checks: a missing address, then one that does not parse,
    // then a zero port, and only then whether the module is running. So "nowhere:0" is refused for
    // its address and not for its port. "-lsm" picks LAN discovery and "-s:2" a swarm of the DHT,
    // both off here.
    const std::pair<const char*, const char*> cases[] = {
        {"net.invite", "Invite peer missing IP address and port"},
        {"net.invite \"\"", "Invite peer missing IP address and port"},
        {"net.invite nowhere", "Invite peer failed to parse IP address 'nowhere'"},
        {"net.invite 10.0.0.2:0", "Invite peer should not have a zero port"},
        {"net.invite [fd00::2]:00", "Invite peer should not have a zero port"},
        {"net.invite nowhere:0", "Invite peer failed to parse IP address 'nowhere:0'"},
        {"net.invite 10.0.0.2:5000 -lsm", "Local swarm (LSM) is off"},
        {"net.invite [fd00::2]:5000 -s:2", "Distributed Hash table (DHT) is off"},
    };
    for(const auto& [line, out] : cases)
        EXPECT_EQ(Net(line), out) << line;
}

TEST_F(NetConsole, UnknownWordsAreNotRecognised)
{
    // Starts as true, so the false below must have come from the command.
    bool done = true;
    Net("net.nothing", &done);
    EXPECT_FALSE(done);
    Net("net.events", &done);
    EXPECT_TRUE(done);
    EXPECT_NE(Net("net.events").find("\"MODULE_NETWORK\""), std::string::npos);
}

TEST_F(NetConsole, ReachedFromTheConsole)
{
    // Goes in through the console's input, where the other tests of this fixture call the core
    // directly.
    EXPECT_EQ(TypeLine("net.time -genesis"),
              std::vector<std::string>{"Network time is reset as genesis, and start casting"});
}

// Without the DHT the access points are the local endpoints.
TEST_F(NetConsole, AccessPointsOfALocalNode)
{
    // Each pair counts IPv4 before IPv6, so LOC=1/0 is the single IPv4 endpoint listed at the end.
    // The public heading is written even with nothing under it.
    EXPECT_EQ(Net("net.ap"),
              "Access Points PUB=0/0 LOC=1/0 BNC=0/0\nPublic IPs:\nLocal IPs:\n    10.0.0.1:5000\n");
}

using NetConsoleWithDht = ApiCore;

// The join-swarm transaction the number names takes the invitation; the conn-swarm table holds none.
TEST_F(NetConsoleWithDht, InviteLooksForTheSwarmAndTheReportCountsNodes)
{
    // ApiCore itself starts nothing here, so each test of this fixture starts the core with the
    // services it needs.
    Start(jxq::NETSVC_DHT | jxq::NETSVC_API);
    auto invited = RawOn(net, "10.0.0.2/24", 6000);
    jxq::DhtAddress swarm;
    std::memset(swarm.Bytes, 7, sizeof(swarm.Bytes));
    // The number is what the invitations below refer to, so it has to be exactly 1.
    ASSERT_EQ(core._GetSwarmBroadcast()->Join(swarm, 8, {}), 1u);
    // "-c" searches the conn-swarm table, where #1 does not exist although a join has that number.
    // An invitation that goes out answers with empty text.
    const std::pair<const char*, const char*> cases[] = {
        {"net.invite 10.0.0.2:6000 -s:3", "Swarm #3 is not found"},
        {"net.invite 10.0.0.2:6000 -c", "Swarm #1 is not found"},
        {"net.invite 10.0.0.2:6000 -swarm:1", ""},
    };
    for(const auto& [line, text] : cases)
        EXPECT_EQ(NetOf(core, line), text) << line;
    net.Deliver(10);
    // Three commands but one packet: the two refused invitations sent nothing.
    ASSERT_EQ(invited->Received().size(), 1u);
    // A bencoded dictionary begins with 'd', which marks this as a DHT message.
    EXPECT_EQ(invited->Received()[0].bytes[0], 'd');

    rt::String out;
    core.GetNetStateReport(out);
    std::string report(out.Begin(), out.GetLength());
    // A running DHT shows its node count, here 0, where a service that is not running shows "off".
    EXPECT_NE(report.find("\nDHT:0 LSM:off "), std::string::npos) << report;
    EXPECT_NE(report.find(")\n\n"), std::string::npos) << report; // the DHT's own report follows
}

// The console runs on a thread of its own: a stop deletes the DHT only between its commands,
// and the commands after it find the DHT gone.
TEST_F(NetConsoleWithDht, ConsoleCommandsWhileTheCoreStops)
{
    Start(jxq::NETSVC_DHT | jxq::NETSVC_API | jxq::NETSVC_CON);
    net.Run(300);
    // Two parties, the typing thread and this one, so that the stop falls among the commands and
    // not before or after them all.
    std::latch start(2);
    std::thread reader(
        [&]
        {
            start.arrive_and_wait();
            // The reports' text is not checked, as it depends on how far the stop has come.
            for(int i = 0; i < 50; i++)
                console.Type("net.report");
        });
    start.arrive_and_wait();
    core.Stop();
    // Joined before the last command, which is then certain to run after both the stop and the
    // other thread's commands.
    reader.join();
    EXPECT_EQ(TypeLine("net.invite 10.0.0.2:5000"),
              std::vector<std::string>{"Distributed Hash table (DHT) is off"});
}

// "mlt" reaches the tunnels while they exist, and is not recognised without them.
TEST_F(NetConsoleWithDht, TunnelCommandsReachTheTunnelsOnlyWhileTheyExist)
{
    Start(jxq::NETSVC_MLT | jxq::NETSVC_API);
    rt::String out;
    // The commands are given to the API's handler directly, as this core is started without the
    // console service. The handler is still there after the stop; only the tunnels' words are gone
    // from it.
    jxq::CommandHandler& commands = core.GetLocalApi()->GetCommandHandler();
    EXPECT_TRUE(commands.Execute(os::CommandLine("mlt.stat"), out));
    // Knowing the first word is not enough: a tunnel command that does not exist is refused like a
    // foreign one.
    EXPECT_FALSE(commands.Execute(os::CommandLine("mlt.nothing"), out));
    core.Stop();
    EXPECT_FALSE(commands.Execute(os::CommandLine("mlt.stat"), out));
}

// "gdp" reaches the gossip data layer from the console once the layer enables it, and is not
// recognised before that nor after the core has deleted the layer.
TEST_F(NetConsoleWithDht, GossipDataWordsReachTheLayerOnceEnabled)
{
    Start(jxq::NETSVC_SMB | jxq::NETSVC_GDP | jxq::NETSVC_API | jxq::NETSVC_CON);
    jxq::GossipDataPropagation* gdp = core.GetGossipData();
    ASSERT_NE(gdp, nullptr);
    // What the console prints for a line nobody takes, whether the first word or the one after it
    // is unknown.
    const std::vector<std::string> refused{"ERR: Command execution failed, or is not recognized."};
    EXPECT_EQ(TypeLine("gdp.off"), refused);
    // "gdp.off" sets the level to 0, so the unchanged 1 proves that the refused command did not
    // reach the layer.
    EXPECT_EQ(gdp->GetLogLevel(), 1);

    gdp->EnableCommand();
    EXPECT_EQ(TypeLine("gdp.off"), std::vector<std::string>{"OK: Command executed."});
    EXPECT_EQ(gdp->GetLogLevel(), 0);
    const std::vector<std::string> workload = TypeLine("gdp.workload");
    ASSERT_EQ(workload.size(), 1u);
    EXPECT_NE(workload[0].find("\"GDP_DropedBytes\": 0"), std::string::npos) << workload[0];
    const std::vector<std::string> report = TypeLine("gdp.report");
    ASSERT_EQ(report.size(), 1u);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(report[0].rfind("*** Gossip Data Service  ***", 0), 0u) << report[0];
    EXPECT_EQ(TypeLine("gdp.nothing"), refused);

    // The stop deletes the layer, so `gdp` must not be used from here on.
    core.Stop();
    EXPECT_EQ(core.GetGossipData(), nullptr);
    rt::String out;
    EXPECT_FALSE(core.GetLocalApi()->GetCommandHandler().Execute(os::CommandLine("gdp.report"), out));
}

TEST(NetStateReport, DisconnectedIsOneLine)
{
    fabric::Fabric net{3};
    fabric::Host& host = net.AddHost({});
    // Neither started nor given an address, the core still has to answer, and the whole report is
    // this one line without a newline.
    jxq::NetworkServiceCore& core = net.AddCore(host);
    rt::String out;
    core.GetNetStateReport(out);
    EXPECT_EQ(out, rt::String_Ref("*** All Local Networks are Disconnected ***"));
}

TEST_F(NetConsole, ReportOfAConnectedCore)
{
    // Gives the core time to connect; before that the report would be the single line about
    // disconnected networks.
    net.Run(300);
    std::string report = Net("net.report");
    std::string head = "*** Network State Report ***\nPrivate Intranet: ";
    ASSERT_EQ(report.substr(0, head.size()), head) << report;
    EXPECT_NE(report.find(" (10.0.0.1:5000)\nIPv6:"), std::string::npos) << report;
    // The count is read after the report was written, and the two agree because no tick comes in
    // between.
    EXPECT_NE(report.find(" Tick:" + std::to_string(core.GetTickCount()) + "\n"), std::string::npos);
    EXPECT_NE(
        report.find("\nDHT:off LSM:off GNT:off GDP:off PBC:off HOB:off MLT:off \nAPI:on NAT:off\nNetTime: "),
        std::string::npos)
        << report;
    // Services that are off leave out their own parts: no clock figures after the time and no LAN
    // discovery section.
    EXPECT_EQ(report.find("D/V="), std::string::npos) << report;
    EXPECT_EQ(report.find("Local Swarm"), std::string::npos) << report;
    EXPECT_EQ(report.back(), '\n');
}

// The network clock and LAN discovery, beside a second core that LAN discovery finds.
class NetConsoleWithModules : public ApiCore
{
protected:
    fabric::Host& other = net.AddHost({"10.0.0.2/24"});
    // Built from `other`, so it must stay declared after it; both need the fabric, which the base
    // class has ready by then.
    jxq::NetworkServiceCore& peer = net.AddCore(other);

    void SetUp() override
    {
        // The peer gets LAN discovery only, so the clock under test receives no samples but those
        // the tests feed it. The run afterwards gives the two cores time to find each other, which
        // the peer count in the report relies on.
        Start(jxq::NETSVC_API | jxq::NETSVC_GNT | jxq::NETSVC_LSM);
        ASSERT_TRUE(peer.Start("peer", 5000, {}, jxq::NETSVC_LSM));
        net.Run(3000);
    }
    std::string Net(const std::string& line) { return NetOf(core, line); }
    jxq::GossipNetworkTime& Clock() { return *core._GetNetworkTime(); }
    // In bootstrap mode one peer's four samples make the clock stable, `ahead` ms from ours.
    void Stabilise(int64_t ahead)
    {
        // Bootstrap mode comes first, since it is what lets so few samples settle the clock.
        Clock().SetBootstrap();
        jxq::PacketRecvContext from{fabric::Endpoint("10.0.0.2", 5000)};
        for(int i = 0; i < 4; i++)
            ASSERT_TRUE(Clock().OnPeerTimeSample(uint32_t(core.GetNetworkTime() + ahead), 0, from));
        ASSERT_TRUE(Clock().IsStable());
    }
};

// "time -all" and the report give the clock's figures and stage; "-b" speaks only while resolving.
TEST_F(NetConsoleWithModules, TimeShowsTheClock)
{
    // A state of the clock, the step that brings it about, and the text expected after the time's
    // closing bracket in each of the two outputs. Samples 4000 ms ahead give D/V=4000/0 and
    // casting at stage 2. At 40000 ms ahead the clock is stable too, but no stage is shown.
    struct Case
    {
        const char* state;
        std::function<void()> make;
        std::string all, report;
    } cases[] = {
        {"resolving", [] {}, " D/V=0/0, Resolving", "\n(D/V=0/0) - Resolving\n"},
        {"casting", [&] { Stabilise(4000); }, " D/V=4000/0, Casting S=2", "\n(D/V=4000/0) - Casting S=2\n"},
        {"muted", [&] { Stabilise(40000); }, " D/V=40000/0", "\n(D/V=40000/0)\n"},
        {"genesis", [&] { Net("net.time -genesis"); }, " D/V=0/0, Casting S=1",
         "\n(D/V=0/0) - Casting S=1\n"},
        {"reset", [&] { Net("net.time -reset"); }, " D/V=0/0, Resolving", "\n(D/V=0/0) - Resolving\n"},
    };
    for(const Case& c : cases)
    {
        // Each case starts from a reset clock, so the offset left by the one before cannot show in
        // its figures.
        Clock().Reset(false);
        c.make();
        std::string all = Net("net.time -all");
        // The output begins with the time and its milliseconds in brackets, which vary; only what
        // follows the first closing bracket is compared.
        EXPECT_EQ(all.substr(all.find(')') + 1), c.all) << c.state;
        std::string report = Net("net.report");
        std::string line = report.substr(report.find("\nNetTime: "));
        // The report goes on with LAN discovery's section, so the comparison is cut to the length
        // of the expected text.
        EXPECT_EQ(line.substr(line.find(')') + 1, c.report.size()), c.report) << c.state << ": " << report;
    }
    Clock().Reset(true);
    Net("net.time -reset");
    EXPECT_FALSE(Clock().IsStable());
    EXPECT_EQ(Net("net.time -bootstrap"),
              "Network time is in bootstrap mode, requires lesser samples to stablize");
    Net("net.time -genesis");
    // Genesis puts the clock straight to casting at stage 1. It is then no longer resolving, which
    // is why "-b" falls silent.
    EXPECT_EQ(Clock().GetStage(), 1);
    EXPECT_EQ(Net("net.time -b"), "");
}

// The report counts the LAN peers and ends with LAN discovery's own report; "-lsm" pings through it.
TEST_F(NetConsoleWithModules, LanDiscoveryInReportAndInvite)
{
    std::string report = Net("net.report");
    // LSM:1 is a count and stands for the peer started in SetUp.
    EXPECT_NE(report.find("\nDHT:off LSM:1 GNT:on "), std::string::npos) << report;
    // The broadcast address is the last one of the hosts' /24 network.
    EXPECT_NE(report.find("\n*** Local Swarm Discovery ***\nBroadcast=10.0.0.255 Discovery:8032"),
              std::string::npos)
        << report;
    auto invited = RawOn(net, "10.0.0.3/24", 6000);
    EXPECT_EQ(Net("net.invite 10.0.0.3:6000 -lsm"), "");
    net.Deliver(10);
    ASSERT_EQ(invited->Received().size(), 1u);
    // The first byte tells the senders apart: 'l' here, where the DHT's invitation begins with
    // 'd'.
    EXPECT_EQ(invited->Received()[0].bytes[0], 'l');
}
} // namespace
