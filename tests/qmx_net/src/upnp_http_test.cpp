// The UPnP client's bounded HTTP exchanges: the URLs a gateway may name, the answers as they
// arrive, and exchanges on loopback with servers that answer, flood, trickle or stall.
#include "qmx_net/src/upnp_http.h"

#include "qmx_net/src/upnp_soap.h"
#include "tests/qmx_net/fabric/manual_clock.h"
#include "tests/support/loopback_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <future>
#include <latch>
#include <net/if.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
using jxq::UpnpAnswer;
using jxq::UpnpAnswerState;
using jxq::UpnpHttp;

// A URL is taken when it is http, in either letter case, with a literal IPv4 address or a
// bracketed IPv6 one. Without a port it means port 80, and without a path it means "/". Host
// names, https, user names, ports outside 1 to 65535, and blanks or line breaks in the path are
// refused.
TEST(UpnpUrl, OnlyHttpToAnAddress)
{
    struct Case
    {
        const char* url;
        bool taken;
        // The fields from here on are compared for accepted URLs only, so the refused cases leave
        // them at their defaults.
        int family = 0;
        uint16_t port = 0;
        const char* path = "";
    } cases[] = {
        {"http://10.88.0.1:5000/rootDesc.xml", true, AF_INET, 5000, "/rootDesc.xml"},
        {"HTTP://10.88.0.1/ctl/IPConn", true, AF_INET, 80, "/ctl/IPConn"},
        {"http://10.88.0.1:80", true, AF_INET, 80, "/"},
        {"http://[fd88::1]:49152/desc", true, AF_INET6, 49152, "/desc"},
        {"http://[fe80::1%251]:80/d", true, AF_INET6, 80, "/d"},
        {"http://gateway.local:80/", false},
        {"https://10.0.0.1/", false},
        {"http://10.0.0.1:0/", false},
        {"http://10.0.0.1:65536/", false},
        {"http://10.0.0.1:x/", false},
        {"http://10.0.0.1:/", false},
        {"http://10.0.0.1/a b", false},
        {"http://10.0.0.1/a\r\nX-Injected: 1", false},
        {"http://", false},
        {"http:///path", false},
        {"http://[fd88::1/x", false},
        {"http://[fe80::1%25]/x", false},
        {"http://[f::0%0001000000000000000000000000000]:49125/d", false}, // a zone number past 32 bits
        {"http://user@10.0.0.1/", false},
    };
    for(const Case& c : cases)
    {
        jxq::UpnpUrl url;
        ASSERT_EQ(jxq::ParseUpnpUrl(c.url, 0, url), c.taken) << c.url;
        if(!c.taken)
            continue;
        EXPECT_EQ(url.address.ss_family, c.family) << c.url;
        EXPECT_EQ(url.path, c.path) << c.url;
        // The port's place depends on the address family, so it is read through that family's own
        // structure; it is in network byte order until ntohs.
        uint16_t port = c.family == AF_INET ? reinterpret_cast<sockaddr_in&>(url.address).sin_port
                                            : reinterpret_cast<sockaddr_in6&>(url.address).sin6_port;
        EXPECT_EQ(ntohs(port), c.port) << c.url;
    }
    // A zone by name, and the search answer's scope when the URL names none.
    jxq::UpnpUrl url;
    ASSERT_TRUE(jxq::ParseUpnpUrl("http://[fe80::1%lo]/d", 0, url));
    EXPECT_EQ(reinterpret_cast<sockaddr_in6&>(url.address).sin6_scope_id, if_nametoindex("lo"));
    // The second argument is the scope to fall back on: with no zone in the URL, the 7 becomes the
    // scope id.
    ASSERT_TRUE(jxq::ParseUpnpUrl("http://[fe80::1]/d", 7, url));
    EXPECT_EQ(reinterpret_cast<sockaddr_in6&>(url.address).sin6_scope_id, 7u);
}

