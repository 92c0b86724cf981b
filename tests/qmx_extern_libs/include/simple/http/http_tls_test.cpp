/*
 * Drives the HTTP client over real loopback TLS connections and checks which certificates and
 * redirects it accepts. Two tests put a TlsFront, holding one of the TestPki identities, before a
 * plain RecordingServer, so what that server records shows which requests got past the handshake.
 * The others answer from a handler of their own, from a bare TCP listener or from an openssl child
 * process. Ports are known only once a server is up, so each URL is built after its server.
 */
#include "simple/http/http.h"
#include "simple/http/http_result_cache.h"

#include "tests/qmx_extern_libs/include/simple/http/http_client_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tls_front.h"

#include <gtest/gtest.h>

using simple::Http;
using testing_support::ClientLog;
using testing_support::Outcome;
using testing_support::RecordingServer;
using testing_support::SendBody;
using testing_support::TestPki;
using testing_support::TlsFront;

namespace
{
std::string HttpsUrl(const std::string& host, uint16_t port, const std::string& path)
{
    return "https://" + host + ":" + std::to_string(port) + path;
}

// Repeated requests to one endpoint share one TCP connection and one TLS session, by name or by
// address (each its own endpoint).
TEST(HttpTlsTest, TrustedCertificateForTheHostServesOverOneConnection)
{
    RecordingServer server;
    server.Handle("/text", SendBody("over tls"));
    TlsFront front(TestPki::Get().good, server.Port());
    for(const char* host : {"localhost", "127.0.0.1"})
        for(int i = 0; i < 3; i++)
        {
            std::string body;
            EXPECT_TRUE(Http::Sync::Get(HttpsUrl(host, front.Port(), "/text"), body, -1, nullptr)) << host;
            EXPECT_EQ(body, "over tls");
        }
    // Six requests but two handshakes: the first request for each host opens the session and the
    // next two reuse it.
    EXPECT_EQ(front.Handshakes(), 2);
    std::vector<uint16_t> ports = server.ClientPorts();
    // An assertion rather than an expectation, because ports[3] below needs the entries to exist.
    ASSERT_EQ(ports.size(), 6u);
    // The requests run one after another, so entries 0 to 2 belong to localhost and 3 to 5 to
    // 127.0.0.1. A count of exactly 3 for each also proves that the two ports differ; a shared one
    // would count 6.
    EXPECT_EQ(std::count(ports.begin(), ports.end(), ports[0]), 3);
    EXPECT_EQ(std::count(ports.begin(), ports.end(), ports[3]), 3);
}

// The client hello travels in the clear, with the server name in it.
TEST(HttpTlsTest, ServerNameIsSent)
{
    std::string hello;
    std::mutex lock;
    {
        // The handler holds references to hello and lock, so both are declared outside this scope.
        // The scope ends the listener before hello is read below without the lock.
        testing_support::LoopbackServer listener(
            [&](int fd)
            {
                std::string read = testing_support::ReadUntil(fd, "localhost");
                std::lock_guard<std::mutex> hold(lock);
                hello = read;
            });
        std::string body;
        // The handler reads the hello and returns without a TLS answer, so the handshake cannot
        // complete and the request has to fail.
        EXPECT_FALSE(Http::Sync::Get(HttpsUrl("localhost", listener.Port(), "/"), body, -1, nullptr));
    }
    EXPECT_NE(hello.find("localhost"), std::string::npos);
}

TEST(HttpTlsTest, CertificatesThatFailVerificationFailTheHandshake)
{
    struct Case
    {
        const char* name;
        const testing_support::TlsIdentity& identity;
    };
    // The first identity has the wrong name, the second the wrong issuer; either one alone must be
    // enough to refuse the connection.
    const Case cases[] = {{"for another host", TestPki::Get().wrong_host},
                          {"from an untrusted root", TestPki::Get().untrusted}};
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingServer server;
        server.Handle("/text", SendBody("never"));
        TlsFront front(c.identity, server.Port());
        // Set up before the request, so that it is in place when the failure is logged.
        ClientLog log;
        std::string url = HttpsUrl("localhost", front.Port(), "/text");
        Outcome outcome = testing_support::AsyncGet(url, nullptr, nullptr);
        EXPECT_TRUE(outcome.error);
        // The error keeps the category of the layer that failed instead of being turned into one
        // of the client's own HttpError values.
        EXPECT_NE(outcome.error.category(), simple::HttpErrorCategory::SingleInstance());
        EXPECT_EQ(outcome.status, 0);
        // The log and the result cache are checked only after the worker is drained, so that work
        // still queued when the outcome arrives cannot race the checks.
        testing_support::DrainWorker();
        EXPECT_TRUE(log.Has("failed: handshake, ")) << log.Text();
        EXPECT_TRUE(simple::HttpResultCache::IsFreezed(url)); // the failure counts
        EXPECT_TRUE(server.Seen().empty());
    }
}

