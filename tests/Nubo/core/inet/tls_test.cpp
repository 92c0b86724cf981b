/*
 * Runs sec::TLS as a client against local servers and checks what it reports after good, rejected
 * and broken handshakes. Channel ties a TCP connection to the TLS object, which moves its bytes
 * through Transport's static callbacks, with the Transport as their context. The count kept there
 * shows whether a read went down to the socket. Create does the handshake and comes before any
 * exchange of data; the state queries are then compared with the outcome.
 */
#include "Nubo/core/inet/socket.h"
#include "Nubo/core/inet/tls.h"

#include "tests/support/loopback.h"
#include "tests/support/tls_front.h"

#include <gtest/gtest.h>

#include <thread>

using testing_support::Loopback4;
using testing_support::TestPki;
using testing_support::TlsFront;
using testing_support::TlsIdentity;
using testing_support::TlsStream;

namespace
{
// A TCP connection as the channel's transport, counting its receives.
struct Transport
{
    inet::Socket socket;
    int receives = 0;

    // Connects at once, so the server must already be listening on the port. The checks are EXPECT
    // because the ASSERT forms return from the function, which does not compile in a constructor.
    explicit Transport(uint16_t port)
    {
        EXPECT_TRUE(socket.Create(Loopback4(0), SOCK_STREAM));
        EXPECT_TRUE(socket.ConnectTo(Loopback4(port)));
    }

    static bool Recv(void* buffer, uint32_t capacity, uint32_t& got, void* context)
    {
        auto* t = static_cast<Transport*>(context);
        t->receives++;
        // A closed connection gives got == 0. It is turned into a failure here, so the TLS code
        // sees the bare end of the TCP stream as an error.
        return t->socket.Recv(buffer, capacity, got) && got > 0;
    }
    static bool Send(const void* data, uint32_t length, void* context)
    {
        return static_cast<Transport*>(context)->socket.Send(data, length);
    }
};

struct Channel
{
    // Must stay declared before tls, which is given its address: members are built in this order
    // and destroyed in reverse, so the callbacks have a live socket for as long as tls exists.
    Transport transport;
    sec::TLS tls{&Transport::Recv, &Transport::Send, &transport};

    explicit Channel(uint16_t port) : transport(port) {}
};

void Echo(TlsStream& s) { s.Write("echo:" + s.ReadUntil("\n")); }

std::string ReadAll(sec::TLS& tls, uint32_t block)
{
    std::string text;
    std::vector<char> buffer(block);
    uint32_t got = 0;
    // Stops on a failed Recv as well as on an end of stream with got == 0, so a caller can judge
    // only by the text.
    while(tls.Recv(buffer.data(), block, got) && got)
        text.append(buffer.data(), got);
    return text;
}
} // namespace

TEST(TlsChannel, HandshakeWithTheTrustedCaForEitherLocalName)
{
    TlsFront front(TestPki::Get().good, Echo);
    for(const char* name : {"localhost", "127.0.0.1"})
    {
        SCOPED_TRACE(name);
        Channel c(front.Port());
        ASSERT_TRUE(c.tls.Create(name));
        EXPECT_TRUE(c.tls.IsActive());
        EXPECT_TRUE(c.tls.IsUsable());
        EXPECT_FALSE(c.tls.IsCertificateInvalid());
        EXPECT_TRUE(c.tls.Send("hi\n", 3));
        EXPECT_EQ(ReadAll(c.tls, 64), "echo:hi\n");
        c.tls.Destroy();
        EXPECT_FALSE(c.tls.IsActive());
        EXPECT_FALSE(c.tls.Send("x", 1));
    }
}

