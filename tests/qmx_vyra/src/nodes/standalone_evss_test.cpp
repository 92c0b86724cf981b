// The standalone video server's C interface: its configuration and parameter texts, servers made
// on 127.0.0.1 and read with curl, handles that name live servers only, the version text, and a
// whole start and shutdown in a child process of its own.
#include "Nubo/core/os/command_line.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/nodes/lib_api_system.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/standalone_evss.h"
#include "tests/qmx_vyra/src/nodes/c_texts.h"
#include "tests/qmx_vyra/src/nodes/child_check.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <cstdio>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using c_texts::Cstr;

// The text a call handed over, freed.
std::string Taken(osn_cstr s)
{
    // A null text is read as "", because a std::string must not be built from a null pointer.
    std::string text(s.text ? s.text : "", s.length);
    // The text is the caller's to release, so it is copied first and freed here for both Create
    // and Info.
    osn_free(const_cast<char*>(s.text));
    return text;
}

// The answer is "" when the parameter text is refused, "0" when the text is sound but its address
// cannot be listened on, and otherwise the handle that Info and Destroy take.
std::string Create(const std::string& params)
{
    const osn_cstr p = Cstr(params);
    return Taken(standalone_evss_create(&p));
}

std::string Info(const std::string& handle)
{
    const osn_cstr h = Cstr(handle);
    return Taken(standalone_evss_info(&h));
}

// True comes back for unknown and already destroyed handles too, so the tests ask Info whether a
// server is still there.
bool Destroy(const std::string& handle)
{
    const osn_cstr h = Cstr(handle);
    return standalone_evss_destory(&h);
}

// The status curl gets for a GET over 127.0.0.1; 0 when nothing answers.
int CurlStatus(const std::string& url)
{
    // The URL stands between single quotes in a shell command, so it must hold none itself. The
    // body is thrown away and only the status code reaches the pipe.
    std::string command = "curl -s -o /dev/null -w '%{http_code}' --max-time 10 '" + url + "'";
    FILE* pipe = popen(command.c_str(), "r");
    char out[16] = {};
    size_t read = pipe ? fread(out, 1, sizeof(out) - 1, pipe) : 0;
    if(pipe)
        pclose(pipe);
    // curl prints 000 when it gets no reply, which reads as 0, the same as a pipe that did not
    // open.
    return read ? std::atoi(out) : 0;
}

// Needs a process of its own, since the node it starts and the options it sets are process-wide
// and would be seen by the other tests.
void StartAndShutDown(const testing_support::TempFolder& temp)
{
    UseProcessOptions("-node");
    const std::string config =
        nlohmann::json{{"res_path", temp / "res"}, {"data_path", temp / "data"}}.dump();
    const osn_cstr c = Cstr(config);
    CHILD_CHECK(standalone_evss_initialize(&c));
    CHILD_CHECK(osn::StartedNode() != nullptr);
    CHILD_CHECK(std::string(osn::g_pNetCore.load()->GetAppName().Begin()) == "evss");
    CHILD_CHECK(std::filesystem::is_directory(temp / "data/db/main"));
    CHILD_CHECK(std::filesystem::is_directory(temp / "data/temp"));
    CHILD_CHECK(!standalone_evss_initialize(&c)); // once per process
    // The second call comes after everything is already shut down and must do no harm; osn_term
    // follows both.
    standalone_evss_shutdown();
    standalone_evss_shutdown();
    osn_term();
}
} // namespace

