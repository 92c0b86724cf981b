// The dispatcher on the fabric: hand-made datagrams from a bare socket on host A to a core on
// host B, and what B's receivers get.
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/packet_masking.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using fabric::AddressBytes;
using fabric::Endpoint;
using fabric::PacketRecorder;

constexpr uint16_t PORT = 5000;

// Builds a datagram masked with a key derived from its length. The key uses the length of the
// inner text without the two prefix bytes, and the prefix goes on after masking so that it stays
// readable: "dz" is masked with the key for length 2 and travels as 4 bytes.
std::string LengthKeyed(std::string x)
{
    jxq::MaskBytes(reinterpret_cast<uint8_t*>(x.data()), uint32_t(x.size()),
                   jxq::MaskingLengthKey(uint32_t(x.size())));
    return "\x30\x2C" + x;
}

// Builds a datagram that carries its own masking key: two prefix bytes, the key with its lowest
// byte first, then the masked text. The key 0x01020304 travels as 04 03 02 01, and with the text
// "d" the datagram is 7 bytes long.
std::string AddressKeyed(std::string x, uint32_t key)
{
    jxq::MaskBytes(reinterpret_cast<uint8_t*>(x.data()), uint32_t(x.size()), key);
    std::string k(4, 0);
    for(int i = 0; i < 4; i++)
        k[i] = char(key >> (8 * i));
    return "\x12\x44" + k + x;
}

// The defaults describe a datagram that no recorder gets, so a case writes {} for a drop and
// leaves out trailing fields that should be zero or empty.
struct Expected
{
    Expected(char k = 0, std::string i = "", uint32_t f = 0, std::string s = "")
        : kind(k), inner(std::move(i)), flags(f), sender(std::move(s))
    {
    }
    char kind; // the receiver that gets it; 0: none
    std::string inner;
    uint32_t flags;
    std::string sender; // the sender's 6 or 18 bytes when unwrapped from a trailer, else ""
};

struct Case
{
    const char* name;
    std::string datagram;
    uint32_t mask; // B's start flags
    Expected expected;
};

// Every kind but the core's own relay kinds and 0xF0 has a receiver here.
bool IsBound(int kind)
{
    // Kinds up to 0x30 go without a recorder as well. 0xF0 is left free so that a case can send a
    // kind nobody has bound.
    return kind > 0x30 && kind != '<' && kind != '>' && kind != '{' && kind != '}' && kind != 0xF0;
}

class Dispatch : public ::testing::Test
{
protected:
    // The hosts, the core and the sockets are made from this fabric, and members are built in the
    // order of declaration, so it has to come first.
    fabric::Fabric net{3};
    fabric::Host& a = net.AddHost({"10.0.0.1/24", "fd00::1"});
    fabric::Host& b = net.AddHost({"10.0.0.2/24", "fd00::2"});
    jxq::NetworkServiceCore& core = net.AddCore(b);
    fabric::RawSocket raw{*a.Seam().transport};
    fabric::RawSocket raw6{*a.Seam().transport};
    PacketRecorder recorders[256];

    void SetUp() override
    {
        ASSERT_TRUE(raw.Open(AF_INET));
        ASSERT_TRUE(raw6.Open(AF_INET6));
    }
    // Restarts the core so that a case runs under its own start flags, and empties the recorders
    // so that packets from the case before are not counted again.
    void StartB(uint32_t mask)
    {
        core.Stop();
        ASSERT_TRUE(core.Start("b", PORT, {}, mask));
        for(int k = 0; k < 256; k++)
        {
            recorders[k].Clear();
            if(IsBound(k))
                recorders[k].BindTo(core, uint8_t(k));
        }
    }
    // The port is read from the open socket, so this is of use only after SetUp.
    jxq::NetworkAddress RawSender() const { return Endpoint("10.0.0.1", raw.GetBoundPort()); }
    // Sends one datagram and then looks at all 256 recorders, so a packet that reaches the wrong
    // receiver fails the case just as a lost one does.
    void Check(const Case& c)
    {
        StartB(c.mask);
        ASSERT_TRUE(raw.SendTo(c.datagram, Endpoint("10.0.0.2", PORT))) << c.name;
        net.Deliver(10);
        for(int k = 0; k < 256; k++)
        {
            auto got = recorders[k].Packets();
            // The cast matters where char is signed: a kind of 0x80 or more would turn negative
            // there and equal no k.
            if(!c.expected.kind || k != uint8_t(c.expected.kind))
            {
                EXPECT_TRUE(got.empty()) << c.name << ": reached '" << char(k) << "'";
                continue;
            }
            ASSERT_EQ(got.size(), 1u) << c.name;
            EXPECT_EQ(got[0].bytes, c.expected.inner) << c.name;
            EXPECT_EQ(got[0].flags, c.expected.flags) << c.name;
            // With no trailer the raw socket itself is the sender and there is no outer one. With
            // a trailer the address in it becomes the sender, and the raw socket moves to the
            // outer sender.
            if(c.expected.sender.empty())
            {
                EXPECT_EQ(got[0].sender, RawSender()) << c.name;
                EXPECT_FALSE(got[0].has_outer) << c.name;
            }
            else
            {
                EXPECT_EQ(AddressBytes(got[0].sender), c.expected.sender) << c.name;
                ASSERT_TRUE(got[0].has_outer) << c.name;
                EXPECT_EQ(got[0].outer_sender, RawSender()) << c.name;
            }
        }
    }
};

