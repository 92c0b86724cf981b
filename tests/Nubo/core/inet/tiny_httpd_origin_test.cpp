// Which web pages may use the embedded HTTP server: requests named for another host (DNS
// rebinding) and requests from pages of other sites are refused, pages the owner allows read the
// answers, and clients that are not pages are served as ever.
#include "Nubo/core/inet/tiny_httpd.h"

#include "Nubo/core/inet/local_addresses.h"
#include "Nubo/core/inet/tos_ip.h"

#include "tests/support/child_process.h"
#include "tests/support/http_test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

using inet::HttpEndpoint;
using inet::HttpResponse;
using testing_support::LocalHttpServer;
using testing_support::RawHttpClient;

namespace
{
// The mixed-case row of the table below and the Python script spell this origin out again, so a
// change here has to be made there too.
constexpr const char* ALLOWED = "https://svc.fullnode";

// A server whose "/" counts the requests it serves; the owner allows ALLOWED.
struct CountingServer
{
    LocalHttpServer http;
    // Raised on a request thread and read on the test's thread, hence atomic.
    std::atomic<int> served{0};

    // The handler keeps this pointer, so the object has to stay where it was built; the atomic
    // member already rules out copying it.
    CountingServer()
    {
        http.Handle("/",
                    [this](HttpResponse& r, const HttpEndpoint&)
                    {
                        // Counted before the answer goes out, so a client that has read its answer
                        // finds the count already raised.
                        served++;
                        r.Send("ok", 2, "text/plain", 0, false);
                        return true;
                    });
        http.server.AddAllowedOrigin(ALLOWED);
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(http.Port()); }
};

// Keeps the line end of the last header line, so a search for "\r\nName: value\r\n" finds that
// line too. Without a blank line npos + 2 wraps to 1, and the single character left fails the
// status checks.
std::string HeaderBlock(const std::string& answer) { return answer.substr(0, answer.find("\r\n\r\n") + 2); }
} // namespace

// Sends each row as GET and as POST, and tells by the count of served requests whether the handler
// ran, not by the status alone.
TEST(TinyHttpdOrigin, HostAndOriginDecideWhoIsServed)
{
    CountingServer server;
    const std::string own = server.Host();
    // Only named in an Origin line, never connected to: the same host with another port is another
    // origin.
    const std::string other_port = "127.0.0.1:" + std::to_string(server.http.Port() + 1);
    enum Outcome
    {
        ANY,     // served, "Access-Control-Allow-Origin: *"
        ECHOED,  // served, the origin named back with "Vary: Origin"
        REFUSED, // 403 without Access-Control-Allow-Origin, the handler never runs
    };
    struct Case
    {
        // Whole lines with their line ends, pasted in behind the request line; the empty string
        // sends a request without Host and Origin.
        std::string header_lines;
        Outcome outcome;
    } cases[] = {
        {"", ANY},
        {"Host: " + own + "\r\n", ANY},
        {"Host: 127.0.0.1\r\n", ANY},
        {"Host: localhost:" + std::to_string(server.http.Port()) + "\r\n", ANY},
        {"host: LocalHost\r\n", ANY},
        {"Host: " + own + "\r\nOrigin: " + ALLOWED + "\r\n", ECHOED},
        {"Host: " + own + "\r\norigin: HTTPS://SVC.fullnode\r\n", ECHOED},
        {"Host: " + own + "\r\nOrigin: http://" + own + "\r\n", ECHOED}, // the server's own page
        {"Host: attacker.example:" + std::to_string(server.http.Port()) + "\r\n", REFUSED},
        {"Host: attacker.example\r\nOrigin: http://attacker.example\r\n", REFUSED},
        {"Host: 127.0.0.2\r\n", REFUSED}, // not the address the client reached
        {"Host: 127.1\r\n", REFUSED},
        {"Host: [::1]:80\r\n", REFUSED},
        {"HOST: 10.0.0.1\r\n", REFUSED},
        {"Host: " + own + "\r\nOrigin: https://evil.example\r\n", REFUSED},
        {"Host: " + own + "\r\nOrigin: http://" + other_port + "\r\n",
         REFUSED}, // another local server's page
        {"Host: " + own + "\r\nOrigin: null\r\n", REFUSED},
        {"Host: " + own + "\r\nOrigin: " + ALLOWED + ".evil.example\r\n", REFUSED},
        {"Origin: " + std::string(ALLOWED) + "\r\n", ECHOED},
    };
    for(const Case& c : cases)
        for(const char* method : {"GET", "POST"})
        {
            SCOPED_TRACE(std::string(method) + " with " + c.header_lines);
            // The count runs on through the whole table, so each request is measured against the
            // value just before it.
            int before = server.served.load();
            RawHttpClient client(server.http.Port());
            // The zero length is sent with both methods, so the POST too is complete at the blank
            // line.
            client.Send(std::string(method) + " /page HTTP/1.1\r\n" + c.header_lines +
                        "Content-Length: 0\r\n\r\n");
            std::string header = HeaderBlock(client.ReadUntilClose());
            if(c.outcome == REFUSED)
            {
                EXPECT_TRUE(header.starts_with("HTTP/1.1 403 Forbidden\r\n")) << header;
                // A browser lets a page read even an error answer that carries this header, so the
                // status alone would not keep the page out.
                EXPECT_EQ(header.find("Access-Control-Allow-Origin"), std::string::npos) << header;
                EXPECT_EQ(server.served.load(), before);
                continue;
            }
            EXPECT_TRUE(header.starts_with("HTTP/1.1 200 OK\r\n")) << header;
            EXPECT_EQ(server.served.load(), before + 1);
            if(c.outcome == ANY)
                EXPECT_NE(header.find("\r\nAccess-Control-Allow-Origin: *\r\n"), std::string::npos) << header;
            else
            {
                size_t at = c.header_lines.find("rigin: ") + 7;
                std::string origin = c.header_lines.substr(at, c.header_lines.find("\r\n", at) - at);
                EXPECT_NE(header.find("\r\nAccess-Control-Allow-Origin: " + origin + "\r\nVary: Origin\r\n"),
                          std::string::npos)
                    << header;
            }
        }
}

