#include "simple/http/http.h"
#include "simple/http/http_result_cache.h"

#include "tests/qmx_extern_libs/include/simple/http/http_client_fixture.h"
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
    EXPECT_EQ(front.Handshakes(), 2);
    std::vector<uint16_t> ports = server.ClientPorts();
    ASSERT_EQ(ports.size(), 6u);
    EXPECT_EQ(std::count(ports.begin(), ports.end(), ports[0]), 3);
    EXPECT_EQ(std::count(ports.begin(), ports.end(), ports[3]), 3);
}

// The client hello travels in the clear, with the server name in it.
TEST(HttpTlsTest, ServerNameIsSent)
{
    std::string hello;
    std::mutex lock;
    {
        testing_support::LoopbackServer listener(
            [&](int fd)
            {
                std::string read = testing_support::ReadUntil(fd, "localhost");
                std::lock_guard<std::mutex> hold(lock);
                hello = read;
            });
        std::string body;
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
    const Case cases[] = {{"for another host", TestPki::Get().wrong_host},
                          {"from an untrusted root", TestPki::Get().untrusted}};
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingServer server;
        server.Handle("/text", SendBody("never"));
        TlsFront front(c.identity, server.Port());
        ClientLog log;
        std::string url = HttpsUrl("localhost", front.Port(), "/text");
        Outcome outcome = testing_support::AsyncGet(url, nullptr, nullptr);
        EXPECT_TRUE(outcome.error);
        EXPECT_NE(outcome.error.category(), simple::HttpErrorCategory::SingleInstance());
        EXPECT_EQ(outcome.status, 0);
        testing_support::DrainWorker();
        EXPECT_TRUE(log.Has("failed: handshake, ")) << log.Text();
        EXPECT_TRUE(simple::HttpResultCache::IsFreezed(url)); // the failure counts
        EXPECT_TRUE(server.Seen().empty());
    }
}
} // namespace
