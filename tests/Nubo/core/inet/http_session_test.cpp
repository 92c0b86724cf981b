// The session against the embedded server: URLs, Host lines, connection reuse, bodies, events.
#include "Nubo/core/inet/http_session.h"

#include "tests/Nubo/core/inet/http_client_server.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/tls_front.h"

#include <gtest/gtest.h>

#include <thread>

using inet::HttpSession;
using testing_support::ClientTestServer;
using testing_support::ConnectProxy;
using testing_support::Pattern;
using testing_support::TestPki;
using testing_support::TlsFront;

namespace
{
// Keeps the events and their texts in step: texts[i] belongs to events[i]. It must outlive the
// session's use of the callback.
struct Recorder
{
    std::vector<int> events;
    std::vector<std::string> texts;

    static bool Record(const HttpSession::EventArg& arg, int event, void* self)
    {
        auto* r = static_cast<Recorder*>(self);
        r->events.push_back(event);
        r->texts.push_back(std::string(arg.text.Begin(), arg.text.GetLength()));
        return true;
    }
};

std::string Body(const HttpSession& s)
{
    const uint8_t* body = s.GetResponse();
    return body ? std::string(reinterpret_cast<const char*>(body), s.GetResponseLength()) : std::string();
}

// The wait is skipped when the request could not be sent, so false can mean a failure in either
// step.
bool Fetch(HttpSession& s, const std::string& url) { return s.Request_Get(url) && s.WaitResponse(); }

inet::InetAddr Proxy(uint16_t port)
{
    inet::InetAddr a;
    a.SetAddress("127.0.0.1", port);
    return a;
}

// Works on the body of /echo, which repeats the request. In "Host: localhost\r\n" the match is at
// 0 and the line ends at 15, so 15 - 0 - 6 gives the 9 characters of the name.
std::string HostLine(const std::string& echo)
{
    size_t at = echo.find("Host: ");
    return at == std::string::npos ? "" : echo.substr(at + 6, echo.find("\r\n", at) - at - 6);
}
} // namespace

TEST(HttpSession, SchemesAndLeadingJunk)
{
    ClientTestServer server;
    // Serves both as the tail of each URL and as the expected text of the first event, which
    // carries the URL without its scheme and leading junk.
    std::string rest = "127.0.0.1:" + std::to_string(server.Port()) + "/text?n=3";
    // Blanks and control characters are skipped in front of the scheme, but a line break further
    // on is refused, as it would put a header line of the URL's choosing into the request.
    struct Case
    {
        std::string url;
        bool sent;
    } cases[] = {
        {"http://" + rest, true},
        {"HTTP://" + rest, true},
        {" \t\x01\r\nhttp://" + rest, true},
        {rest, true}, // no scheme: plain http
        {"ftp://" + rest, false},
        {"gopher://" + rest, false},
        {"http://" + rest + "\r\nX-Injected: 1", false},
    };
    for(const Case& k : cases)
    {
        SCOPED_TRACE(k.url);
        HttpSession s;
        Recorder r;
        s.SetEventCallback(&Recorder::Record, &r);
        ASSERT_EQ(s.Request_Get(k.url), k.sent);
        if(!k.sent)
        {
            // Guards texts[0] below as well: a refused URL records nothing, so the loop must go on
            // before reading it.
            EXPECT_TRUE(r.events.empty()) << "refused before it starts";
            continue;
        }
        EXPECT_EQ(r.texts[0], rest);
        ASSERT_TRUE(s.WaitResponse());
        EXPECT_EQ(Body(s), Pattern(3));
    }
}

