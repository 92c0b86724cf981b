// The tunnel manager between two cores on the datagram fabric: accepting through the app callback,
// one handle per (uid, device), routing, closing, busy and idle events and the console.
#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/os/codec/encoding.h"
#include "qmx_net/src/mlt/mlt.h"
#include "qmx_net/src/mlt/mlt_outgoing_packet_synthesizer.h"
#include "qmx_net/src/mlt/mlt_queued_data_source.h"
#include "qmx_net/src/mlt/mlt_status_text.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"
#include "qmx_net/src/packet.h"
#include "tests/qmx_net/mlt/manager_fabric.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace
{
using jxq::MLT_TUNNEL_HANDLE;
using jxq::MultiLinkTunnels;
using mlt_test::APP;
using mlt_test::Device;
using mlt_test::ManagerFabric;
using mlt_test::TestKey;
using mlt_test::TestUid;
using mlt_test::TunnelEvents;
using mlt_test::TunnelFabric;

// Keeps only the text of each captured line, in log order, so that a test can compare a whole log
// with one vector and an extra line fails it.
std::vector<std::string> Texts(const testing_support::LogCapture& log)
{
    std::vector<std::string> texts;
    for(const auto& line : log.lines)
        texts.push_back(line.text);
    return texts;
}

bool Logged(const testing_support::LogCapture& log, const std::string& text)
{
    for(const auto& line : log.lines)
        if(line.text == text)
            return true;
    return false;
}

// Stopping a core with a tunnel still open detaches that tunnel: the handler's last event is
// detach 0, and the core then answers null for its manager.
TEST(MltManager, CoreMakesTheManagerWithItsBitAndDeletesItAtStop)
{
    ManagerFabric f;
    ASSERT_TRUE(f.start_ok);
    ASSERT_NE(f.ma, nullptr);
    MLT_TUNNEL_HANDLE h = f.Open();
    ASSERT_TRUE(f.RunUntilConnected(h));
    f.ca.Stop();
    EXPECT_EQ(f.ca.GetMultiLinkTunnels(), nullptr);
    EXPECT_EQ(f.ea.Lines().back(), "detach 0");

    fabric::Fabric net(1);
    fabric::Host& host = net.AddHost({});
    host.Add("10.0.1.5/24");
    jxq::NetworkServiceCore& plain = net.AddCore(host);
    // The last argument of Start holds the service bits. With 0 in place of NETSVC_MLT the core
    // starts all the same but has no manager.
    ASSERT_TRUE(plain.Start("p", mlt_test::PORT, {}, 0));
    EXPECT_EQ(plain.GetMultiLinkTunnels(), nullptr);
}

TEST(MltManager, OpenTunnelIsAcceptedThroughTheAppCallbackAndBothConnect)
{
    ManagerFabric f;
    ASSERT_TRUE(f.start_ok);
    testing_support::LogCapture log;
    MLT_TUNNEL_HANDLE h = f.Open();
    EXPECT_EQ(h.handle, 0);
    EXPECT_EQ(f.ea.Lines().front(), "attach 0");
    ASSERT_TRUE(f.RunUntilConnected(h));

    // B's tunnel was attached and announced before the packet reached it.
    std::vector<std::string> b_lines = f.eb.Lines();
    ASSERT_GE(b_lines.size(), 2u);
    EXPECT_EQ(b_lines[0], "attach 0");
    EXPECT_EQ(b_lines[1], "link+ 10.0.1.1:5000");
    EXPECT_TRUE(Logged(log, "[MLT] New Tunnel 0 from incoming connection data"));
    EXPECT_EQ(f.mb->GetTunnelHandle(TestUid(), Device(0xAA)).handle, 0);
    jxq::DhtAddress device;
    ASSERT_TRUE(f.mb->GetTunnelDeviceAddress({0}, device));
    EXPECT_EQ(device, Device(0xAA));
    EXPECT_EQ(f.app.resolved.load(), 1);

    // A second open of the pair is the same tunnel; the first connection data stays.
    MLT_TUNNEL_HANDLE again = f.Open("other");
    EXPECT_EQ(again, h);
    std::vector<jxq::MLT_Endpoint> endpoints;
    EXPECT_EQ(f.ma->GetTunnelsById(TestUid(), endpoints), 1u);
    ASSERT_EQ(endpoints.size(), 1u);
    EXPECT_EQ(endpoints[0].device, Device(0xBB));
    // Two more seconds of traffic between the same pair make B ask the app nothing further:
    // resolved stays at 1 and the pair keeps handle 0.
    f.net.Run(2000);
    EXPECT_EQ(f.app.resolved.load(), 1);
    EXPECT_EQ(f.mb->GetTunnelHandle(TestUid(), Device(0xAA)).handle, 0);
}

// Handle numbers are not reused: the pair's first tunnel is 0 and, once that is closed, the same
// uid and device open as 1. A stale handle therefore does not reach the newer tunnel.
TEST(MltManager, CloseTunnelForgetsThePairAndANewTunnelGetsAHigherHandle)
{
    ManagerFabric f;
    ASSERT_TRUE(f.start_ok);
    MLT_TUNNEL_HANDLE h = f.Open();
    ASSERT_TRUE(f.RunUntilConnected(h));
    f.ma->CloseTunnel(h);
    EXPECT_FALSE(f.ma->IsTunnelConnected(h));
    EXPECT_FALSE(f.ma->GetTunnelHandle(TestUid(), Device(0xBB)).IsValid());
    std::vector<jxq::MLT_Endpoint> endpoints;
    EXPECT_EQ(f.ma->GetTunnelsById(TestUid(), endpoints), 0u);
    f.net.Run(200);
    EXPECT_EQ(f.eb.Count("disconnected peer"), 1u);

    MLT_TUNNEL_HANDLE reopened = f.Open();
    EXPECT_EQ(reopened.handle, 1);
    // Unknown handles and -1 do nothing and answer nothing.
    f.ma->CloseTunnel(h);
    // h still names the closed tunnel 0. The create info read further down shows that neither of
    // these calls touched tunnel 1.
    f.ma->CloseTunnel(MLT_TUNNEL_HANDLE{});
    jxq::MLT_TunnelCreateInfo info;
    EXPECT_FALSE(f.ma->GetTunnelCreateInfo(h, info));
    uint32_t idle = 0, progress = 0;
    EXPECT_FALSE(f.ma->GetTunnelIdleTime(MLT_TUNNEL_HANDLE{}, idle, progress));
    EXPECT_TRUE(f.ma->GetTunnelCreateInfo(reopened, info));
    EXPECT_EQ(info.device, Device(0xBB));
}

// The uid authenticates a packet: one whose CRC was made with another uid must leave no tunnel,
// and the app is not asked to resolve it.
TEST(MltManager, RecognisedConnectionDataWithAWrongCrcMakesNoTunnel)
{
    ManagerFabric f;
    ASSERT_TRUE(f.start_ok);
    sec::DataBlock<32, false> other = TestUid();
    other.Bytes[0] ^= 1;
    f.SendFromA(other, "from-a", APP);
    // The two counters show the order on B: the app identifies the connection data first, the CRC
    // is checked next, and only a packet that passes is put to the app to resolve.
    EXPECT_EQ(f.app.identified.load(), 1);
    EXPECT_EQ(f.app.resolved.load(), 0);
    EXPECT_FALSE(f.mb->GetTunnelHandle(TestUid(), Device(0xAA)).IsValid());
    EXPECT_TRUE(f.eb.Lines().empty());

    f.SendFromA(TestUid(), "from-a", APP);
    EXPECT_EQ(f.mb->GetTunnelHandle(TestUid(), Device(0xAA)).handle, 0);

    // A refusing app makes none either.
    ManagerFabric g;
    ASSERT_TRUE(g.start_ok);
    g.app.refuse = true;
    g.SendFromA(TestUid(), "from-a", APP);
    // Here the CRC is good, so the app is asked once to resolve, and its refusal alone keeps the
    // tunnel from being made.
    EXPECT_EQ(g.app.resolved.load(), 1);
    EXPECT_FALSE(g.mb->GetTunnelHandle(TestUid(), Device(0xAA)).IsValid());
}

// Each case sends B one packet that leads to no tunnel and compares everything logged. An id of -1
// gets a line, while 5, which no tunnel has, is dropped without one. App id 3 has no callback, so
// even from-a, which APP's callback recognises, goes by the tunnel id there.
TEST(MltManager, UnidentifiedPacketsGoByTunnelIdAndMinusOneIsLogged)
{
    ManagerFabric f;
    ASSERT_TRUE(f.start_ok);
    const std::string no_id =
        "[MLT] Incoming packet connection data cannot be identified and has tunnelId of -1";
    const std::string bare = "[MLT] Incoming packet without connection data and has tunnelId of -1";
    struct Case
    {
        const char* name;
        std::string connection_data;
        uint8_t app_id;
        uint32_t destination;
        std::string logged; // empty: nothing logged
    } cases[] = {
        {"empty slot, id -1", "from-a", 3, jxq::MLT_Packet::UNKNOWN_ID, no_id},
        {"not recognised, id -1", "stranger", APP, jxq::MLT_Packet::UNKNOWN_ID, no_id},
        {"empty slot, unknown id", "from-a", 3, 5, ""},
        {"no connection data, id -1", "", 0, jxq::MLT_Packet::UNKNOWN_ID, bare},
        {"no connection data, unknown id", "", 0, 5, ""},
    };
    for(const Case& c : cases)
    {
        testing_support::LogCapture log;
        f.SendFromA(TestUid(), c.connection_data, c.app_id, c.destination);
        EXPECT_EQ(Texts(log),
                  c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged})
            << c.name;
    }
    EXPECT_FALSE(f.mb->GetTunnelHandle(TestUid(), Device(0xAA)).IsValid());
}