// Nothing is mapped, so the 404 comes from the server itself and not from a handler; an allowed
// page must still be able to read it.
TEST(TinyHttpdOrigin, ErrorPagesNameTheAllowedOrigin)
{
    LocalHttpServer http;
    http.server.AddAllowedOrigin(ALLOWED);
    RawHttpClient client(http.Port());
    client.Send(testing_support::GetRequest("/none", std::string("Origin: ") + ALLOWED + "\r\n"));
    std::string header = HeaderBlock(client.ReadUntilClose());
    EXPECT_TRUE(header.starts_with("HTTP/1.1 404 Not Found\r\n"));
    EXPECT_NE(header.find(std::string("Access-Control-Allow-Origin: ") + ALLOWED + "\r\n"),
              std::string::npos);

    // Neither an empty origin nor one of 256 characters is taken; the return value is how the
    // owner learns of it.
    EXPECT_FALSE(http.server.AddAllowedOrigin(""));
    EXPECT_FALSE(http.server.AddAllowedOrigin(std::string(256, 'o').c_str()));
}

// Python's http.client as the client a page's script or a rebinding attack stands for.
TEST(TinyHttpdOrigin, PythonClientSeesOnlyWhatItMayRead)
{
    CountingServer server;
    // The script is passed to the shell between single quotes, so it must not contain one itself.
    const std::string script = R"(
import http.client, sys
port = int(sys.argv[1])
for headers in ({}, {"Origin": "https://evil.example"}, {"Host": "attacker.example:%d" % port},
                {"Origin": "https://svc.fullnode"}):
    connection = http.client.HTTPConnection("127.0.0.1", port)
    connection.request("POST", "/sendevent", body=b"{}", headers=headers)
    answer = connection.getresponse()
    print(answer.status, answer.getheader("Access-Control-Allow-Origin"))
    connection.close()
)";
    // Error output is joined to the rest, so a Python traceback shows up in the failed comparison.
    testing_support::CommandResult run = testing_support::CommandOutput(
        "python3 -c '" + script + "' " + std::to_string(server.http.Port()) + " 2>&1");
    EXPECT_EQ(run.output, "200 *\n403 None\n403 None\n200 https://svc.fullnode\n");
    // The handler ran for the request without headers and for the one from the allowed origin, not
    // for the two answered 403.
    EXPECT_EQ(server.served.load(), 2);
}

TEST(TinyHttpdOrigin, PortFormListensOnLoopbackOnly)
{
    inet::TinyHttpd http;
    testing_support::LambdaEndpoint root("/",
                                         [](HttpResponse& r, const HttpEndpoint&)
                                         {
                                             r.Send("ok", 2, nullptr, 0, false);
                                             return true;
                                         });
    http.AddEndpoint(&root);
    // Port 0 leaves the choice to the system, so the test has to ask for the bound address before
    // it can connect.
    ASSERT_TRUE(http.Start(0, 2));
    inet::InetAddr bound = http.GetBindedAddress();
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    RawHttpClient local(bound, 10000);
    local.Send(testing_support::GetRequest("/x"));
    EXPECT_NE(local.ReadUntilClose().find("\r\n\r\nok"), std::string::npos);

    inet::InetAddr addresses[16];
    uint32_t count = inet::GetLocalAddresses(addresses, 16, true);
    // On a machine that reports no address the loop does not run, and the test rests on the checks
    // above.
    for(uint32_t i = 0; i < count; i++)
    {
        // The same port at another address of this machine: a connection would succeed there if
        // the server listened on every interface.
        addresses[i].SetPort(bound.GetPort());
        RawHttpClient other(addresses[i], 10000);
        EXPECT_FALSE(other.Connected()) << "reached at " << rt::tos::ip(addresses[i]).Begin();
    }
    // The endpoint was declared after the server and is destroyed before it, so the server is
    // stopped while the endpoint still exists.
    http.Stop();
}
