/*
 * Checks how a Consul health report is built from command line options and how it travels over
 * TLS. The first two tests stop at the ConsulCheck: which options and token files are accepted,
 * and what URL comes out. The last one sends the request made from such a check to a local agent
 * and compares the bytes received. Through all of this the token may appear in one request header
 * only, so captured log lines and the URL are searched for it as well.
 */
#include "qmx_vyra/src/base/consul_report.h"
#include "simple/http/http.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tls_front.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>

namespace
{
using testing_support::TestPki;
using testing_support::TlsFront;

constexpr const char* TOKEN = "b1gs3cr3t-t0ken";

std::string TokenFile(const testing_support::TempFolder& folder, mode_t mode, const std::string& content)
{
    std::string path = folder.Put("token", content);
    // Sets the exact mode after the write, as the mode a new file gets depends on the process's
    // umask.
    chmod(path.c_str(), mode);
    return path;
}

std::optional<osn::ConsulCheck> CheckFor(const std::string& line)
{
    return osn::ConsulCheckFromCommandLine(os::CommandLine(rt::String_Ref(line.c_str())));
}

// An agent that records each request and answers 200.
struct FakeAgent
{
    // The lock and the request are declared before front, so they are constructed before it and
    // destroyed after it. The handler given to front uses both through this and relies on that
    // order.
    std::mutex lock;
    std::string request;
    TlsFront front;

    explicit FakeAgent(const testing_support::TlsIdentity& identity)
        : front(identity,
                [this](testing_support::TlsStream& stream)
                {
                    std::string read = stream.ReadUntil("\r\n\r\n");
                    {
                        // The request is stored before the reply is written, so a client that has
                        // its 200 can count on finding it in Request(). The inner block releases
                        // the lock before the write.
                        std::lock_guard<std::mutex> hold(lock);
                        request = read;
                    }
                    stream.Write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                })
    {
    }
    std::string Request()
    {
        std::lock_guard<std::mutex> hold(lock);
        return request;
    }
};
} // namespace

TEST(ReportConsul, NeedsAllThreeOptionsAndAPrivateTokenFile)
{
    testing_support::TempFolder folder;
    // The file ends in a newline, yet the token is expected without it.
    std::string good = TokenFile(folder, 0600, std::string(TOKEN) + "\n");
    testing_support::LogCapture log;
    struct Case
    {
        const char* what;
        std::string line;
        bool configured;
    } cases[] = {
        {"all three", "-consul_server:agent:8501 -consul_instance:web-1 -consul_token:" + good, true},
        {"no server", "-consul_instance:web-1 -consul_token:" + good, false},
        {"no instance", "-consul_server:agent:8501 -consul_token:" + good, false},
        {"no token", "-consul_server:agent:8501 -consul_instance:web-1", false},
        {"token file missing", "-consul_server:agent -consul_instance:web-1 -consul_token:" + folder / "none",
         false},
    };
    for(auto& c : cases)
    {
        auto check = CheckFor(c.line);
        EXPECT_EQ(check.has_value(), c.configured) << c.what;
        if(check)
        {
            EXPECT_EQ(check->url, "https://agent:8501/v1/agent/check/pass/service:web-1");
            EXPECT_EQ(check->token, TOKEN);
        }
    }

    struct FileCase
    {
        // The first three refusals are about mode alone, as a read bit for group or others is
        // enough. The other three have mode 0600 and fail on content: nothing, only a newline, or
        // a line break inside, which would otherwise start a second header.
        mode_t mode;
        std::string content;
    } refused[] = {
        {0640, TOKEN}, {0604, TOKEN}, {0660, TOKEN}, {0600, ""}, {0600, "\n"}, {0600, "a\r\nX-Other: 1"},
    };
    for(auto& c : refused)
    {
        std::string path = TokenFile(folder, c.mode, c.content);
        EXPECT_FALSE(CheckFor("-consul_server:agent -consul_instance:web-1 -consul_token:" + path)) << c.mode;
    }
    // Covers the accepted and the refused files alike, since the capture began before the first
    // case.
    for(auto& line : log.lines)
        EXPECT_EQ(line.text.find(TOKEN), std::string::npos) << line.text;
}

TEST(ReportConsul, InstanceCannotLeaveTheCheckPath)
{
    testing_support::TempFolder folder;
    std::string token = TokenFile(folder, 0600, TOKEN);
    auto check = CheckFor("-consul_server:agent -consul_instance:a/../../x?y -consul_token:" + token);
    ASSERT_TRUE(check);
    // Adds 8, the length of "service:", to keep only what the instance became. The slashes and
    // question mark in it must not survive as URL syntax.
    std::string tail = check->url.substr(check->url.find("service:") + 8);
    EXPECT_EQ(tail.find('/'), std::string::npos) << tail;
    EXPECT_EQ(tail.find('?'), std::string::npos) << tail;
}

// A trusted agent gets the PUT with the token in its header alone; an agent whose certificate is
// not trusted gets nothing, not even the request line.
TEST(ReportConsul, PutsThePassWithTheTokenInItsHeaderOnly)
{
    const TestPki& pki = TestPki::Get();
    testing_support::TempFolder folder;
    std::string token = TokenFile(folder, 0600, TOKEN);
    for(bool trusted : {true, false})
    {
        FakeAgent agent(trusted ? pki.good : pki.untrusted);
        // The agent's port is put into the options, so the URL is built by the same code as in the
        // other tests.
        auto check = CheckFor("-consul_server:localhost:" + std::to_string(agent.front.Port()) +
                              " -consul_instance:web-1 -consul_token:" + token);
        ASSERT_TRUE(check);
        EXPECT_EQ(check->url.find(TOKEN), std::string::npos);
        testing_support::LogCapture log;
        std::string body;
        // The call has to succeed for the trusted certificate and fail for the other one.
        EXPECT_EQ(simple::Http::Sync::Operate(osn::ConsulPassRequest(*check), body, 10000), trusted);
        for(auto& line : log.lines)
            EXPECT_EQ(line.text.find(TOKEN), std::string::npos) << line.text;
        std::string request = agent.Request();
        if(!trusted)
        {
            EXPECT_EQ(request, "");
            continue;
        }
        EXPECT_EQ(request.rfind("PUT /v1/agent/check/pass/service:web-1 HTTP/1.1\r\n", 0), 0u) << request;
        size_t header = request.find(std::string("\r\nX-Consul-Token: ") + TOKEN + "\r\n");
        ASSERT_NE(header, std::string::npos) << request;
        // The text before the token in the match is 18 characters: 2 for the line break, 15 for
        // the header name with its colon and 1 for the space. The first and the last occurrence
        // both being there proves there is just one.
        EXPECT_EQ(request.find(TOKEN), header + 18) << "the token appears once";
        EXPECT_EQ(request.rfind(TOKEN), header + 18) << "the token appears once";
    }
}