// With the app's slot empty, connection data goes by the header's tunnel id: a second path's
// handshake, which names B's tunnel, still reaches it.
TEST(MltManager, EmptySlotRoutesByTunnelId)
{
    ManagerFabric f;
    ASSERT_TRUE(f.start_ok);
    MLT_TUNNEL_HANDLE h = f.Open();
    ASSERT_TRUE(f.RunUntilConnected(h));
    f.mb->SetIncomingConnectionCallback(APP, nullptr);
    int identified = f.app.identified.load();
    f.ma->AddTunnelAccessPoint(h, TunnelFabric::B(2));
    f.net.Run(2000);
    EXPECT_EQ(f.eb.Count("link+ 10.0.2.1:5000"), 1u);
    EXPECT_EQ(f.app.identified.load(), identified);
    // B's tunnel is 0, so a handle 1 would mean that the second handshake had made another tunnel
    // instead of adding a link.
    EXPECT_FALSE(f.mb->_FindTunnelFromHandle({1}));
}

// Stands for the message and file queues: busy while `work` is set.
class SwitchSource : public jxq::MLT_QueuedDataSource
{
public:
    void SendQueued(jxq::MLT_Tunnel&) override {}
    bool OnSettled(uint32_t, uint32_t, bool) override { return false; }
    bool HasWork() const override { return work; }
    void OnPeerRestarted() override {}
    void OnTunnelClosed() override {}
    bool work = false;
};

