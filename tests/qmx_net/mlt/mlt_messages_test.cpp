// Messages through the manager between two cores on the datagram fabric.
#include "qmx_net/src/mlt/mlt_tunnel.h"
#include "tests/qmx_net/mlt/manager_fabric.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{
using jxq::MLT_TUNNEL_HANDLE;
using mlt_test::Body;
using mlt_test::Context;
using mlt_test::ManagerFabric;
using mlt_test::RunUntilSent;

TEST(MltMessages, SizesAcrossSliceBoundariesUnderLossDuplicationAndReordering)
{
    ManagerFabric f;
    ASSERT_TRUE(f.start_ok);
    MLT_TUNNEL_HANDLE h = f.Open();
    ASSERT_TRUE(f.RunUntilConnected(h));
    f.net.tracing = false;
    fabric::LinkSettings bad;
    bad.delay_ms = 10, bad.jitter_ms = 5, bad.loss = 0.03, bad.duplicate = 0.03, bad.reorder = 0.05;
    // Both directions are bad, so what B sends back to A is lost, doubled and reordered as well as
    // the slices themselves.
    f.net.Link(f.a, f.b) = bad;
    f.net.Link(f.b, f.a) = bad;
    // The last size is 3145735 bytes, which makes 2458 slices, the last of 775 bytes.
    const uint32_t sizes[] = {1, 1279, 1280, 1281, 2560, 3u << 20 | 7};
    std::vector<std::vector<uint8_t>> bodies;
    for(uint32_t i = 0; i < std::size(sizes); i++)
        bodies.push_back(Body(sizes[i], uint8_t(i)));
    for(uint32_t i = 0; i < bodies.size(); i++)
        ASSERT_TRUE(f.ma->SendTunnelMessage(h, bodies[i].data(), sizes[i], Context(i + 1), 1));
    RunUntilSent(f, bodies.size(), 120000);

    // Messages may finish in another order than they were queued when a slice of one has to be
    // repeated, so both sides are sorted before comparing. A message reported twice would still
    // show as an extra entry.
    std::vector<std::pair<void*, bool>> sent = f.ea.sent;
    std::sort(sent.begin(), sent.end());
    std::vector<std::pair<void*, bool>> expected;
    for(uint32_t i = 0; i < bodies.size(); i++)
        expected.emplace_back(Context(i + 1), true);
    EXPECT_EQ(sent, expected);
    std::vector<std::vector<uint8_t>> received = f.eb.received, wanted = bodies;
    std::sort(received.begin(), received.end());
    std::sort(wanted.begin(), wanted.end());
    // Compared as a bool so that a failure prints the count and not megabytes of bytes.
    EXPECT_TRUE(received == wanted) << received.size() << " messages received";
}

// Lower priority values first, equal ones in the order queued; the bodies are lent, so a byte
// changed before the slice leaves arrives changed.
TEST(MltMessages, PriorityOrderAndLentBodies)
{
    ManagerFabric f;
    ASSERT_TRUE(f.start_ok);
    MLT_TUNNEL_HANDLE h = f.Open();
    std::vector<uint8_t> a = Body(10, 1), b = Body(10, 2), c = Body(10, 3);
    // a and b share priority 5 and c has 0, so c overtakes both and a stays ahead of b. All three
    // are queued before the tunnel connects; otherwise a could leave before c is there to overtake
    // it.
    ASSERT_TRUE(f.ma->SendTunnelMessage(h, a.data(), 10, Context(1), 5));
    ASSERT_TRUE(f.ma->SendTunnelMessage(h, b.data(), 10, Context(2), 5));
    ASSERT_TRUE(f.ma->SendTunnelMessage(h, c.data(), 10, Context(3), 0));
    b[4] = 0xEE; // still queued: the tunnel is not connected yet
    ASSERT_TRUE(f.RunUntilConnected(h));
    RunUntilSent(f, 3, 5000);
    EXPECT_EQ(f.eb.received, (std::vector<std::vector<uint8_t>>{c, a, b}));
    // Index 2 is b, the last to arrive, carrying the byte changed after SendTunnelMessage
    // returned.
    EXPECT_EQ(f.eb.received[2][4], 0xEE);
    EXPECT_EQ(f.ea.sent.size(), 3u);
}