TEST(HttpSession, HostLineLeavesOutOnlyTheDefaultPort)
{
    ClientTestServer server;
    ConnectProxy proxy;
    // The mapping lets a URL use the default port while the server listens on a port of its own.
    // The same is done for 443 with the TLS front, which passes requests on to this server.
    proxy.MapTarget("localhost:80", server.Port());
    TlsFront front(TestPki::Get().good, server.Port());
    proxy.MapTarget("localhost:443", front.Port());
    std::string port = std::to_string(server.Port());
    std::string tls_port = std::to_string(front.Port());
    // Default ports are reached through the proxy, the real ports directly. An explicit ":80" must
    // vanish from the Host line just like an absent one.
    struct Case
    {
        std::string url;
        bool proxied;
        std::string host;
    } cases[] = {
        {"http://localhost/echo", true, "localhost"},
        {"http://localhost:80/echo", true, "localhost"},
        {"http://127.0.0.1:" + port + "/echo", false, "127.0.0.1:" + port},
        {"https://localhost/echo", true, "localhost"},
        {"https://localhost:" + tls_port + "/echo", false, "localhost:" + tls_port},
    };
    for(const Case& k : cases)
    {
        SCOPED_TRACE(k.url);
        HttpSession s;
        if(k.proxied)
            s.SetProxy(Proxy(proxy.Port()));
        ASSERT_TRUE(Fetch(s, k.url));
        EXPECT_EQ(HostLine(Body(s)), k.host);
    }
}

TEST(HttpSession, KeepAliveReusesTheConnectionAndItsAbsenceReconnects)
{
    ClientTestServer server;
    TlsFront front(TestPki::Get().good, server.Port());
    std::string tls = "https://localhost:" + std::to_string(front.Port()) + "/text?n=4";
    for(bool keep : {true, false})
    {
        SCOPED_TRACE(keep ? "keep-alive" : "close");
        // Both rounds share the server and the front, so the counts so far are noted and later
        // taken off.
        size_t before = server.ClientPorts().size();
        int handshakes = front.Handshakes();
        HttpSession s;
        s.SetCommonHeaders(nullptr, keep);
        for(int i = 0; i < 3; i++)
            ASSERT_TRUE(Fetch(s, server.Url("/text?n=4")));
        for(int i = 0; i < 2; i++)
            ASSERT_TRUE(Fetch(s, tls));
        std::vector<uint16_t> ports = server.ClientPorts();
        // Leaves the ports of this round: three plain requests, then two over TLS. The server
        // notes a port for each request, even when a connection is reused.
        ports.erase(ports.begin(), ports.begin() + long(before));
        ASSERT_EQ(ports.size(), 5u);
        // Equal client ports mean the same connection. With keep-alive all three must match;
        // without it at least one pair must differ.
        EXPECT_EQ(ports[0] == ports[1] && ports[1] == ports[2], keep);
        EXPECT_EQ(ports[3] == ports[4], keep)
            << "the TLS front forwards each client connection on one of its own";
        // Kept alive, the two TLS requests share one handshake; otherwise each makes its own.
        EXPECT_EQ(front.Handshakes() - handshakes, keep ? 1 : 2);
    }
}

TEST(HttpSession, BodiesByChunksLengthAndClose)
{
    ClientTestServer server;
    TlsFront front(TestPki::Get().good, server.Port());
    // The bodies end by chunks, by length and by close. The 70000 bytes are more than 16 bits can
    // count and more than 64 KiB, so that body also tests a long receive.
    struct Case
    {
        const char* path;
        std::string body;
    } cases[] = {
        {"/chunked", "abcdef"},
        {"/text?n=70000", Pattern(70000)},
        {"/stream", "until the close"},
    };
    for(bool tls : {false, true})
        for(const Case& k : cases)
        {
            SCOPED_TRACE(std::string(k.path) + (tls ? " over TLS" : ""));
            HttpSession s;
            std::string url =
                tls ? "https://localhost:" + std::to_string(front.Port()) + k.path : server.Url(k.path);
            ASSERT_TRUE(Fetch(s, url));
            EXPECT_EQ(s.GetResponseHeader().status, 200);
            // EXPECT_TRUE keeps 70000 characters out of a failure message.
            EXPECT_TRUE(Body(s) == k.body);
        }
}

