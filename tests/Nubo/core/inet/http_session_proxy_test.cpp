// Requests through CONNECT tunnels, to TLS servers that answer by themselves.
#include "Nubo/core/inet/http_session.h"

#include "tests/support/connect_proxy.h"
#include "tests/support/tls_front.h"

#include <gtest/gtest.h>

#include <mutex>

using inet::HttpSession;
using testing_support::ConnectProxy;
using testing_support::TestPki;
using testing_support::TlsFront;
using testing_support::TlsStream;

namespace
{
// A TLS server answering every request of a kept-alive connection with its own name, and keeping
// the request texts.
class NamedTlsServer
{
public:
    // The handler captures this, so the server must stay where it is built while the front runs.
    // Each connection gets its own _Serve() loop.
    explicit NamedTlsServer(std::string name)
        : _name(std::move(name)), _front(TestPki::Get().good, [this](TlsStream& s) { _Serve(s); })
    {
    }

    uint16_t Port() const { return _front.Port(); }
    // Hands out a copy made under the lock, because a connection's thread may still be appending.
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _requests;
    }

private:
    std::string _name;
    std::mutex _lock;
    std::vector<std::string> _requests;
    TlsFront _front; // last: its threads use the members above

    void _Serve(TlsStream& s)
    {
        for(;;)
        {
            std::string request = s.ReadUntil("\r\n\r\n");
            // A text without the blank line is not a whole request, so the loop ends here without
            // storing or answering it.
            if(request.find("\r\n\r\n") == std::string::npos)
                return;
            {
                // The request is stored before the answer goes out, so a test that has received
                // the response will find its request in Requests(). The inner block releases the
                // lock before the write.
                std::lock_guard<std::mutex> hold(_lock);
                _requests.push_back(request);
            }
            // The connection stays open, so the length is what tells the client where the body
            // ends: the name "tls" gives Content-Length: 3.
            s.Write("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: " +
                    std::to_string(_name.size()) + "\r\n\r\n" + _name);
        }
    }
};

inet::InetAddr Proxy(uint16_t port)
{
    inet::InetAddr a;
    a.SetAddress("127.0.0.1", port);
    return a;
}

std::string Body(const HttpSession& s)
{
    const uint8_t* body = s.GetResponse();
    return body ? std::string(reinterpret_cast<const char*>(body), s.GetResponseLength()) : std::string();
}

std::string HostLine(const std::string& request)
{
    size_t at = request.find("\r\nHost: ");
    // Skips the 8 characters of the search text and stops at the next line end. In "GET /a
    // HTTP/1.1\r\nHost: localhost\r\n" the match is at 15, the value runs from 23 to 32, and 32 -
    // 15 - 8 gives its 9 characters. The leading line break keeps a longer header name that ends
    // in "Host" from matching.
    return at == std::string::npos ? "" : request.substr(at + 8, request.find("\r\n", at + 8) - at - 8);
}

// The void pointer must be the std::vector<int> given to SetEventCallback(). Returning true lets
// the request go on.
bool RecordEvent(const HttpSession::EventArg&, int event, void* events)
{
    static_cast<std::vector<int>*>(events)->push_back(event);
    return true;
}
} // namespace

TEST(HttpSessionProxy, TlsHostLineNamesThePortOnlyWhenItIsNot443)
{
    NamedTlsServer server("tls");
    ConnectProxy proxy;
    // Both targets lead to the same server, so the port in the URL is what makes the two Host
    // lines differ.
    proxy.MapTarget("localhost:443", server.Port());
    proxy.MapTarget("localhost:8443", server.Port());
    HttpSession session;
    session.SetProxy(Proxy(proxy.Port()));
    for(const char* url : {"https://localhost/a", "https://localhost:8443/b"})
    {
        ASSERT_TRUE(session.Request_Get(url)) << url;
        ASSERT_TRUE(session.WaitResponse()) << url;
        EXPECT_EQ(Body(session), "tls");
    }
    std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(HostLine(requests[0]), "localhost");
    EXPECT_EQ(HostLine(requests[1]), "localhost:8443");
    // Position 0 means the request line comes first and carries just the path, as for a direct
    // connection, and not the full URL.
    EXPECT_EQ(requests[1].find("GET /b HTTP/1.1\r\n"), 0u);
}

TEST(HttpSessionProxy, KeptTunnelsServeOnlyTheirOwnTarget)
{
    NamedTlsServer a("server A"), b("server B");
    ConnectProxy proxy;
    // The two targets have servers with different names, so a request sent down the wrong tunnel
    // shows up as the wrong body.
    proxy.MapTarget("localhost:443", a.Port());
    proxy.MapTarget("127.0.0.1:443", b.Port());
    HttpSession session;
    // Asks for keep-alive. Without it the session would reconnect for each request, and the first
    // two steps could not share a tunnel.
    session.SetCommonHeaders(nullptr, true);
    session.SetProxy(Proxy(proxy.Port()));
    struct Step
    {
        const char* url;
        const char* body;
    } steps[] = {{"https://localhost/1", "server A"},
                 {"https://localhost/2", "server A"},
                 {"https://127.0.0.1/3", "server B"},
                 {"https://localhost/4", "server A"}};
    for(const Step& step : steps)
    {
        ASSERT_TRUE(session.Request_Get(step.url)) << step.url;
        ASSERT_TRUE(session.WaitResponse()) << step.url;
        EXPECT_EQ(Body(session), step.body) << step.url;
    }
    // The second request used the open tunnel; every change of target opened a new one.
    EXPECT_EQ(proxy.Targets(), (std::vector<std::string>{"localhost:443", "127.0.0.1:443", "localhost:443"}));
    // Server A gets /1, /2 and /4, server B gets /3. Four requests over three tunnels confirm the
    // reuse.
    EXPECT_EQ(a.Requests().size(), 3u);
    EXPECT_EQ(b.Requests().size(), 1u);
}

TEST(HttpSessionProxy, RefusedTunnelFailsTheRequestWithEvent9)
{
    ConnectProxy proxy(ConnectProxy::REFUSE_407);
    HttpSession session;
    std::vector<int> events;
    session.SetEventCallback(&RecordEvent, &events);
    session.SetProxy(Proxy(proxy.Port()));
    // The failure is reported by Request_Get() itself, so there is no response to wait for. The
    // URL is plain http, yet the target list below shows that it goes through CONNECT too.
    EXPECT_FALSE(session.Request_Get("http://example.test:8080/x"));
    EXPECT_EQ(events, (std::vector<int>{1, 2, 3, 9}));
    EXPECT_EQ(proxy.Targets(), std::vector<std::string>{"example.test:8080"});
}

TEST(HttpSessionProxy, UntrustedServerBehindTheTunnelFailsTheRequest)
{
    // The handler does nothing, because the client is expected to reject the certificate before
    // any request is sent.
    TlsFront untrusted(TestPki::Get().untrusted, [](TlsStream&) {});
    ConnectProxy proxy;
    proxy.MapTarget("localhost:443", untrusted.Port());
    HttpSession session;
    std::vector<int> events;
    session.SetEventCallback(&RecordEvent, &events);
    session.SetProxy(Proxy(proxy.Port()));
    EXPECT_FALSE(session.Request_Get("https://localhost/"));
    // The proxy did open this tunnel, so the list stops at 3 without the 9 that a refused tunnel
    // adds.
    EXPECT_EQ(events, (std::vector<int>{1, 2, 3}));
}