TEST(MltMessages, EmptyRefusedCloseEndsQueuedOnesAndPastTheCapIsRejected)
{
    ManagerFabric f;
    ASSERT_TRUE(f.start_ok);
    MLT_TUNNEL_HANDLE h = f.Open();
    std::vector<uint8_t> body = Body(5000, 9);
    // A refused send returns false and reports nothing later: Context(9) is absent from the sent
    // list checked below.
    EXPECT_FALSE(f.ma->SendTunnelMessage(h, body.data(), 0, Context(9), 1));
    EXPECT_FALSE(f.ma->SendTunnelMessage(MLT_TUNNEL_HANDLE{}, body.data(), 10, Context(9), 1));
    ASSERT_TRUE(f.ma->SendTunnelMessage(h, body.data(), 10, Context(1), 1));
    ASSERT_TRUE(f.ma->SendTunnelMessage(h, body.data(), 20, Context(2), 1));
    // Closing reports each queued message as not sent before it returns, in queue order; the
    // network is not run between this call and the check.
    f.ma->CloseTunnel(h);
    EXPECT_EQ(f.ea.sent, (std::vector<std::pair<void*, bool>>{{Context(1), false}, {Context(2), false}}));

    // B assembles at most 4096 bytes at once: a 5000-byte message is refused, a 4096-byte one
    // goes through.
    MLT_TUNNEL_HANDLE again = f.Open();
    ASSERT_TRUE(f.RunUntilConnected(again));
    // The limit belongs to B's end of the tunnel, so it is set once the connection has created
    // that end. 4096 itself is still allowed.
    f.mb->_FindTunnelFromHandle({0})->SetMaxIncomingMessageBytes(4096);
    // Must exist before the sends, or the line about the refused message would not be captured.
    testing_support::LogCapture log;
    ASSERT_TRUE(f.ma->SendTunnelMessage(again, body.data(), 5000, Context(3), 1));
    ASSERT_TRUE(f.ma->SendTunnelMessage(again, body.data(), 4096, Context(4), 1));
    // Four endings in all: the two from the closed tunnel, which stay in the list at indices 0 and
    // 1, and the two sent here. The refused message must end with false and not block the one
    // behind it.
    RunUntilSent(f, 4, 5000);
    ASSERT_EQ(f.ea.sent.size(), 4u);
    EXPECT_EQ(f.ea.sent[2], (std::pair<void*, bool>{Context(3), false}));
    EXPECT_EQ(f.ea.sent[3], (std::pair<void*, bool>{Context(4), true}));
    ASSERT_EQ(f.eb.received.size(), 1u);
    EXPECT_EQ(f.eb.received[0].size(), 4096u);
    bool logged = std::any_of(log.lines.begin(), log.lines.end(),
                              [](const testing_support::LogLine& l)
                              { return l.text.find("passes the limit of 4096 bytes") != std::string::npos; });
    EXPECT_TRUE(logged);
}

// A handler that keeps only its handle: every other event has a default that does nothing.
class HandleOnly : public jxq::MLT_TunnelEventHandler
{
public:
    void OnAttach(MLT_TUNNEL_HANDLE h) override { attached = h.handle; }
    void OnDetach(MLT_TUNNEL_HANDLE h) override { detached = h.handle; }
    // -1 means the event has not come; real handles are checked to be 0 or more.
    int32_t attached = -1, detached = -1;
};

// B's tunnel, with such a handler, connects, takes a message, has its own acknowledged, is
// closed by the peer and is detached when its core goes.
TEST(MltMessages, AHandlerOfOnlyAttachAndDetachIsEnough)
{
    // OnDetach is called while the fabric is being destroyed at the end of the inner scope, so the
    // handler and the app pointing to it must be declared outside it.
    HandleOnly minimal; // outlives the cores
    mlt_test::TestApp app(&minimal);
    {
        ManagerFabric f;
        ASSERT_TRUE(f.start_ok);
        // Replaces the callback on B, so the incoming tunnel reports to the minimal handler and
        // not to the fabric's own recorder.
        f.mb->SetIncomingConnectionCallback(mlt_test::APP, &app);
        MLT_TUNNEL_HANDLE h = f.Open();
        ASSERT_TRUE(f.RunUntilConnected(h));
        ASSERT_GE(minimal.attached, 0);
        auto to_b = Body(3000, 1), to_a = Body(2000, 2);
        ASSERT_TRUE(f.ma->SendTunnelMessage(h, to_b.data(), uint32_t(to_b.size()), Context(1), 1));
        ASSERT_TRUE(
            f.mb->SendTunnelMessage({minimal.attached}, to_a.data(), uint32_t(to_a.size()), nullptr, 1));
        RunUntilSent(f, 1, 10000);
        // RunUntilSent waits only for A's message to be confirmed; B's message to A travels
        // independently and may need more time.
        for(int i = 0; i < 100 && f.ea.received.empty(); i++)
            f.net.Run(100);
        EXPECT_EQ(f.ea.sent, (std::vector<std::pair<void*, bool>>{{Context(1), true}}));
        EXPECT_EQ(f.ea.received, std::vector<std::vector<uint8_t>>{to_a});
        f.ma->CloseTunnel(h);
        f.net.Run(1000);
        EXPECT_FALSE(f.mb->IsTunnelConnected({minimal.attached}));
        // A close by the peer ends the connection but does not detach the handler. The detach
        // comes only when B's core goes, so the handler must stay alive until then.
        EXPECT_EQ(minimal.detached, -1);
    }
    EXPECT_EQ(minimal.detached, minimal.attached);
}
} // namespace
