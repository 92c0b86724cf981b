/*
 * Checks the socket wrapper, its variant with time-outs, and the select-style event list, using
 * real sockets on the loopback address. TcpPair builds a connected pair within one thread, and the
 * datagram tests bind to port 0 and ask for the port they were given. Return value, byte counter
 * and last error are checked together, because a true result with a count of 0 can mean either a
 * closed peer or no data yet. Error checks follow directly after the failing call, since they read
 * errno.
 */
#include "Nubo/core/inet/socket.h"
#include "Nubo/core/inet/socket_event.h"
#include "Nubo/core/inet/socket_timed.h"

#include "tests/support/log_capture.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using inet::Socket;
using inet::SocketEvent;
using inet::SocketTimed;
using testing_support::Loopback4;
using testing_support::Loopback6;

namespace
{
// A connected TCP pair on 127.0.0.1: a listener, the client end and the accepted end.
template <typename CLIENT> struct TcpPair
{
    Socket listener;
    CLIENT client;
    Socket server;

    // A small receive buffer lets a sender fill the connection quickly.
    explicit TcpPair(int recv_buffer = 0)
    {
        // Port 0 lets the kernel pick a free port, which GetBindPort then supplies for the
        // connection.
        EXPECT_TRUE(listener.Create(Loopback4(0), SOCK_STREAM));
        // The size is set before Listen because accepted sockets inherit it from the listener.
        if(recv_buffer)
            listener.SetBufferSize(recv_buffer, true);
        EXPECT_TRUE(listener.Listen(4));
        EXPECT_TRUE(client.Create(Loopback4(0), SOCK_STREAM));
        // The kernel completes the connection in the listen queue, so connecting before Accept
        // does not block this single thread.
        EXPECT_TRUE(client.ConnectTo(Loopback4(listener.GetBindPort())));
        sockaddr_in peer;
        EXPECT_TRUE(listener.Accept(server, peer));
    }
};

// F_GETFD changes nothing and fails on a descriptor that is not open, which makes it a plain test
// for existence.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Keeps writing without waiting until the kernel takes no more, even after a pause.
void FillSendBuffer(SocketTimed& s)
{
    std::vector<char> chunk(1 << 20);
    // The pause runs after each send and gives the kernel time to move bytes on to the receiver.
    // Only a send that takes nothing after such a pause ends the loop. The starting value of 1
    // just lets it begin.
    for(uint32_t sent = 1; sent > 0; usleep(20000))
        ASSERT_TRUE(s.Send(chunk.data(), uint32_t(chunk.size()), true, &sent));
}
} // namespace

TEST(Socket, TcpConnectSendReceiveAndPeerClose)
{
    TcpPair<Socket> tcp;
    EXPECT_NE(tcp.listener.GetBindPort(), 0);
    EXPECT_TRUE(tcp.client.IsConnected());
    EXPECT_FALSE(tcp.listener.IsConnected());
    sockaddr_in peer;
    EXPECT_TRUE(tcp.server.GetPeerName(peer));
    // The port inside a sockaddr is in network byte order, while GetBindPort returns host order.
    EXPECT_EQ(ntohs(peer.sin_port), tcp.client.GetBindPort());

    char buf[16] = {};
    uint32_t got = 0;
    EXPECT_TRUE(tcp.client.Send("hello", 5));
    EXPECT_TRUE(tcp.client.Send("", 0));
    // The last argument makes this a peek: the five bytes stay queued, and the next Recv returns
    // them again.
    EXPECT_TRUE(tcp.server.Recv(buf, sizeof(buf), got, true));
    EXPECT_EQ(got, 5u);
    EXPECT_TRUE(tcp.server.Recv(buf, sizeof(buf), got));
    EXPECT_EQ(std::string(buf, got), "hello");

    tcp.client.Close();
    tcp.client.Close();
    EXPECT_FALSE(tcp.client.IsValid());
    // The peer's close shows up as success with a count of 0, not as a failure.
    EXPECT_TRUE(tcp.server.Recv(buf, sizeof(buf), got));
    EXPECT_EQ(got, 0u);
}

