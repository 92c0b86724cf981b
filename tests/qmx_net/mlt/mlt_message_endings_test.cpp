// How messages end when something goes wrong between the two cores: a slice of a message already
// delivered, a close while slices are in flight, a lost reject, and a peer that restarts
// mid-message.
#include "qmx_net/src/mlt/mlt_message_queue.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"
#include "tests/qmx_net/mlt/manager_fabric.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{
using jxq::MLT_OutgoingMessage;
using jxq::MLT_Tunnel;
using jxq::MLT_TUNNEL_HANDLE;
using mlt_test::Body;
using mlt_test::Context;
using mlt_test::ManagerFabric;
using mlt_test::RunUntilSent;
using Endings = std::vector<std::pair<void*, bool>>;

constexpr uint32_t FIRST_ID = jxq::MLT_MessageQueue::FIRST_ID;
const MLT_TUNNEL_HANDLE B_TUNNEL{0};

uint32_t NextSerial(const std::shared_ptr<MLT_Tunnel>& tunnel)
{
    os::CriticalSection::Holder hold(tunnel->GetLock());
    return tunnel->GetNextSerial();
}

uint32_t InFlight(const std::shared_ptr<MLT_Tunnel>& tunnel)
{
    os::CriticalSection::Holder hold(tunnel->GetLock());
    return tunnel->GetInFlight();
}

// A's tunnel sends one slice of the message `id` again, as it would after taking it for lost.
void SendSliceAgain(ManagerFabric& f, MLT_TUNNEL_HANDLE h, uint32_t id, const std::vector<uint8_t>& body,
                    uint32_t index)
{
    std::shared_ptr<MLT_Tunnel> ta = f.ma->_FindTunnelFromHandle(h);
    os::CriticalSection::Holder hold(ta->GetLock());
    uint32_t length = uint32_t(body.size());
    ASSERT_TRUE(jxq::SendMessageDataPacket(*ta, id, length, index,
                                           body.data() + index * MLT_OutgoingMessage::SLICE_SIZE,
                                           MLT_OutgoingMessage::SliceLength(length, index)));
}

bool AnyLineHas(const testing_support::LogCapture& log, const std::string& text)
{
    return std::any_of(log.lines.begin(), log.lines.end(),
                       [&](const testing_support::LogLine& l)
                       { return l.text.find(text) != std::string::npos; });
}

// B has delivered the message and A has acknowledged B's MessageAcknowledge, so the id is
// finished on B. A slice of it arriving again gets a fresh acknowledgement (one more reliable
// packet from B) and no second delivery; that acknowledgement, lost, goes again; and B closing
// with one in flight returns and sends nothing but its close notice.
TEST(MltMessageEndings, AFinishedIdIsAcknowledgedAgainNeverDeliveredTwiceAndCloseEnds)
{
    ManagerFabric f;
    ASSERT_TRUE(f.start_ok);
    MLT_TUNNEL_HANDLE h = f.Open();
    ASSERT_TRUE(f.RunUntilConnected(h));
    std::vector<uint8_t> body = Body(2000, 4);
    ASSERT_TRUE(f.ma->SendTunnelMessage(h, body.data(), uint32_t(body.size()), Context(1), 1));
    RunUntilSent(f, 1, 5000);
    ASSERT_EQ(f.ea.sent, (Endings{{Context(1), true}}));
    f.net.Run(1000); // A's BatchAck settles B's acknowledgement
    std::shared_ptr<MLT_Tunnel> tb = f.mb->_FindTunnelFromHandle(B_TUNNEL);
    ASSERT_EQ(InFlight(tb), 0u);

    testing_support::LogCapture log;
    uint32_t before = NextSerial(tb);
    SendSliceAgain(f, h, FIRST_ID, body, 1);
    f.net.Deliver(5); // deliveries only: no tick sends anything else
    EXPECT_EQ(NextSerial(tb), before + 1) << "a fresh MessageAcknowledge";
    f.net.Run(1000);
    EXPECT_EQ(InFlight(tb), 0u);
    EXPECT_FALSE(AnyLineHas(log, "BUG!!!"));
    EXPECT_EQ(f.eb.received.size(), 1u);
    EXPECT_EQ(f.ea.sent.size(), 1u) << "an acknowledgement of an ended message is ignored";

    // B's acknowledgements no longer reach A: each one is lost and sent again.
    f.net.Partition(f.b, f.a, false);
    before = NextSerial(tb);
    SendSliceAgain(f, h, FIRST_ID, body, 0);
    f.net.Deliver(5);
    EXPECT_EQ(NextSerial(tb), before + 1);
    f.net.Run(3000);
    EXPECT_GT(NextSerial(tb), before + 1) << "the lost acknowledgement went again";
    ASSERT_GT(InFlight(tb), 0u);

    before = NextSerial(tb);
    f.mb->CloseTunnel(B_TUNNEL);
    EXPECT_EQ(tb->GetState(), MLT_Tunnel::STATE_CLOSED);
    EXPECT_EQ(NextSerial(tb), before) << "closing sent a reliable packet";
    EXPECT_EQ(f.eb.received.size(), 1u);
}