TEST(HttpSession, EventsInOrderAgainstTheServer)
{
    ClientTestServer server;
    HttpSession s;
    Recorder r;
    s.SetEventCallback(&Recorder::Record, &r);
    ASSERT_TRUE(Fetch(s, server.Url("/text?n=5")));
    // Makes sure that the five leading events and texts[2] exist before they are read.
    ASSERT_GE(r.events.size(), 6u);
    EXPECT_EQ(std::vector<int>(r.events.begin(), r.events.begin() + 5), (std::vector<int>{1, 2, 3, 6, 7}));
    // The text at index 2 belongs to event 3 and names the host and port without the path.
    EXPECT_EQ(r.texts[2], "127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(r.events.back(), HttpSession::EVENT_COMPLETE);
}

TEST(HttpSession, StalledServerTimesOutAndCancelEndsTheWait)
{
    ClientTestServer server;
    {
        HttpSession s;
        Recorder r;
        s.SetEventCallback(&Recorder::Record, &r);
        s.SetResponseTimeout(150);
        // Fetch() is false for a failed send too, so the last event is what proves the time-out.
        EXPECT_FALSE(Fetch(s, server.Url("/stall")));
        EXPECT_EQ(r.events.back(), HttpSession::EVENT_TIMEOUT);
    }
    {
        HttpSession s;
        Recorder r;
        s.SetEventCallback(&Recorder::Record, &r);
        // Sent before the canceller starts, so the cancel can only meet a request that is already
        // out.
        ASSERT_TRUE(s.Request_Get(server.Url("/stall")));
        std::thread canceller(
            [&]
            {
                // Holds the cancel back until the server reports its first bytes.
                server.WaitForFirstBytes();
                s.CancelResponseWaiting();
            });
        EXPECT_FALSE(s.WaitResponse());
        // The thread uses the session and the server, so it must end before either goes out of
        // scope.
        canceller.join();
        ASSERT_GE(r.events.size(), 2u);
        EXPECT_EQ(r.events[r.events.size() - 2], HttpSession::EVENT_CANCELLED);
        EXPECT_EQ(r.events.back(), HttpSession::EVENT_FAILED);
    }
}

TEST(HttpSession, PostsReachTheServerWhole)
{
    ClientTestServer server;
    HttpSession s;
    std::string big = Pattern(5000); // sent in pieces of at most 1024 bytes
    ASSERT_TRUE(
        s.Request_Post(server.Url("/echo").c_str(), big.data(), uint32_t(big.size()), "text/plain", "utf-8"));
    ASSERT_TRUE(s.WaitResponse());
    std::string echo = Body(s);
    EXPECT_NE(echo.find("Content-Type: text/plain; charset=\"utf-8\"\r\n"), std::string::npos);
    EXPECT_NE(echo.find("Content-Length: 5000\r\n"), std::string::npos);
    // The echo holds the request header first, so the body is compared at its end. The size check
    // comes first because the unsigned subtraction would wrap on a shorter echo.
    EXPECT_TRUE(echo.size() >= big.size() && echo.compare(echo.size() - big.size(), big.size(), big) == 0);

    // Uses the same session again, so nothing of the 5000-byte post may leak into this one.
    ASSERT_TRUE(s.Request_PostFile(server.Url("/echo").c_str(), "data", 4, "name.bin"));
    ASSERT_TRUE(s.WaitResponse());
    echo = Body(s);
    // The four bytes of "data" sit between the part's blank line and the closing line. In a
    // multipart body that line is two dashes, the boundary and two more dashes, so the boundary
    // itself is "----WebFormBoundary".
    EXPECT_NE(echo.find("Content-Disposition: form-data; name=\"file\"; filename=\"name.bin\"\r\n"
                        "Content-Type: application/octet-stream\r\n\r\ndata\r\n------WebFormBoundary--\r\n"),
              std::string::npos);
}