TEST(UpnpAnswerDecoding, LengthsChunksAndTheClose)
{
    // The body alone is ANSWER_MAX_BYTES long, so the 19 bytes of status line and blank line
    // before it take the received text past that size.
    const std::string big(jxq::UpnpHttp::ANSWER_MAX_BYTES, 'x');
    struct Case
    {
        const char* what;
        std::string received;
        // Whether the peer has closed, which can change the verdict on the same bytes: "hel" of a
        // length of 5 is INCOMPLETE while the connection is open and REFUSED once it is closed.
        // With neither a length nor chunks, the close is what completes the body.
        bool closed;
        UpnpAnswerState state;
        // Stays empty for each case that is not COMPLETE: the part that did arrive, such as "hel",
        // must not show up in the answer.
        std::string body = "";
    } cases[] = {
        {"by its length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false,
         UpnpAnswerState::COMPLETE, "hello"},
        {"short of its length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", false,
         UpnpAnswerState::INCOMPLETE},
        {"closed short of its length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", true,
         UpnpAnswerState::REFUSED},
        {"in chunks, with an extension and a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3;x=y\r\nabc\r\n0\r\nX: "
         "1\r\n\r\n",
         false, UpnpAnswerState::COMPLETE, "helloabc"},
        {"chunks still coming", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", false,
         UpnpAnswerState::INCOMPLETE},
        {"closed before the last chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", true,
         UpnpAnswerState::REFUSED},
        {"a chunk size that is no number", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         false, UpnpAnswerState::REFUSED},
        {"a chunk size beyond any answer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n123456789\r\n", false,
         UpnpAnswerState::REFUSED},
        {"until the close, open", "HTTP/1.0 200 OK\r\n\r\nbody", false, UpnpAnswerState::INCOMPLETE},
        {"until the close, closed", "HTTP/1.0 200 OK\r\n\r\nbody", true, UpnpAnswerState::COMPLETE, "body"},
        {"fields ended by LF alone", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false,
         UpnpAnswerState::COMPLETE, "ok"},
        {"a length that can never fit", "HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\n", false,
         UpnpAnswerState::REFUSED},
        {"more than the bound", "HTTP/1.1 200 OK\r\n\r\n" + big, false, UpnpAnswerState::REFUSED},
        {"no status line", "SSH-2.0-x\r\n\r\n", false, UpnpAnswerState::REFUSED},
        {"fields that never end", "HTTP/1.1 200 OK\r\nX: 1\r\n", true, UpnpAnswerState::REFUSED},
    };
    for(const Case& c : cases)
    {
        // A new answer for each case, so an empty body and a status of 0 cannot be hidden or faked
        // by the case before.
        UpnpAnswer answer;
        EXPECT_EQ(jxq::DecodeUpnpAnswer(c.received, c.closed, answer), c.state) << c.what;
        EXPECT_EQ(answer.body, c.body) << c.what;
        EXPECT_EQ(answer.status, c.state == UpnpAnswerState::COMPLETE ? 200 : 0) << c.what;
    }
    // COMPLETE speaks of the transfer and not of success: a 500 that arrived whole is decoded like
    // a 200, and the caller has to look at the status.
    UpnpAnswer error;
    ASSERT_EQ(jxq::DecodeUpnpAnswer("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 1\r\n\r\nx", false,
                                    error),
              UpnpAnswerState::COMPLETE);
    EXPECT_EQ(error.status, 500);
}

// A server on loopback whose connections the test plays by hand: each accepted connection is
// handed over, and kept open until the test lets it go.
class HandPlayed
{
public:
    HandPlayed()
        : _server(
              [this](int fd)
              {
                  // A promise takes one value only, so an object of this class can play one
                  // connection; a second set_value would throw.
                  _connection.set_value(fd);
                  _done.wait();
              })
    {
    }
    ~HandPlayed()
    {
        // The handler waits on the latch and nothing else ends that wait, so it is let go before
        // the server is stopped.
        Release();
        _server.Stop();
    }
    // The exchange's GET of "/" on a thread of its own; whether it was answered, once it ends.
    std::future<bool> Get(UpnpHttp& http)
    {
        // The client is captured by reference and must outlive the returned future. The URL is
        // built on the caller's thread and kept by value.
        return std::async(std::launch::async,
                          [&http, url = "http://127.0.0.1:" + std::to_string(_server.Port()) + "/"]
                          {
                              UpnpAnswer answer;
                              return http.Get(url, 0, answer);
                          });
    }
    // The server's end of the first connection, once its request came.
    int Requested()
    {
        // Blocks until a connection is accepted. get_future works once for a promise, so call this
        // once for each object.
        const int fd = _connection.get_future().get();
        testing_support::ReadUntil(fd, "\r\n\r\n");
        return fd;
    }
    void Release()
    {
        // The flag makes a repeated Release harmless: a latch of 1 must not be counted down below
        // zero, and the destructor calls Release again after a test has.
        if(!_released.exchange(true))
            _done.count_down();
    }

private:
    std::promise<int> _connection;
    std::latch _done{1};
    std::atomic<bool> _released{false};
    // Declared last, so the promise and the latch its handler uses exist before the first
    // connection can come, and are destroyed after the server.
    testing_support::LoopbackServer _server;
};

class UpnpExchange : public ::testing::Test
{
protected:
    std::atomic<bool> stop{false};
    jxq::SystemClock clock;
    // Built from stop and clock, so it has to be declared after both.
    UpnpHttp http{stop, clock};
};