TEST(Socket, SendToResetPeerClosesTheSocket)
{
    TcpPair<Socket> tcp;
    tcp.client.Close(); // lingering off: the close resets the connection
    bool sent = true;
    // The first sends may still be accepted locally before the loss of the peer is noticed, so up
    // to eight are tried.
    for(int i = 0; i < 8 && sent; i++)
        sent = tcp.server.Send("x", 1);
    EXPECT_FALSE(sent);
    EXPECT_TRUE(Socket::IsLastErrorDisconnected());
    // Nobody called Close on this end; the failed send did it.
    EXPECT_FALSE(tcp.server.IsValid());
}

TEST(Socket, CreateOnAPortInUseLogsAndStaysClosed)
{
    Socket first, second;
    ASSERT_TRUE(first.Create(Loopback4(0), SOCK_STREAM));
    // Capturing starts after the first socket is made, so the single expected line can only come
    // from the second.
    testing_support::LogCapture log;
    EXPECT_FALSE(second.Create(Loopback4(first.GetBindPort()), SOCK_STREAM));
    EXPECT_EQ(Socket::GetLastError(), EADDRINUSE);
    EXPECT_FALSE(second.IsValid());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, "[NET]: Socket Creation Error = " + std::to_string(EADDRINUSE));
    EXPECT_EQ(log.lines[0].type, 0x104);
}

TEST(Socket, DatagramsOverIPv4AndIPv6)
{
    Socket a4, b4, a6, b6;
    ASSERT_TRUE(a4.Create(Loopback4(0), SOCK_DGRAM));
    ASSERT_TRUE(b4.Create(Loopback4(0), SOCK_DGRAM));
    ASSERT_TRUE(a6.Create(Loopback6(0), SOCK_DGRAM));
    ASSERT_TRUE(b6.Create(Loopback6(0), SOCK_DGRAM));
    char buf[16];
    uint32_t got = 0;

    EXPECT_TRUE(a4.SendTo("four", 4, Loopback4(b4.GetBindPort())));
    sockaddr_in from4;
    EXPECT_TRUE(b4.RecvFrom(buf, sizeof(buf), got, from4));
    EXPECT_EQ(std::string(buf, got), "four");
    EXPECT_EQ(ntohs(from4.sin_port), a4.GetBindPort());

    EXPECT_TRUE(a6.SendTo("six", 3, Loopback6(b6.GetBindPort())));
    sockaddr_in6 bound6;
    EXPECT_TRUE(b6.GetBindName(bound6));
    EXPECT_EQ(bound6.sin6_family, AF_INET6);
    // An IPv4-sized buffer cannot hold the IPv6 sender: false, though the datagram was read.
    sockaddr_in6 from6;
    EXPECT_FALSE(
        b6.__RecvFrom(buf, sizeof(buf), got, reinterpret_cast<sockaddr&>(from6), sizeof(sockaddr_in)));
    EXPECT_EQ(std::string(buf, got), "six");
}

TEST(Socket, ErrorClassification)
{
    struct Case
    {
        // An interrupted call and a refused connection fall into neither group, so a caller cannot
        // treat "not pending" as "disconnected".
        int err;
        bool pending, disconnected;
    } cases[] = {{0, false, false},          {EINTR, false, false},       {EAGAIN, true, false},
                 {EINPROGRESS, true, false}, {EPIPE, false, true},        {ECONNABORTED, false, true},
                 {ECONNRESET, false, true},  {ECONNREFUSED, false, false}};
    for(const Case& c : cases)
    {
        errno = c.err;
        EXPECT_EQ(Socket::GetLastError(), c.err);
        EXPECT_EQ(Socket::IsLastErrorOpPending(), c.pending) << c.err;
        EXPECT_EQ(Socket::IsLastErrorDisconnected(), c.disconnected) << c.err;
    }
}

TEST(Socket, DetachAndAttachHandOverTheDescriptor)
{
    int fd;
    {
        Socket s;
        ASSERT_TRUE(s.Create(Loopback4(0), SOCK_DGRAM));
        // Detach gives up ownership, so the end of this scope must leave the descriptor open.
        // Attach below takes ownership, and there the end of the scope closes it.
        fd = s.Detach();
        EXPECT_EQ(s.GetHandle(), -1);
    }
    EXPECT_TRUE(IsOpen(fd));
    {
        Socket s;
        s.Attach(fd);
        EXPECT_TRUE(s.IsValid());
    }
    EXPECT_FALSE(IsOpen(fd));
}