// A redirect from https to http would send the request again in the clear, a POST's body too: it
// ends the request, and the plain server hears nothing. Redirects within https are followed.
TEST(HttpTlsTest, RedirectsThatLeaveHttpsFail)
{
    RecordingServer plain;
    plain.Handle("/", SendBody("in the clear"));
    const std::string to_plain = plain.Url("/upload");
    // Answers by path: /to-plain redirects to the http server, /relative redirects within this
    // front, and other targets get "secure". Each answer closes its connection, so a followed
    // redirect arrives as a new call of this handler.
    TlsFront front(TestPki::Get().good,
                   [&](testing_support::TlsStream& stream)
                   {
                       std::string request = stream.ReadUntil("\r\n\r\n");
                       std::string answer =
                           "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecure";
                       // The spaces on both sides match the whole target in the request line, not
                       // a part of a longer path.
                       if(request.find(" /to-plain ") != std::string::npos)
                           answer = "HTTP/1.1 302 Found\r\nLocation: " + to_plain +
                                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                       else if(request.find(" /relative ") != std::string::npos)
                           answer = "HTTP/1.1 307 Temporary Redirect\r\nLocation: /secure\r\nContent-Length: "
                                    "0\r\nConnection: close\r\n\r\n";
                       stream.Write(answer);
                   });
    Outcome get =
        testing_support::AsyncGet(HttpsUrl("localhost", front.Port(), "/to-plain"), nullptr, nullptr);
    EXPECT_EQ(get.error, simple::HttpError::invalid_redirect_location);
    testing_support::Completion posted;
    Http::Async::Post(HttpsUrl("localhost", front.Port(), "/to-plain"), {{"backup", "secret"}},
                      posted.Callback(), nullptr);
    Outcome post = posted.Wait();
    EXPECT_EQ(post.error, simple::HttpError::invalid_redirect_location);
    // The 302 did arrive, yet a refused redirect reports no status.
    EXPECT_EQ(post.status, 0);
    EXPECT_TRUE(plain.Seen().empty());

    std::string body;
    // A 307 keeps the method and the body. Its Location has no host, so it is resolved against the
    // request's own URL and stays on https; the second exchange, for /secure, gives the body.
    EXPECT_TRUE(Http::Sync::Post(HttpsUrl("localhost", front.Port(), "/relative"), {{"backup", "secret"}},
                                 body, -1, nullptr));
    EXPECT_EQ(body, "secure");
}

// openssl s_server as the server: its certificate verified as the TLS front's, its HTTP/1.0
// answer read to the close.
TEST(HttpTlsTest, OpensslServerIsVerifiedAndRead)
{
    struct Case
    {
        const char* name;
        const testing_support::TlsIdentity& identity;
        bool trusted;
    };
    const Case cases[] = {{"trusted", TestPki::Get().good, true},
                          {"for another host", TestPki::Get().wrong_host, false},
                          {"from an untrusted root", TestPki::Get().untrusted, false}};
    testing_support::TempFolder folder;
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string certificate = folder.Put(std::string(c.name) + ".crt", c.identity.certificate);
        std::string key = folder.Put(std::string(c.name) + ".key", c.identity.key);
        // Port 0 lets the system pick a free port, which the server then prints on its ACCEPT
        // line. With -www it answers requests with a status page.
        testing_support::ChildProcess server(
            {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", certificate, "-key", key, "-www"});
        unsigned long port = server.NumberAfter("ACCEPT 127.0.0.1:");
        ASSERT_NE(port, 0u) << server.ReadUntil("\n", 0);
        Outcome outcome =
            testing_support::AsyncGet(HttpsUrl("localhost", uint16_t(port), "/"), nullptr, nullptr);
        if(c.trusted)
        {
            EXPECT_EQ(outcome.error, simple::HttpError::success) << outcome.error.message();
            EXPECT_EQ(outcome.status, 200);
            // The status page repeats the server's command line, so this text shows that the body
            // was read and not just the status line.
            EXPECT_NE(outcome.body.find("s_server -accept"), std::string::npos) << outcome.body;
        }
        else
        {
            EXPECT_TRUE(outcome.error);
            EXPECT_EQ(outcome.status, 0);
        }
    }
}
} // namespace
