// The core's console commands "net.*" and its state report.
#include "Nubo/core/os/tos_time.h"
#include "tests/qmx_net/src/api/api_fixture.h"

#include <latch>
#include <thread>

namespace
{
using api_test::ApiCore;

class NetConsole : public ApiCore
{
protected:
    void SetUp() override { Start(); }
    std::string Net(const std::string& line, bool* done = nullptr)
    {
        rt::String out;
        bool ok = core._OnExecuteCommand(os::CommandLine(rt::String_Ref(line)), out);
        if(done)
            *done = ok;
        return std::string(out.Begin(), out.GetLength());
    }
};

TEST_F(NetConsole, TimeForms)
{
    std::string ms = std::to_string(core.GetNetworkTime());
    std::string local(rt::String(rt::tos::Timestamp<>(core.GetNetworkTime(), true)).Begin());
    std::string utc(rt::String(rt::tos::Timestamp<>(core.GetNetworkTime(), false)).Begin());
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
    RunTicks(25);
    EXPECT_EQ(Net("net.uptime"), "3 (" + std::string(rt::String(rt::tos::TimeSpan<>(2500)).Begin()) + ")");
}

TEST_F(NetConsole, InviteAnswers)
{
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
    bool done = true;
    Net("net.nothing", &done);
    EXPECT_FALSE(done);
    Net("net.events", &done);
    EXPECT_TRUE(done);
    EXPECT_NE(Net("net.events").find("\"MODULE_NETWORK\""), std::string::npos);
}

TEST_F(NetConsole, ReachedFromTheConsole)
{
    EXPECT_EQ(TypeLine("net.time -genesis"),
              std::vector<std::string>{"Network time is reset as genesis, and start casting"});
}

using NetConsoleWithDht = ApiCore;

TEST_F(NetConsoleWithDht, InviteLooksForTheSwarmAndTheReportCountsNodes)
{
    Start(jxq::NETSVC_DHT | jxq::NETSVC_API);
    rt::String out;
    core._OnExecuteCommand(os::CommandLine("net.invite 10.0.0.2:5000 -s:3"), out);
    EXPECT_EQ(out, rt::String_Ref("Swarm #3 is not found"));
    out = rt::String_Ref();
    core.GetNetStateReport(out);
    std::string report(out.Begin(), out.GetLength());
    EXPECT_NE(report.find("\nDHT:0 LSM:off "), std::string::npos) << report;
    EXPECT_NE(report.find(")\n\n"), std::string::npos) << report; // the DHT's own report follows
}

// The console runs on a thread of its own: a stop deletes the DHT only between its commands,
// and the commands after it find the DHT gone.
TEST_F(NetConsoleWithDht, ConsoleCommandsWhileTheCoreStops)
{
    Start(jxq::NETSVC_DHT | jxq::NETSVC_API | jxq::NETSVC_CON);
    net.Run(300);
    std::latch start(2);
    std::thread reader(
        [&]
        {
            start.arrive_and_wait();
            for(int i = 0; i < 50; i++)
                console.Type("net.report");
        });
    start.arrive_and_wait();
    core.Stop();
    reader.join();
    EXPECT_EQ(TypeLine("net.invite 10.0.0.2:5000"),
              std::vector<std::string>{"Distributed Hash table (DHT) is off"});
}

// "mlt" reaches the tunnels while they exist, and is not recognised without them.
TEST_F(NetConsoleWithDht, TunnelCommandsReachTheTunnelsOnlyWhileTheyExist)
{
    Start(jxq::NETSVC_MLT | jxq::NETSVC_API);
    rt::String out;
    jxq::CommandHandler& commands = core.GetLocalApi()->GetCommandHandler();
    EXPECT_TRUE(commands.Execute(os::CommandLine("mlt.stat"), out));
    EXPECT_FALSE(commands.Execute(os::CommandLine("mlt.nothing"), out));
    core.Stop();
    EXPECT_FALSE(commands.Execute(os::CommandLine("mlt.stat"), out));
}

TEST(NetStateReport, DisconnectedIsOneLine)
{
    fabric::Fabric net{3};
    fabric::Host& host = net.AddHost({});
    jxq::NetworkServiceCore& core = net.AddCore(host);
    rt::String out;
    core.GetNetStateReport(out);
    EXPECT_EQ(out, rt::String_Ref("*** All Local Networks are Disconnected ***"));
}

TEST_F(NetConsole, ReportOfAConnectedCore)
{
    net.Run(300);
    std::string report = Net("net.report");
    std::string head = "*** Network State Report ***\nPrivate Intranet: ";
    ASSERT_EQ(report.substr(0, head.size()), head) << report;
    EXPECT_NE(report.find(" (10.0.0.1:5000)\nIPv6:"), std::string::npos) << report;
    EXPECT_NE(report.find(" Tick:" + std::to_string(core.GetTickCount()) + "\n"), std::string::npos);
    EXPECT_NE(
        report.find("\nDHT:off LSM:off GNT:off GDP:off PBC:off HOB:off MLT:off \nAPI:on NAT:off\nNetTime: "),
        std::string::npos)
        << report;
    EXPECT_EQ(report.back(), '\n');
}
} // namespace