TEST(Socket, FailedBroadcastSwitchIsLogged)
{
    // A socket that was never created has no valid descriptor, which is why the system answers
    // with a bad file descriptor.
    Socket closed;
    testing_support::LogCapture log;
    closed.EnableDatagramBroadcast(true);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, "[NET]: failed to enable broadcast (err:Bad file descriptor)");
    EXPECT_EQ(log.lines[0].type, 0x304);
}

TEST(Socket, Ipv6AddressEquality)
{
    in6_addr a = {}, b = {};
    EXPECT_TRUE(inet::IN6_ADDR_EQUAL(&a, &b));
    b.s6_addr[15] = 1;
    EXPECT_FALSE(inet::IN6_ADDR_EQUAL(&a, &b));
    // Now the last bytes agree and only the first ones differ, so a comparison of just the tail
    // would wrongly report equality.
    a.s6_addr[15] = 1, a.s6_addr[0] = 1;
    EXPECT_FALSE(inet::IN6_ADDR_EQUAL(&a, &b));
}

TEST(SocketTimed, TimeOutsInSecondsAndMicroseconds)
{
    SocketTimed s;
    EXPECT_EQ(s.GetSendTimeout().tv_sec, 5);
    EXPECT_EQ(s.GetRecvTimeout().tv_sec, 30);
    s.SetSendTimeout(2500);
    // Time-outs are set in milliseconds and split into a timeval: 2500 becomes 2 seconds and
    // 500000 microseconds.
    EXPECT_EQ(s.GetSendTimeout().tv_sec, 2);
    EXPECT_EQ(s.GetSendTimeout().tv_usec, 500000);
}

TEST(SocketTimed, ReceiveWaitsThenAnswersQuietly)
{
    TcpPair<SocketTimed> tcp;
    tcp.client.SetRecvTimeout(20);
    char buf[8];
    // The starting value of 99 proves that a receive that times out resets the counter to 0.
    uint32_t got = 99;
    EXPECT_TRUE(tcp.client.Recv(buf, sizeof(buf), got)); // nothing yet: no failure
    EXPECT_EQ(got, 0u);
    // The pending error is what tells this case apart from a closed peer, since both give true and
    // 0.
    EXPECT_TRUE(Socket::IsLastErrorOpPending());
    ASSERT_TRUE(tcp.server.Send("ok", 2));
    EXPECT_TRUE(tcp.client.Recv(buf, sizeof(buf), got));
    EXPECT_EQ(std::string(buf, got), "ok");
}

TEST(SocketTimed, FullSendBuffer)
{
    // Small buffers at both ends let the connection fill up soon, as the server never reads.
    TcpPair<SocketTimed> tcp(4096);
    tcp.client.SetBufferSize(4096, false);
    FillSendBuffer(tcp.client);

    std::vector<char> big(1 << 20);
    uint32_t size = uint32_t(big.size()), sent = 7;
    EXPECT_TRUE(tcp.client.Send(big.data(), size, true, &sent)); // no wait: true, the counter tells
    EXPECT_LT(sent, size);
    sockaddr_in to = Loopback4(tcp.listener.GetBindPort());
    // SendTo has no counter through which to report a partial send, so a full buffer makes it
    // return false where Send returned true.
    EXPECT_FALSE(tcp.client.SendTo(big.data(), size, to, true));

    // A reader that never reads does not hold the sender: one time-out ends the send.
    tcp.client.SetSendTimeout(50);
    EXPECT_FALSE(tcp.client.Send(big.data(), size, false, &sent));
    EXPECT_LT(sent, size);
    // A time-out leaves the socket open, unlike the reset connection in the earlier test.
    EXPECT_TRUE(tcp.client.IsValid());
}

TEST(SocketTimed, LargeSendArrivesWhole)
{
    TcpPair<SocketTimed> tcp;
    std::vector<char> data(100000);
    for(size_t i = 0; i < data.size(); i++)
        data[i] = char(i * 7);
    uint32_t sent = 0;
    // Nothing reads until this returns, so the kernel's buffers must take all 100000 bytes.
    ASSERT_TRUE(tcp.client.Send(data.data(), uint32_t(data.size()), false, &sent));
    EXPECT_EQ(sent, data.size());
    std::vector<char> back(data.size());
    size_t have = 0;
    while(have < back.size())
    {
        uint32_t got = 0;
        ASSERT_TRUE(tcp.server.Recv(back.data() + have, uint32_t(back.size() - have), got));
        // TCP may deliver the data in pieces of varying size. A count of 0 would leave the loop
        // without progress, so it ends the test.
        ASSERT_GT(got, 0u);
        have += got;
    }
    EXPECT_EQ(back, data);
}