TEST_F(Dispatch, Datagrams)
{
    const std::string t4 = AddressBytes(Endpoint("1.2.3.4", 80));
    const std::string t6 = AddressBytes(Endpoint("fd00::9", 7));
    const uint32_t paused = jxq::NETSVC_PAUSED;
    // A key equal to the signature of the sender's own address adds PRF_MASKED_BY_SENDER; the key
    // 0x01020304 gives PRF_MASKED alone.
    const uint32_t sender_key = RawSender().GetAddressSignature();
    // Several cases stand in pairs around a limit. A length-keyed datagram is dropped at 3 bytes
    // and passes at 4; an address-keyed one is dropped at 6, which is its header alone, and passes
    // at 7. A relayed one needs at least one byte besides its 6 or 18 byte trailer. Order matters
    // too: a mask around a relayed packet is taken off, but a mask or a second relay inside one is
    // not. While paused, a direct 'g' is dropped and a relayed 'g' passes.
    const Case cases[] = {
        {"plain", "dhello", 0, {'d', "dhello"}},
        {"empty", "", 0, {}},
        {"masked, 3 bytes", "\x30\x2C\x01", 0, {}},
        {"length-keyed, 4 bytes", LengthKeyed("dz"), 0, {'d', "dz", jxq::PRF_MASKED}},
        {"address-keyed, 6 bytes", std::string("\x12\x44\x01\x02\x03\x04", 6), 0, {}},
        {"address-keyed, 7 bytes", AddressKeyed("d", 0x01020304), 0, {'d', "d", jxq::PRF_MASKED}},
        {"address-keyed by the sender",
         AddressKeyed("dq", sender_key),
         0,
         {'d', "dq", jxq::PRF_MASKED | jxq::PRF_MASKED_BY_SENDER}},
        {"another masked prefix", "\x05\x44\x01\x02\x03\x04\x05", 0, {}},
        {"a first byte of 0x30 without 0x2C", "\x30\x2D\x01\x02", 0, {}},
        {"masked 'b' while paused", LengthKeyed("bX"), paused, {}},
        {"'b' while paused", "bX", paused, {}},
        {"'g' while paused", "gX", paused, {}},
        {"'d' while paused", "dX", paused, {'d', "dX"}},
        {"relayed 'g' while paused", "<gX" + t4, paused, {'g', "gX", 0, t4}},
        {"relayed, empty inside", "<" + t4, 0, {}},
        {"relayed, short", "<abc", 0, {}},
        {"relayed from IPv6", "{dY" + t6, 0, {'d', "dY", 0, t6}},
        {"relayed from IPv6, short", "{" + t6.substr(1), 0, {}},
        {"relayed, masked inside", "<" + LengthKeyed("dz") + t4, 0, {}},
        {"relayed twice", "<<dz" + t4 + t4, 0, {}},
        {"masked relayed delivery", LengthKeyed("<dz" + t4), 0, {'d', "dz", jxq::PRF_MASKED, t4}},
        {"no receiver", std::string(1, char(0xF0)) + "zz", 0, {}},
        {"relay request without relaying", ">dz" + AddressBytes(Endpoint("10.0.0.3", 5000)), 0, {}},
    };
    for(const Case& c : cases)
        Check(c);
}

TEST_F(Dispatch, SenderFamilies)
{
    StartB(0);
    // The core listens for IPv6 one port above the port it was started with, here 5001 beside 5000
    // for IPv4.
    ASSERT_TRUE(raw6.SendTo("dv6", Endpoint("fd00::2", PORT + 1)));
    ASSERT_TRUE(raw.SendTo("dv4", Endpoint("10.0.0.2", PORT)));
    net.Deliver(10);
    auto got = recorders['d'].Packets();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].sender, Endpoint("fd00::1", raw6.GetBoundPort()));
    EXPECT_EQ(got[1].sender, Endpoint("10.0.0.1", raw.GetBoundPort()));
}