// Traced by tick: 1000 is a multiple of ten but the tunnel is idle, so nothing is raised; 1001 to
// 1009 are busy yet off the multiple; 1010 raises BUSY; 1020 finds no change. Work ends before
// 1021, which is again off the multiple, and 1030 raises IDLE.
TEST(MltManager, BusyAndIdleEventsOnTickMultiplesOfTenFirstBusy)
{
    ManagerFabric f;
    ASSERT_TRUE(f.start_ok);
    MLT_TUNNEL_HANDLE h = f.Open();
    ASSERT_TRUE(f.RunUntilConnected(h));
    SwitchSource source;
    auto tunnel = f.ma->_FindTunnelFromHandle(h);
    {
        os::CriticalSection::Holder hold(tunnel->GetLock());
        tunnel->_SetQueuedDataSource(&source);
    }
    fabric::EventRecorder events;
    auto multilink = [&]
    {
        std::vector<uint32_t> seen;
        for(const auto& e : events.Events())
            if(e.module == jxq::MODULE_NETWORK &&
               (e.event == jxq::NETWORK_MULTILINK_BUSY || e.event == jxq::NETWORK_MULTILINK_IDLE))
                seen.push_back(e.event);
        return seen;
    };
    uint32_t tick = 1000;
    f.ma->_OnTick(tick, 0); // idle and never announced: nothing
    EXPECT_TRUE(multilink().empty());
    source.work = true;
    for(tick++; tick % 10; tick++)
        f.ma->_OnTick(tick, 0);
    EXPECT_TRUE(multilink().empty());
    f.ma->_OnTick(tick, 0);
    EXPECT_EQ(multilink(), std::vector<uint32_t>{jxq::NETWORK_MULTILINK_BUSY});
    f.ma->_OnTick(tick += 10, 0); // still busy: nothing more
    source.work = false;
    f.ma->_OnTick(++tick, 0);
    EXPECT_EQ(multilink().size(), 1u);
    f.ma->_OnTick(tick + 9, 0);
    EXPECT_EQ(multilink(), (std::vector<uint32_t>{jxq::NETWORK_MULTILINK_BUSY, jxq::NETWORK_MULTILINK_IDLE}));
    os::CriticalSection::Holder hold(tunnel->GetLock());
    // source is declared after f and so is destroyed before it. Without this call the tunnel would
    // keep a pointer to a dead object while the fabric is torn down.
    tunnel->_SetQueuedDataSource(nullptr);
}