TEST(SocketTimed, DescriptorBeyondTheSetSizeNeverBecomesReady)
{
    Socket sender;
    SocketTimed high;
    ASSERT_TRUE(sender.Create(Loopback4(0), SOCK_DGRAM));
    ASSERT_TRUE(high.Create(Loopback4(0), SOCK_DGRAM));
    int fd = high.Detach();
    // An fd_set has no room for descriptors from FD_SETSIZE upwards. dup2 places the same socket
    // at such a number, and closing the old descriptor leaves the copy open.
    ASSERT_EQ(dup2(fd, FD_SETSIZE + 100), FD_SETSIZE + 100);
    close(fd);
    high.Attach(FD_SETSIZE + 100);
    // A datagram is already waiting, so the failure below cannot be blamed on missing data. The
    // counter also keeps its old value of 5.
    ASSERT_TRUE(sender.SendTo("x", 1, Loopback4(high.GetBindPort())));
    high.SetRecvTimeout(10);
    char buf[4];
    uint32_t got = 5;
    sockaddr_in from;
    EXPECT_FALSE(high.RecvFrom(buf, sizeof(buf), got, from));
    EXPECT_EQ(got, 5u);

    SocketEvent events;
    EXPECT_FALSE(events.Add(FD_SETSIZE + 100));
    EXPECT_EQ(events.GetCount(), 0u);
}

TEST(SocketEvent, ListBookkeeping)
{
    // The exception set is not asked for, which is why it is absent at the end of this test.
    SocketEvent events(SocketEvent::FD_READ | SocketEvent::FD_WRITE);
    EXPECT_EQ(events.WaitForEvents(), 0); // empty: no wait at all
    EXPECT_TRUE(events.Add(5));
    // Adding a descriptor twice succeeds but stores it once.
    EXPECT_TRUE(events.Add(5));
    EXPECT_EQ(events.GetCount(), 1u);
    EXPECT_EQ(events.GetFDMax(), 5);
    EXPECT_EQ(events.Remove(5), 0u);
    EXPECT_EQ(events.GetFDMax(), 0);
    // These are mere numbers for the list; they need not be open because nothing waits on them.
    int fds[] = {3, 9, 4};
    EXPECT_TRUE(events.Assign(fds, 3));
    EXPECT_EQ(events.GetFDMax(), 9);
    // Remove returns how many descriptors are left, and the maximum is worked out again: without
    // 9, the highest of 3 and 4 is 4.
    EXPECT_EQ(events.Remove(9), 2u);
    EXPECT_EQ(events.GetFDMax(), 4);
    EXPECT_FALSE(events.fd_set_exception.IsPresent());
    EXPECT_EQ(events.fd_set_exception.get_next_event(), -1);
}

TEST(SocketEvent, ReportsReadyDescriptorsInListOrder)
{
    Socket a, b, c, sender;
    for(Socket* s : {&a, &b, &c, &sender})
        ASSERT_TRUE(s->Create(Loopback4(0), SOCK_DGRAM));
    SocketEvent events;
    // The order c, a, b differs from the order of creation and of sending, so the results below
    // can only match the list order.
    for(Socket* s : {&c, &a, &b})
        events.Add(s->GetHandle());
    EXPECT_EQ(events.WaitForEvents(10), 0);
    ASSERT_TRUE(sender.SendTo("1", 1, Loopback4(a.GetBindPort())));
    ASSERT_TRUE(sender.SendTo("2", 1, Loopback4(c.GetBindPort())));
    // The result is the number of ready descriptors. b got no datagram and is passed over, and -1
    // marks the end of the set.
    EXPECT_EQ(events.WaitForEvents(1500), 2);
    EXPECT_EQ(events.fd_set_read.get_next_event(), c.GetHandle());
    EXPECT_EQ(events.fd_set_read.get_next_event(), a.GetHandle());
    EXPECT_EQ(events.fd_set_read.get_next_event(), -1);
}