TEST(TlsChannel, RejectedCertificatesSetCertificateInvalid)
{
    const TestPki& pki = TestPki::Get();
    struct Case
    {
        const char* what;
        const TlsIdentity& server;
        std::vector<uint8_t> expected_key;
        // A wrong host or root leaves the channel usable after the failed Create, a wrong key does
        // not. All three must set the certificate flag.
        bool usable_after;
    } cases[] = {
        {"certificate names another host", pki.wrong_host, {}, true},
        {"certificate from an untrusted root", pki.untrusted, {}, true},
        {"trusted certificate with another key", pki.good, pki.wrong_host.PublicKeyBits(), false},
    };
    for(const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        TlsFront front(k.server, Echo);
        Channel c(front.Port());
        // The first two rows pass a length of 0, so they test the host name and the root alone.
        c.tls.SetExpectedServerPublicKey(k.expected_key.data(), uint32_t(k.expected_key.size()));
        EXPECT_FALSE(c.tls.Create("localhost"));
        EXPECT_TRUE(c.tls.IsCertificateInvalid());
        EXPECT_EQ(c.tls.IsUsable(), k.usable_after);
        EXPECT_FALSE(c.tls.IsActive());
    }
}

TEST(TlsChannel, ExpectedKeyOfTheServerIsAccepted)
{
    TlsFront front(TestPki::Get().good, Echo);
    Channel c(front.Port());
    std::vector<uint8_t> key = TestPki::Get().good.PublicKeyBits();
    c.tls.SetExpectedServerPublicKey(key.data(), uint32_t(key.size()));
    EXPECT_TRUE(c.tls.Create("localhost"));
    EXPECT_FALSE(c.tls.IsCertificateInvalid());
}

TEST(TlsChannel, TransportClosedDuringTheHandshakeClearsUsable)
{
    // A server that reads the client's hello and hangs up.
    inet::Socket listener;
    ASSERT_TRUE(listener.Create(Loopback4(0), SOCK_STREAM));
    // Listening starts before the thread and the client, so the connection can wait in the queue
    // until Accept runs.
    ASSERT_TRUE(listener.Listen(1));
    std::thread server(
        [&listener]
        {
            inet::Socket conn;
            sockaddr_in peer;
            char hello[64];
            uint32_t got = 0;
            // What arrives does not matter: the client must fail once the server hangs up.
            if(listener.Accept(conn, peer))
                (void)conn.Recv(hello, sizeof(hello), got);
        });
    Channel c(listener.GetBindPort());
    // EXPECT and not ASSERT: returning here would destroy a thread that is not joined, which ends
    // the whole process.
    EXPECT_FALSE(c.tls.Create("localhost"));
    server.join();
    EXPECT_FALSE(c.tls.IsUsable());
    EXPECT_FALSE(c.tls.IsCertificateInvalid());
    EXPECT_FALSE(c.tls.IsActive());
}

TEST(TlsChannel, OneRecordReadThroughASmallBufferWithoutReadingTheTransportAgain)
{
    const std::string record(1000, 'r');
    TlsFront front(TestPki::Get().good,
                   [&record](TlsStream& s)
                   {
                       s.ReadUntil("go");
                       s.Write(record);
                       // Holds the closing alert back until the client has finished counting its
                       // receives.
                       s.ReadUntil("bye");
                       s.Close();
                   });
    Channel c(front.Port());
    ASSERT_TRUE(c.tls.Create("localhost"));
    ASSERT_TRUE(c.tls.Send("go", 2));

    char small[100];
    uint32_t got = 0;
    ASSERT_TRUE(c.tls.Recv(small, sizeof(small), got));
    std::string text(small, got);
    // Taken once the first read has fetched the record. If that read gave 100 of the 1000 bytes,
    // nine more full reads follow, all served from data the channel already holds.
    int receives = c.transport.receives;
    while(text.size() < record.size())
    {
        ASSERT_TRUE(c.tls.Recv(small, sizeof(small), got));
        ASSERT_EQ(got, sizeof(small));
        text.append(small, got);
    }
    EXPECT_EQ(c.transport.receives, receives);
    EXPECT_EQ(text, record);

    // The server's closing alert ends the stream like a closed socket.
    ASSERT_TRUE(c.tls.Send("bye", 3));
    EXPECT_TRUE(c.tls.Recv(small, sizeof(small), got));
    EXPECT_EQ(got, 0u);
}