// Messages whose slices are in flight when either end closes: each queued message ends once, with
// OnMessageSent(false), and nothing of them is delivered.
TEST(MltMessageEndings, CloseWithSlicesInFlightEndsEachMessageOnceUndelivered)
{
    for(bool peer_closes : {false, true})
    {
        SCOPED_TRACE(peer_closes ? "B closes" : "A closes");
        ManagerFabric f;
        ASSERT_TRUE(f.start_ok);
        MLT_TUNNEL_HANDLE h = f.Open();
        ASSERT_TRUE(f.RunUntilConnected(h));
        std::vector<uint8_t> big = Body(400000, 1), other = Body(300000, 2);
        ASSERT_TRUE(f.ma->SendTunnelMessage(h, big.data(), uint32_t(big.size()), Context(1), 1));
        ASSERT_TRUE(f.ma->SendTunnelMessage(h, other.data(), uint32_t(other.size()), Context(2), 0));
        f.net.Run(100);
        std::shared_ptr<MLT_Tunnel> ta = f.ma->_FindTunnelFromHandle(h);
        ASSERT_GT(InFlight(ta), 0u);
        ASSERT_TRUE(f.ea.sent.empty());
        ASSERT_TRUE(f.eb.received.empty());

        if(peer_closes)
        {
            f.mb->CloseTunnel(B_TUNNEL);
            f.net.Run(200);
            EXPECT_EQ(f.ea.Count("disconnected peer"), 1u);
        }
        else
            f.ma->CloseTunnel(h);
        Endings sent = f.ea.sent;
        std::sort(sent.begin(), sent.end());
        EXPECT_EQ(sent, (Endings{{Context(1), false}, {Context(2), false}}));
        EXPECT_EQ(InFlight(ta), 0u);
        f.net.Run(2000);
        EXPECT_EQ(f.ea.sent.size(), 2u);
        EXPECT_TRUE(f.eb.received.empty());
    }
}

// B refuses a one-slice message past its cap and the reject is lost: A's slice was acknowledged,
// so only the reject sent again ends the message, as undelivered.
TEST(MltMessageEndings, ALostRejectGoesAgainAndEndsTheMessage)
{
    ManagerFabric f;
    ASSERT_TRUE(f.start_ok);
    MLT_TUNNEL_HANDLE h = f.Open();
    ASSERT_TRUE(f.RunUntilConnected(h));
    f.mb->_FindTunnelFromHandle(B_TUNNEL)->SetMaxIncomingMessageBytes(100);
    std::vector<uint32_t> rejects; // the ids B rejected, the lost one first
    f.net.drop = [&](const fabric::Host& from, const fabric::Host&, const uint8_t* data, uint32_t len)
    {
        uint32_t id;
        if(&from != &f.b || !mlt_test::TunnelDataId(data, len, jxq::MLT_Packet::TDT_MESSAGE_REJECT, 13, id))
            return false;
        rejects.push_back(id);
        return rejects.size() == 1;
    };
    testing_support::LogCapture log;
    std::vector<uint8_t> body = Body(1000, 4);
    ASSERT_TRUE(f.ma->SendTunnelMessage(h, body.data(), uint32_t(body.size()), Context(1), 1));
    RunUntilSent(f, 1, 10000);
    f.net.drop = nullptr;
    EXPECT_EQ(f.ea.sent, (Endings{{Context(1), false}}));
    EXPECT_EQ(rejects, (std::vector<uint32_t>{FIRST_ID, FIRST_ID}));
    EXPECT_TRUE(AnyLineHas(log, "message 256 rejected by receiver."));
    EXPECT_TRUE(f.eb.received.empty());
}

// B's node restarts while a message is half across: B's new tunnel is a new session of the peer,
// and A sends the message again from its first slice, so the new tunnel assembles it whole. A
// hears once that it was delivered.
TEST(MltMessageEndings, ANewPeerSessionGetsTheMessageFromItsFirstSlice)
{
    mlt_test::MessageEvents restarted; // outlives the restarted core
    mlt_test::TestApp app(&restarted);
    ManagerFabric f;
    ASSERT_TRUE(f.start_ok);
    MLT_TUNNEL_HANDLE h = f.Open();
    ASSERT_TRUE(f.RunUntilConnected(h));
    std::vector<uint8_t> body = Body(4u << 20, 3);
    ASSERT_TRUE(f.ma->SendTunnelMessage(h, body.data(), uint32_t(body.size()), Context(1), 1));
    std::shared_ptr<MLT_Tunnel> tb = f.mb->_FindTunnelFromHandle(B_TUNNEL);
    auto reached_b = [&]
    {
        os::CriticalSection::Holder hold(tb->GetLock());
        return tb->GetHighestReceived();
    };
    for(int i = 0; i < 100 && reached_b() < 20; i++)
        f.net.Run(50);
    ASSERT_GE(reached_b(), 20u) << "part of the message reached B";
    tb.reset();
    ASSERT_TRUE(f.eb.received.empty());
    const uint64_t old_session = f.ma->_FindTunnelFromHandle(h)->GetPeerSessionId();

    f.cb.Stop();
    jxq::NetworkServiceCore& again = f.net.AddCore(f.b);
    ASSERT_TRUE(again.Start("b", mlt_test::PORT, {}, jxq::NETSVC_MLT));
    again.GetMultiLinkTunnels()->SetIncomingConnectionCallback(mlt_test::APP, &app);
    RunUntilSent(f, 1, 60000);

    EXPECT_GT(f.ma->_FindTunnelFromHandle(h)->GetPeerSessionId(), old_session);
    EXPECT_EQ(f.ea.sent, (Endings{{Context(1), true}}));
    EXPECT_TRUE(f.eb.received.empty());
    EXPECT_EQ(restarted.received, std::vector<std::vector<uint8_t>>{body});
}
} // namespace