// Runs one console line and returns what it logged. Commands answer through the log at the normal
// level and not through the output string; both rules are checked here for every command the tests
// run.
std::vector<std::string> Command(MultiLinkTunnels& m, const char* line, bool* handled = nullptr)
{
    testing_support::LogCapture log;
    os::CommandLine command{rt::String_Ref(line)};
    // Starts out non-empty so that the check below proves the call clears it rather than just
    // leaving it alone.
    rt::String output("left over");
    bool answer = m._OnExecuteCommand(command, output);
    if(handled)
        *handled = answer;
    EXPECT_TRUE(output.IsEmpty()) << line;
    for(const auto& l : log.lines)
        EXPECT_EQ(l.type & os::LOG_LEVEL_MASK, os::LOG_NORMAL) << l.text;
    return Texts(log);
}

// Works out the expected fingerprint apart from TunnelUidFingerprint: SHA-256 over the 32 bytes,
// of which the first 4 become 8 hex digits. The ninth character of hex stays zero and ends the
// string.
std::string Fingerprint(const sec::DataBlock<32, false>& uid)
{
    uint8_t digest[32];
    ext::ipp::Sha256(uid.Bytes, 32, digest);
    char hex[9] = {};
    os::Base16Encode(hex, digest, 4);
    return hex;
}

TEST(MltManager, ConsoleHelpStatAndUnhandledCommands)
{
    ManagerFabric f;
    ASSERT_TRUE(f.start_ok);
    bool handled = false;
    EXPECT_EQ(Command(*f.ma, "mlt.help", &handled),
              (std::vector<std::string>{".stat [tunnel id]", ".msg tunnel_id msg_length",
                                        ".file tunnel_id file_length", ".close tunnel_id", ".dump tunndel_id",
                                        ".dig [target_ip]"}));
    EXPECT_TRUE(handled);
    EXPECT_EQ(Command(*f.ma, "mlt.stat", &handled), std::vector<std::string>{"0 tunnels:"});
    EXPECT_TRUE(handled);
    // mlt.stat counts as handled but stays silent both for a word that is no number and for a
    // number that no open tunnel has.
    EXPECT_TRUE(Command(*f.ma, "mlt.stat x", &handled).empty());
    EXPECT_TRUE(handled);
    EXPECT_TRUE(Command(*f.ma, "mlt.stat 4", &handled).empty());
    EXPECT_TRUE(handled);
    // These return false and log nothing. mlt.statx shows that the name has to match as a whole,
    // not just begin like mlt.stat.
    for(const char* unhandled : {"mlt.msg 0 10", "mlt.close 0", "mlt", "mlt.statx"})
    {
        EXPECT_TRUE(Command(*f.ma, unhandled, &handled).empty()) << unhandled;
        EXPECT_FALSE(handled) << unhandled;
    }

    MLT_TUNNEL_HANDLE h = f.Open();
    ASSERT_TRUE(f.RunUntilConnected(h));
    const std::string headline = "0 <---> 0 (Connected): " + Fingerprint(TestUid()) +
                                 ", dest device: bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    EXPECT_EQ(Command(*f.ma, "mlt.stat"), (std::vector<std::string>{"1 tunnels:", headline}));
    std::vector<std::string> status = Command(*f.ma, "mlt.stat 0");
    ASSERT_GE(status.size(), 9u);
    EXPECT_EQ(status[0], headline);
    EXPECT_EQ(status[7], "1 Links:");
    // A backward search from position 0 can match only there, so this tests how the line begins;
    // what follows PSN is left out of the comparison.
    EXPECT_EQ(status[8].rfind("  0 <-> 0 (Connected): [10.0.1.2:5000], PSN: ", 0), 0u) << status[8];
    // The uid itself appears nowhere, in no form.
    rt::String base64, base16;
    // The uid is what authenticates packets, so the log may carry its fingerprint but not the
    // value. Both of its text forms are looked for in each status line.
    TestUid().ToBase64(base64);
    TestUid().ToBase16(base16);
    for(const std::string& line : status)
    {
        EXPECT_EQ(line.find(std::string(base64.Begin(), base64.GetLength())), std::string::npos) << line;
        EXPECT_EQ(line.find(std::string(base16.Begin(), base16.GetLength())), std::string::npos) << line;
    }
}