// Swarm broadcast re-dispatches the packets it carries with an outer context: nothing below '?'
// passes, and nothing is relayed or unwrapped.
TEST_F(Dispatch, OuterContexts)
{
    StartB(jxq::NETSVC_PBC);
    jxq::PacketRecvContext carrier;
    carrier.sender = Endpoint("10.0.0.7", 99);
    // Takes the bytes by value, so OnRecv works on a private, writable copy. The inner context
    // only points at the carrier, which therefore has to outlive the call.
    auto dispatch = [&](std::string bytes)
    {
        jxq::PacketRecvContext inner;
        inner.sender = Endpoint("10.0.0.8", 98);
        inner.outer = &carrier;
        core.OnRecv(bytes.data(), uint32_t(bytes.size()), inner);
    };
    dispatch("dq");
    dispatch("=tunnel");
    dispatch("<dz" + AddressBytes(Endpoint("1.2.3.4", 80)));
    // The relay target is host A, so a packet relayed by mistake would show in the counter from B
    // to A checked at the end.
    dispatch(">dz" + AddressBytes(Endpoint("10.0.0.1", 80)));
    dispatch(LengthKeyed("dm"));
    net.Deliver(10);
    auto got = recorders['d'].Packets();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, "dq");
    EXPECT_EQ(got[0].sender, Endpoint("10.0.0.8", 98));
    EXPECT_EQ(got[0].outer_sender, Endpoint("10.0.0.7", 99));
    EXPECT_EQ(got[1].bytes, "dm");
    EXPECT_EQ(got[1].flags, uint32_t(jxq::PRF_MASKED));
    EXPECT_TRUE(recorders['='].Packets().empty());
    EXPECT_EQ(net.Counters(b, a).sent, 0u);
}

// Its method does not have the shape of a receive callback, which lets the test try a binding that
// must be refused.
class OtherReceiver
{
public:
    uint32_t OnWrongShape(void*) { return 0; }
};

TEST_F(Dispatch, BindingsReplaceAndUnbind)
{
    StartB(0);
    PacketRecorder second;
    {
        testing_support::LogCapture log;
        // StartB has already bound 'd' to its own recorder, so this replaces a live binding. The
        // log capture starts after StartB and sees this one binding line.
        second.BindTo(core, 'd');
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].text, "[NET]: Binding Protocol with Header BYTE: 'd'");
        EXPECT_EQ(log.lines[0].type, 0x100);
    }
    raw.SendTo("d1", Endpoint("10.0.0.2", PORT));
    net.Deliver(10);
    {
        testing_support::LogCapture log;
        // A null receiver unbinds the kind without a log line. The replaced recorder does not come
        // back: "d2" reaches neither of the two.
        core.SetPacketOnRecvCallBack('d', nullptr, {});
        EXPECT_TRUE(log.lines.empty());
    }
    raw.SendTo("d2", Endpoint("10.0.0.2", PORT));
    net.Deliver(10);
    EXPECT_TRUE(recorders['d'].Packets().empty());
    ASSERT_EQ(second.Packets().size(), 1u);
    EXPECT_EQ(second.Packets()[0].bytes, "d1");

    OtherReceiver other;
    testing_support::LogCapture log;
    core.SetPacketOnRecvCallBack('k', &other, &OtherReceiver::OnWrongShape);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].text.find("not bound"), std::string::npos);
    raw.SendTo("k1", Endpoint("10.0.0.2", PORT));
    net.Deliver(10);
    EXPECT_EQ(recorders['k'].Packets().size(), 1u); // the earlier binding stays
}

// Datagrams longer than the receive buffer arrive cut to it, as the system cuts them.
TEST_F(Dispatch, LongDatagramsArriveCut)
{
    StartB(0);
    // These 5001 bytes must stay above DATAGRAM_MAX for the cut to show. The kind byte is in
    // front, so it survives the cut and still picks the recorder.
    std::string big = "d" + std::string(5000, 'x');
    raw.SendTo(big, Endpoint("10.0.0.2", PORT));
    net.Deliver(10);
    auto got = recorders['d'].Packets();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes.size(), size_t(jxq::NetworkServiceCore::DATAGRAM_MAX));
}
} // namespace