TEST_F(UpnpExchange, AGetAndASoapPostAreAnswered)
{
    testing_support::LoopbackServer server(
        [](int fd)
        {
            // Reads up to the end of the header fields. A request that matches neither branch
            // below gets no answer, which fails the client's side of the test.
            std::string request = testing_support::ReadUntil(fd, "\r\n\r\n");
            if(request.rfind("GET /desc.xml HTTP/1.1\r\n", 0) == 0 &&
               request.find("\r\nHost: 127.0.0.1:") != std::string::npos)
                testing_support::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n<root>");
            else if(request.rfind("POST /ctl HTTP/1.1\r\n", 0) == 0 &&
                    request.find("\r\nSOAPAction: \"urn:s#GetExternalIPAddress\"\r\n") != std::string::npos)
            {
                // The envelope may come along with the fields or after them. Reading again when it
                // is already here would wait for text that has been consumed.
                if(request.find("</s:Envelope>") == std::string::npos)
                    request += testing_support::ReadUntil(fd, "</s:Envelope>");
                const std::string value = "<NewExternalIPAddress>1.2.3.4</NewExternalIPAddress>";
                char size[16];
                // Chunk sizes are written in hexadecimal: the value is 22 + 7 + 23 = 52
                // characters, so the size line reads 34.
                std::snprintf(size, sizeof(size), "%zx", value.size());
                testing_support::SendAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                                 std::string(size) + "\r\n" + value + "\r\n0\r\n\r\n");
            }
        });
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    UpnpAnswer answer;
    ASSERT_TRUE(http.Get(base + "/desc.xml", 0, answer));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "<root>");
    EXPECT_EQ(answer.local_address, "127.0.0.1");
    // The server above answers only if the service type and the action arrive joined by '#' in the
    // SOAPAction field.
    jxq::UpnpSoapResult soap = jxq::UpnpSoapAction(http, base + "/ctl", "urn:s", "GetExternalIPAddress", {});
    EXPECT_EQ(soap.code, jxq::UPNP_SOAP_DONE);
    EXPECT_EQ(soap.Value("NewExternalIPAddress"), "1.2.3.4");
}

// A flood is refused once it passes the bound: the rest is never read.
TEST_F(UpnpExchange, AFloodIsRefusedUnread)
{
    // 100 MiB, which is 1600 of the 64 KiB blocks sent below.
    constexpr size_t FLOOD = 100u << 20;
    std::atomic<size_t> sent{0};
    testing_support::LoopbackServer server(
        [&](int fd)
        {
            testing_support::ReadUntil(fd, "\r\n\r\n");
            const std::string block(64 * 1024, 'x');
            if(!testing_support::SendAll(fd, "HTTP/1.1 200 OK\r\n\r\n"))
                return;
            // Ends early when a send fails, as it does once the client has closed; otherwise sent
            // would reach FLOOD and fail the check below.
            while(sent < FLOOD && testing_support::SendAll(fd, block))
                sent += block.size();
        });
    UpnpAnswer answer;
    EXPECT_FALSE(http.Get("http://127.0.0.1:" + std::to_string(server.Port()) + "/", 0, answer));
    // Stopped before the count is read, because the handler may still be adding to it.
    server.Stop();
    EXPECT_LT(sent.load(), FLOOD / 4); // what the kernel's buffers took before the close
}

// A byte now and then never lets the exchange end by itself: its deadline does, on its clock.
TEST(UpnpExchangeDeadline, ATrickleEndsAtTheDeadline)
{
    std::atomic<bool> stop{false};
    fabric::ManualClock clock;
    UpnpHttp http(stop, clock);
    HandPlayed server;
    std::future<bool> got = server.Get(http);
    // Waiting for the request makes sure that the exchange has begun before the clock is moved.
    const int fd = server.Requested();
    ASSERT_TRUE(testing_support::SendAll(fd, "HTTP/1.1 200 OK\r\n\r\n"));
    // Counting from 0 with the limit included gives one step more than the whole seconds in the
    // limit, so the clock always ends past it: a limit of 2500 would take three steps, 3000 ms.
    for(int64_t t = 0; t <= UpnpHttp::EXCHANGE_MAX_MS; t += 1000)
    {
        // The result is not checked, since the client may already have closed when the last bytes
        // are sent.
        testing_support::SendAll(fd, "x");
        clock.Advance(1000);
    }
    EXPECT_FALSE(got.get());
}

// A raised stop flag ends an exchange that waits on a stalled gateway.
TEST_F(UpnpExchange, TheStopFlagEndsAStalledExchange)
{
    HandPlayed server;
    std::future<bool> got = server.Get(http);
    const int fd = server.Requested();
    // Three of the ten promised bytes: the answer is neither complete nor closed, so only the flag
    // is left to end the exchange soon.
    ASSERT_TRUE(testing_support::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"));
    stop = true;
    EXPECT_FALSE(got.get());
}

TEST_F(UpnpExchange, NobodyListening)
{
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(a);
    // The port is still 0 from the initializer, so the kernel picks a free one, and getsockname
    // then tells which.
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length), 0);
    close(probe); // a port nobody listens on
    UpnpAnswer answer;
    EXPECT_FALSE(http.Get("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/", 0, answer));
}
} // namespace