// Nothing here runs the fabric after Open, so A has a tunnel, one link and one queued message but
// has learnt no ids from B. The unknown tunnel id prints as a question mark and the unknown link
// id as -1.
TEST(MltStatus, UnknownPeerIdsPrintAsQuestionMarkAndMinusOne)
{
    ManagerFabric f;
    ASSERT_TRUE(f.start_ok);
    MLT_TUNNEL_HANDLE h = f.Open("nobody");
    ASSERT_TRUE(h.IsValid());
    uint8_t body[10] = {};
    ASSERT_TRUE(f.ma->SendTunnelMessage(h, body, 10, nullptr, 1));
    std::vector<std::string> status = Command(*f.ma, "mlt.stat 0");
    // Nine lines for the tunnel and its one link, then the outgoing heading with its single
    // message, then three headings that count zero: 9 + 2 + 3 = 14.
    ASSERT_EQ(status.size(), 14u);
    // Nothing settled yet: the percentages have a zero divisor and show 0.
    EXPECT_EQ(status[9], "1 outgoing messages:");
    EXPECT_EQ(status[10], "  256: 10 (0%), drop rate 0% (0 / 0)");
    EXPECT_EQ(status[11], "0 incoming messages:");
    EXPECT_EQ(status[12], "0 incoming files:");
    EXPECT_EQ(status[13], "0 outgoing files:");
    EXPECT_EQ(status[0].rfind("0 <---> ? (Disconnected): ", 0), 0u) << status[0];
    EXPECT_EQ(status[4], "Send buffer: range = [0, 0) (0), age range = [-0, -0]");
    EXPECT_EQ(
        status[8].rfind(
            "  0 <-> -1 (Disconnected): [10.0.1.2:5000], PSN: 0 <-> 0, P: ?????????? <-> ??????????", 0),
        0u)
        << status[8];
    EXPECT_NE(status[8].find(" <-> ?, HB: -"), std::string::npos) << status[8];
}

// Bit 0 is the leftmost character. 1 | 4 | 512 sets bits 0, 2 and 9, which puts stars at those
// places; bit 10 falls outside the ten characters shown. The width argument changes nothing: 0, 10
// and 64 give the same text.
TEST(MltStatus, BitmaskToStringShowsBitsZeroToNine)
{
    struct Case
    {
        uint64_t mask;
        const char* text;
    } cases[] = {
        {0, "??????????"},
        {1u | 4u | 512u, "*?*??????*"},
        {~uint64_t(0), "**********"},
        {uint64_t(1) << 10, "??????????"},
    };
    for(const Case& c : cases)
        for(uint8_t width : {uint8_t(0), uint8_t(10), uint8_t(64)})
        {
            rt::String text = jxq::BitmaskToString(c.mask, width);
            EXPECT_EQ(std::string(text.Begin(), text.GetLength()), c.text)
                << c.mask << " width " << int(width);
        }
}

// Whole percentages, rounded down: 2 of 3 is 200 / 3 = 66, and 1 of 1280000 is 0. A zero divisor
// gives 0 whatever the first number, which lets a status line be printed before anything has
// settled.
TEST(MltStatus, PercentIsZeroForAZeroDivisorAndTruncatesOtherwise)
{
    EXPECT_EQ(jxq::PercentOf(5, 0), 0);
    EXPECT_EQ(jxq::PercentOf(0, 0), 0);
    EXPECT_EQ(jxq::PercentOf(2, 3), 66);
    EXPECT_EQ(jxq::PercentOf(3, 3), 100);
    EXPECT_EQ(jxq::PercentOf(1, 1280000), 0);
}

TEST(MltStatus, UidFingerprintIsTheDigestsFirstEightHexDigits)
{
    sec::DataBlock<32, false> zero{};
    rt::String text = jxq::TunnelUidFingerprint(zero);
    // SHA-256 of 32 zero bytes begins 66687aad.
    EXPECT_EQ(std::string(text.Begin(), text.GetLength()), "66687aad");
    // The fixed text above pins the digest and its digit order; this checks that the function
    // agrees with the helper for the uid the other tests use.
    rt::String other = jxq::TunnelUidFingerprint(TestUid());
    EXPECT_EQ(std::string(other.Begin(), other.GetLength()), Fingerprint(TestUid()));
}
} // namespace