TEST(StandaloneEvss, InitializeRefusesTextsThatAreNotAConfigurationAndCreatesNothing)
{
    testing_support::TempFolder temp;
    // The text with data_path alone points into the temporary folder, so an initialize that made
    // folders before noticing the missing res_path would leave the "data" folder that the last
    // check looks for.
    for(const std::string& config :
        {std::string("not json"), std::string("[1]"),
         std::string(R"({"data_path":")") + (temp / "data") + "\"}", std::string(R"({"res_path":"r"})"),
         std::string(R"({"res_path":1,"data_path":"d"})"), std::string()})
    {
        const osn_cstr c = Cstr(config);
        EXPECT_FALSE(standalone_evss_initialize(&c)) << config;
    }
    EXPECT_FALSE(standalone_evss_initialize(nullptr));
    EXPECT_EQ(osn::g_pQuorvelNode.load(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(temp / "data"));
}

TEST(StandaloneEvss, AServerOnLoopbackIsDescribedReadAndDestroyed)
{
    const std::string handle = Create(R"({"addr":"","port":0})");
    ASSERT_NE(handle, "");
    ASSERT_NE(handle, "0");
    const nlohmann::json info = nlohmann::json::parse(Info(handle));
    const int port = info.at("listen_port").get<int>();
    EXPECT_GT(port, 0);
    EXPECT_EQ(Info(handle), R"({"binded_address":"127.0.0.1:)" + std::to_string(port) +
                                R"(","end_point":"/episode","listen_port":)" + std::to_string(port) + "}");
    // The 400 shows that the server itself answered, since CurlStatus gives 0 when nothing
    // listens.
    EXPECT_EQ(CurlStatus("http://127.0.0.1:" + std::to_string(port) + "/episode/no_such_command"), 400);

    const std::string second = Create(R"({"addr":"127.0.0.1","port":0})");
    EXPECT_NE(second, handle);
    EXPECT_TRUE(Destroy(handle));
    EXPECT_EQ(Info(handle), "");
    EXPECT_EQ(CurlStatus("http://127.0.0.1:" + std::to_string(port) + "/episode/no_such_command"), 0);
    EXPECT_NE(Info(second), "");
    EXPECT_TRUE(Destroy(second));
    EXPECT_TRUE(Destroy(second));
    // No live server has these names: the text Create gives on failure, a non-number, nothing, the
    // largest unsigned 64-bit number, one too large for 64 bits, and a digit with a trailing
    // blank.
    for(const char* unknown : {"0", "x", "", "18446744073709551615", "99999999999999999999", "1 "})
    {
        EXPECT_TRUE(Destroy(unknown)) << unknown;
        EXPECT_EQ(Info(unknown), "") << unknown;
    }
}

// A free TCP port of 127.0.0.1 at the moment of asking.
int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // Port 0 in the zeroed address lets the system choose, and getsockname writes the choice back
    // into address. A socket that failed to open makes bind fail too, so the answer is then 0.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

// Port 0 takes the process's "evss_port" option when it has one (its own process, whose command
// line this changes).
TEST(StandaloneEvss, PortZeroListensOnTheEvssPortOption)
{
    RunInChild(
        []
        {
            const int port = FreeLoopbackPort();
            CHILD_CHECK(port > 0);
            UseProcessOptions("-node");
            os::CommandLine::GetMutable()->SetOption(rt::String_Ref("evss_port"),
                                                     rt::String_Ref(std::to_string(port)));
            const std::string handle = Create(R"({"addr":"","port":0})");
            CHILD_CHECK(handle != "" && handle != "0");
            CHILD_CHECK(Info(handle) == R"({"binded_address":"127.0.0.1:)" + std::to_string(port) +
                                            R"(","end_point":"/episode","listen_port":)" +
                                            std::to_string(port) + "}");
            CHILD_CHECK(CurlStatus("http://127.0.0.1:" + std::to_string(port) + "/episode/x") == 400);
            CHILD_CHECK(Destroy(handle));
        });
}

TEST(StandaloneEvss, CreateRefusesParametersOfTheWrongShape)
{
    // The port must be a whole number from 0 to 65535 and the address a text, and neither may be
    // left out.
    for(const char* params : {R"({"addr":"","port":"8080"})", R"({"port":0})", R"({"addr":""})",
                              R"({"addr":5,"port":0})", R"({"addr":"","port":-1})",
                              R"({"addr":"","port":70000})", R"({"addr":"","port":1.5})", "not json", ""})
        EXPECT_EQ(Create(params), "") << params;
    // An address of no interface here cannot be listened on, on any port.
    EXPECT_EQ(Create(R"({"addr":"192.0.2.1","port":0})"), "0");
}

TEST(StandaloneEvss, TheVersionTextIsTheSameOnEveryCall)
{
    const osn_cstr first = standalone_evss_version(), again = standalone_evss_version();
    const char *a = first.text, *b = again.text;
    // This compares the pointers, not the characters: each call hands out the same storage, so the
    // text is not freed as those from Create and Info are.
    EXPECT_EQ(a, b);
    const osn_cstr version = osn_version(), build = osn_build_info();
    EXPECT_EQ(std::string(a, first.length),
              std::string(version.text, version.length) + "," + std::string(build.text, build.length));
}

TEST(StandaloneEvss, AWholeStartAndShutdown)
{
    testing_support::TempFolder temp;
    RunInChild([&] { StartAndShutDown(temp); });
}
