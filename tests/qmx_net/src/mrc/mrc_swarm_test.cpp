// The relay swarm protocol between three LAN peers and a probe: the packet-size table, answers to
// requests, pulls, pushes, status and hash queries, the time window, relayed packets, the ping
// schedule, fragments of large pushes, and broadcasting envelopes.
#include "qmx_net/src/mrc/mrc_swarm.h"

#include "qmx_net/src/local_swarm.h"
#include "qmx_net/src/mrc/mrc_swarm_cloud_side.h"
#include "qmx_net/src/mrc/mrc_swarm_packet.h"
#include "qmx_net/src/storage/unified_storage_factory.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/src/mrc/cloud_msg_service_fake.h"
#include "tests/qmx_net/src/mrc/relay_messages.h"
#include "tests/qmx_net/src/mrc/relay_swarm_nodes.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using fabric::Endpoint;
using jxq::MrcRecvContext;
using mrc_test::MakeMessage;
using mrc_test::RelayMessage;
namespace packet = jxq::MrcSwarmPacket;

// A, B and C can share one port because each runs on a host of its own.
constexpr uint16_t PORT = 5000, PROBE_PORT = 7000;
// In milliseconds, like the store's clock; the cloud calls take seconds, hence the divisions by
// 1000 there.
constexpr int64_t DAY = 86400000;

// Builds the string byte by byte, so that zero bytes stay in it; a literal would end at the first
// one.
std::string Bytes(std::initializer_list<int> b)
{
    std::string s;
    for(int x : b)
        s.push_back(char(x));
    return s;
}
// The bytes of v as they lie in memory, which is the packets' order on a little-endian machine. T
// sets the width on the wire, so a bare literal needs its type spelled out: Le<uint64_t>(77) gives
// eight bytes, Le(77) only four.
template <typename T> std::string Le(T v)
{
    return std::string(reinterpret_cast<const char*>(&v), sizeof(v));
}

// Every size counts the leading 'y' and the opcode byte. Where a 16-bit count is carried, eight
// bytes must follow for each item: a count of 2 needs 16 bytes, so 15 fail. A negative count is
// refused whatever follows it. An opcode outside the table passes with one byte of body and fails
// with none.
TEST(MrcSwarmPacket, SizesFollowTheTable)
{
    struct Case
    {
        std::string packet;
        bool valid;
    };
    const std::string y = "y";
    const Case cases[] = {
        {y + "\x11" + std::string(7, 0), false},
        {y + "\x11" + std::string(8, 0), true},
        {y + "\x11" + std::string(9, 0), false},
        {y + "\x12" + std::string(11, 0), false},
        {y + "\x12" + std::string(12, 0), true},
        {y + "\x14" + std::string(12, 0), true},
        {y + "\x13" + Le<int16_t>(2) + std::string(15, 0), false},
        {y + "\x13" + Le<int16_t>(2) + std::string(16, 0), true},
        {y + "\x13" + Le<int16_t>(-1) + std::string(16, 0), false},
        {y + "\x13" + Le<int16_t>(0), true},
        {y + "\x21" + std::string(1, 0), false},
        {y + "\x21" + std::string(2, 0), true},
        {y + "\x22" + std::string(2, 0), true},
        {y + "\x41" + std::string(17, 0), false},
        {y + "\x41" + std::string(18, 0), true},
        {y + "\x42" + std::string(16, 0) + Le<int16_t>(1) + std::string(7, 0), false},
        {y + "\x42" + std::string(16, 0) + Le<int16_t>(1) + std::string(8, 0), true},
        {y + "\x42" + std::string(16, 0) + Le<int16_t>(-2) + std::string(8, 0), false},
        {y + "\x77" + std::string(1, 0), true},
        {y + "\x77", false},
        {y + "\x31" + std::string(1, 0), true}, // the assembler's to judge
    };
    for(const Case& c : cases)
        EXPECT_EQ(packet::IsValidPacketSize(reinterpret_cast<const uint8_t*>(c.packet.data()),
                                            uint32_t(c.packet.size())),
                  c.valid)
            << testing::PrintToString(c.packet);
    // The size table asks only two bytes of body of a status; this stricter check ties the length
    // to the count. Two ids make 4 + 8 * 2 = 20 bytes, so 19 and 21 fail. A count of 128 is
    // refused even at its matching length of 1028, which leaves 127 as the most.
    struct Status
    {
        uint8_t n;
        uint32_t length;
        bool valid;
    };
    for(const Status& s :
        {Status{2, 20, true}, Status{2, 21, false}, Status{2, 19, false}, Status{0, 4, true},
         Status{127, 4 + 8 * 127, true}, Status{128, 4 + 8 * 128, false}})
    {
        // The length covers the whole packet. Four bytes of it are 'y', the opcode, a zero byte
        // and the count, so length - 4 zero bytes are left for the ids.
        std::string p = y + "\x21" + std::string(1, 0) + char(s.n) + std::string(s.length - 4, 0);
        EXPECT_EQ(packet::IsValidStatus(reinterpret_cast<const uint8_t*>(p.data()), uint32_t(p.size())),
                  s.valid)
            << int(s.n) << " " << s.length;
    }
}

// A, B and C on one LAN, in one main swarm; a probe on the LAN that speaks to A by hand.
class RelaySwarm : public testing::Test
{
protected:
    // Declared first, because the hosts, the cores and the probe below are all made from it, and
    // so that it is destroyed after them.
    fabric::Fabric net{42};
    fabric::Host& ha = net.AddHost({"10.0.0.1/24"});
    fabric::Host& hb = net.AddHost({"10.0.0.2/24"});
    fabric::Host& hc = net.AddHost({"10.0.0.3/24"});
    fabric::Host& hp = net.AddHost({"10.0.0.9/24"});
    jxq::NetworkServiceCore& ca = net.AddCore(ha);
    jxq::NetworkServiceCore& cb = net.AddCore(hb);
    jxq::NetworkServiceCore& cc = net.AddCore(hc);
    // Shared by the nodes, and released in TearDown once they are gone.
    jxq::itfc::StorageFactory* factory = jxq::AllocateMemoryStorageFactory();
    std::unique_ptr<mrc_test::SwarmNode> a, b, c;
    // A bare socket with no core behind it, so LAN discovery does not count it: A has two peers
    // with the probe on the same LAN. It gets only what A sends to its address.
    fabric::RawSocket probe{*hp.Seam().transport};
    const jxq::NetworkAddress at_a = Endpoint("10.0.0.1", PORT);
    const jxq::DhtAddress address = {{0x5A, 1, 2, 3}};

    // The LAN peers A has: B, and C unless left out.
    virtual uint32_t Peers() const { return 2; }
    // The cores find each other before any relay swarm joins, so that each swarm has its peers
    // from the start. The peer count is asserted because the tests about passing on and about ping
    // timing depend on it. With one peer, C's core is not started and c stays null, so tests of
    // that fixture must not use c.
    void SetUp() override
    {
        for(jxq::NetworkServiceCore* core : {&ca, &cb, &cc})
            if(core != &cc || Peers() == 2)
            {
                ASSERT_TRUE(core->Start("n", PORT, {}, jxq::NETSVC_LSM));
            }
        net.Run(3000);
        ASSERT_EQ(ca._GetLocalSwarm()->GetPeerCount(), Peers());
        a = Join(ca), b = Join(cb);
        if(Peers() == 2)
            c = Join(cc);
        ASSERT_TRUE(probe.Open(AF_INET, PROBE_PORT));
    }
    void TearDown() override
    {
        // The nodes use the factory's stores, so they go before it is released.
        a.reset(), b.reset(), c.reset();
        factory->Release();
    }
    // Joins the core's main swarm and starts a relay on the slot that Join returns. A failed start
    // is only recorded, since a function that returns a value cannot use ASSERT; the node comes
    // back either way.
    std::unique_ptr<mrc_test::SwarmNode> Join(jxq::NetworkServiceCore& core)
    {
        auto node = std::make_unique<mrc_test::SwarmNode>(core);
        EXPECT_TRUE(node->Start(core._GetSwarmBroadcast()->Join(address, 6, "relay"), factory));
        return node;
    }
    // The clock of A's store, against which messages are judged, and not the fabric's own.
    int64_t Now() { return a->swarm->GetStore().GetNow(); }
    // What the probe got since the last call.
    std::vector<std::string> ProbeGot()
    {
        // Gives packets still under way 20 ms to arrive. The socket keeps all it ever received, so
        // _probe_seen marks where the last call ended. Tests also call this and drop the result,
        // so that earlier traffic is not taken for an answer.
        net.Deliver(20);
        std::vector<std::string> got;
        for(const auto& d : probe.Received())
            got.push_back(d.bytes);
        std::vector<std::string> fresh(got.begin() + long(_probe_seen), got.end());
        _probe_seen = got.size();
        return fresh;
    }
    // Returns after 20 ms of fabric time, so A has handled the packet by then and its state can be
    // checked at once.
    void FromProbe(const std::string& bytes) { probe.SendTo(bytes, at_a), net.Deliver(20); }
    // The whole message follows the two leading bytes. With ANSWER_PUSH as op, the same message is
    // taken in but not passed on.
    std::string Push(const RelayMessage& m, uint8_t op = packet::PUSH)
    {
        return Bytes({'y', op}) + std::string(reinterpret_cast<const char*>(m.bytes.data()), m.bytes.size());
    }

private:
    size_t _probe_seen = 0;
};

TEST_F(RelaySwarm, AReloadCountsTheStoredMessagesOfEachHourAndMarksTheBusyOnesComplete)
{
    constexpr int64_t H = jxq::MrcSwarmHours::HOUR_MS;
    // Rounded down to a full hour, as the window's start is. The GetStartHour assertion below
    // checks that both agree.
    const int64_t start = (Now() - 48 * H) / H * H;
    // A's stores on disk, so that its restart finds them.
    testing_support::TempFolder tmp;
    jxq::itfc::StorageFactory* disk =
        jxq::AllocateUnifiedStorageFactory(tmp / "relay", jxq::ROCKS_MERGE_ALL, "", "", jxq::ROCKS_MERGE_ALL);
    // Read before Stop. Start takes it to bind the relay to the main swarm that was joined in
    // SetUp, so no second Join is needed.
    const uint32_t slot = a->swarm->GetSwarmId();
    a->Stop();
    ASSERT_TRUE(a->Start(slot, disk));
    uint64_t serial = 0;
    // Three times fall into hour 10, the last of them on its final millisecond, and one into hour
    // 20. The other three lie before the window or in the hour still in progress, and must not be
    // counted after the reload.
    for(int64_t t : {start + 10 * H, start + 10 * H + 1, start + 11 * H - 1, start + 20 * H, start - 1,
                     start + 48 * H, Now()})
    {
        RelayMessage m = MakeMessage({t, {}, 4, ++serial});
        ASSERT_NE(a->swarm->GetStore().Put(m.Id(), m.Get(), jxq::MrcMessageRelayStore::SOURCE_PEER), nullptr);
    }
    a->Stop();
    ASSERT_TRUE(a->Start(slot, disk));
    const jxq::MrcSwarmHours hours = a->swarm->GetHours();
    ASSERT_EQ(hours.GetStartHour() * H, start);
    // Collects every hour with a count, so that a message counted in a wrong hour would show as
    // well.
    std::vector<uint32_t> counted;
    for(uint32_t i = 0; i < jxq::MrcSwarmHours::HOURS; i++)
        if(hours.GetCount(i))
            counted.push_back(i);
    EXPECT_EQ(counted, (std::vector<uint32_t>{10, 20}));
    EXPECT_EQ(hours.GetCount(10), 3u);
    // The busiest hour holds 3, and a third of that gives the threshold 1, which 3 exceeds.
    EXPECT_TRUE(hours.IsComplete(10));
    EXPECT_FALSE(hours.IsComplete(20)); // 1 is not above the threshold 1
    // The stores have to close before their factory is released and before the temporary folder
    // goes at the end of the scope.
    a->Stop();
    disk->Release();
}

TEST_F(RelaySwarm, AsTheCloudBackupsSideItGivesItsStoreAndTakesPacketsAndHoursFromTheCloud)
{
    jxq::MrcSwarmCloudSide side(*a->swarm, [] { return std::string("https://cloud.test/"); });
    // The root URL ends in a slash and "msg" is appended to it. Without a function to supply the
    // root, the repository URL is empty.
    EXPECT_EQ(side.GetRepoUrl(), "https://cloud.test/msg");
    EXPECT_EQ(jxq::MrcSwarmCloudSide(*a->swarm, {}).GetRepoUrl(), "");
    EXPECT_EQ(side.GetNowSeconds(), Now() / 1000);

    const RelayMessage m = MakeMessage({Now() - 1000, {}, 2, 1});
    side.OnCloudMessage(m.Get(), uint32_t(m.bytes.size()));
    const auto delivered = a->Delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].source, jxq::MrcRecvContext::SOURCE_CLOUD);
    int found = 0;
    // The range of two seconds holds the message made one second ago. The callback compares ids,
    // so other stored messages would not add to the count.
    side.Search(Now() - 2000, Now(),
                [&](const jxq::MrcMessage* stored) { found += stored->GetHashValue() == m.Id(); });
    EXPECT_EQ(found, 1);

    const jxq::MrcSwarmHours before = a->swarm->GetHours();
    const uint32_t last = jxq::MrcSwarmHours::HOURS - 1;
    // Any second within an hour stands for that hour: five seconds past its start still marks the
    // last one. Second 0 lies far before the window and must mark nothing, which the check of hour
    // 0 below confirms.
    side.OnCloudHourSynced((int64_t(before.GetStartHour()) + last) * 3600 + 5);
    side.OnCloudHourSynced(0);
    EXPECT_TRUE(a->swarm->GetHours().IsSyncedFromCloud(last));
    EXPECT_TRUE(a->swarm->GetHours().IsComplete(last));
    EXPECT_FALSE(a->swarm->GetHours().IsSyncedFromCloud(0));
}

// Given a host, the main swarm's Init makes its hourly backup at the host's root URL: a download
// starts at the store's 48-hour window, and in bridge mode the ended hours go up.
TEST_F(RelaySwarm, ItsCloudBackupDownloadsFromTheWindowAndUploadsInBridgeMode)
{
    mrc_test::FakeMsgService service;
    const uint32_t slot = a->swarm->GetSwarmId();
    // The backup is made as the swarm starts, so the host's bridge flag and URL have to be set
    // between Stop and Start.
    a->Stop();
    a->host.bridge = true;
    a->host.SetCloudRootUrl("https://127.0.0.1:" + std::to_string(service.Port()) + "/");
    ASSERT_TRUE(a->Start(slot, factory));
    // Two hours before the current one, so this hour has ended and can be uploaded.
    const int64_t hour = Now() / 3600000 - 2;
    const RelayMessage m = MakeMessage({hour * 3600000 + 1000, {}, 4, 1});
    ASSERT_NE(a->swarm->GetStore().Put(m.Id(), m.Get(), jxq::MrcMessageRelayStore::SOURCE_PEER), nullptr);

    // The store's window of two days, in seconds and rounded down to the hour. The download is
    // asked for three days back, yet the request must start here.
    const int64_t now = Now() / 1000, window = (Now() - 2 * DAY) / 1000 / 3600 * 3600;
    a->swarm->CloudDownload(now - 3 * DAY / 1000, now / 3600 * 3600);
    service.WaitForGets(1);
    EXPECT_EQ(service.Gets(), (std::vector<std::string>{"/msg/from/" + std::to_string(window) + "/to/" +
                                                        std::to_string(now / 3600 * 3600)}));

    // Only one hour holds a message, so one package is expected, though the range asked for spans
    // three days. Its name carries the start and the end of that hour in seconds.
    a->swarm->CloudUpload(now - 3 * DAY / 1000, now);
    service.WaitForPosts(1);
    const auto posts = service.Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].parts.at("file").first,
              jxq::MrcCloudPacketAssembler::PackageName(hour * 3600, hour * 3600 + 3600));
}

TEST_F(RelaySwarm, TheCommandsDumpTheStoreOrAppendTheWorkload)
{
    // Its parent 0x77 is not in the store. This gives the workload line its missing count of 1,
    // while the message itself is the one held and the one nobody refers to.
    RelayMessage m = MakeMessage({Now() - 1000, {0x77}, 2, 1});
    ASSERT_TRUE(a->swarm->Broadcast(m.Get(), nullptr));
    struct Case
    {
        const char* line;
        bool known;
        std::string text;
        bool logs;
    };
    const Case cases[] = {
        {"msg workload", true, R"({"MRC_TotalCount":1,"MRC_UnReferredCount":1,"MRC_MissingCount":1})", false},
        {"msg list", true, "", true},
        {"msg show", true, "", false},
        {"msg bogus", false, "", false},
        {"msg", false, "", false},
    };
    for(const Case& c : cases)
    {
        os::CommandLine command{rt::String_Ref(c.line)};
        rt::String text;
        // Opened anew for each case and before the command runs, so that only this command's lines
        // are searched.
        testing_support::LogCapture log;
        EXPECT_EQ(a->swarm->OnCommand(command, text), c.known) << c.line;
        EXPECT_EQ(std::string(text.Begin(), text.GetLength()), c.text) << c.line;
        // A dump is recognised by its "[Exist]" heading; "msg show" is known too, but prints none
        // and leaves the text empty.
        const bool dumped =
            std::any_of(log.lines.begin(), log.lines.end(),
                        [](const testing_support::LogLine& l) { return l.text == "[Exist]"; });
        EXPECT_EQ(dumped, c.logs) << c.line;
    }
}

TEST_F(RelaySwarm, ARequestOfExactlyTenBytesIsAnsweredToTheRequesterOnly)
{
    RelayMessage m = MakeMessage({Now() - 1000, {}, 2, 1});
    ASSERT_TRUE(a->swarm->Broadcast(m.Get(), nullptr));
    net.Deliver(20);
    // Clears what the broadcast brought, so that the final check sees only what the requests
    // caused.
    b->ClearRecords(), c->ClearRecords();
    const std::string request = Bytes({'y', packet::REQUEST}) + Le(m.Id());
    // Nine and eleven bytes: one short of the full id and one past it. Neither may be answered,
    // even though the id is held.
    for(const std::string& bad : {request.substr(0, 9), request + '\0'})
    {
        FromProbe(bad);
        EXPECT_TRUE(ProbeGot().empty()) << bad.size();
    }
    FromProbe(request);
    EXPECT_EQ(ProbeGot(), std::vector<std::string>{Push(m)});
    FromProbe(Bytes({'y', packet::REQUEST}) + Le<uint64_t>(0x1234)); // not held
    EXPECT_TRUE(ProbeGot().empty());
    EXPECT_TRUE(b->Received().empty());
}

TEST_F(RelaySwarm, APullIsAnsweredWithAnswerPushesOfWhatIsHeldAndNothingElse)
{
    RelayMessage m1 = MakeMessage({Now() - 1000, {}, 2, 1}), m2 = MakeMessage({Now() - 900, {}, 2, 2});
    a->swarm->Broadcast(m1.Get(), nullptr);
    a->swarm->Broadcast(m2.Get(), nullptr);
    net.Deliver(20);
    ProbeGot();
    // Three ids, of which 77 is not held. Each held message comes back in a push of its own, in
    // the order asked, and 77 is passed over without a reply.
    FromProbe(Bytes({'y', packet::PULL}) + Le<int16_t>(3) + Le(m2.Id()) + Le<uint64_t>(77) + Le(m1.Id()));
    EXPECT_EQ(ProbeGot(),
              (std::vector<std::string>{Push(m2, packet::ANSWER_PUSH), Push(m1, packet::ANSWER_PUSH)}));
    // The count decides and not the bytes present: the id after a count of zero is not looked at.
    FromProbe(Bytes({'y', packet::PULL}) + Le<int16_t>(0) + Le(m1.Id()));
    EXPECT_TRUE(ProbeGot().empty());
}

TEST_F(RelaySwarm, ANewPushIsDeliveredOnceAndPassedOnToEveryPeerButItsSender)
{
    RelayMessage m = MakeMessage({Now() - 1000, {}, 2, 1});
    // The probe is not a peer of the swarm, and its push is accepted all the same. B and C may
    // also get the message from each other, so one delivery at each shows that copies are dropped.
    FromProbe(Push(m));
    net.Deliver(50);
    for(mrc_test::SwarmNode* n : {a.get(), b.get(), c.get()})
    {
        ASSERT_EQ(n->Delivered().size(), 1u);
        EXPECT_EQ(n->Delivered()[0].id, m.Id());
        EXPECT_EQ(n->Delivered()[0].source, MrcRecvContext::SOURCE_PEER);
    }
    EXPECT_TRUE(ProbeGot().empty()); // not back to its sender
    // Held already: neither delivered nor passed on again.
    b->ClearRecords();
    FromProbe(Push(m));
    EXPECT_EQ(a->DeliveredCount(m.Id()), 1u);
    EXPECT_TRUE(b->Received().empty());
    // An answer push is delivered but not passed on.
    RelayMessage answer = MakeMessage({Now() - 1000, {}, 2, 2});
    FromProbe(Push(answer, packet::ANSWER_PUSH));
    EXPECT_EQ(a->DeliveredCount(answer.Id()), 1u);
    EXPECT_TRUE(b->Received().empty());
    EXPECT_EQ(b->DeliveredCount(answer.Id()), 0u);
}

TEST_F(RelaySwarm, PushesOutsideTheTimeWindowOrWithoutTheirWorkAreDropped)
{
    jxq::MrcMessageRelayStore& store = a->swarm->GetStore();
    // Rounded down so that the envelope carries exactly t. Otherwise up to 31 ms would be lost and
    // the cases one millisecond apart would not test the limits.
    const int64_t t = (Now() / 32) * 32; // envelope times are in 32 ms units
    struct Case
    {
        int64_t now;
        bool taken;
    };
    // A's clock moves while the message's time stays at t. A clock 60000 ms behind t is the
    // furthest that is accepted, and with two days to live the message is still taken at exactly t
    // + 2 days.
    const Case cases[] = {
        {t - 60001, false},
        {t - 60000, true}, // at most 60 s ahead
        {t + 2 * DAY + 1, false},
        {t + 2 * DAY, true}, // not past its days to live
    };
    uint64_t serial = 10;
    for(const Case& c : cases)
    {
        // A new serial gives each case a new id; a message already held would be dropped as a
        // duplicate and the case would prove nothing.
        RelayMessage m = MakeMessage({t, {}, 2, serial++});
        store.SetNow(c.now);
        FromProbe(Push(m));
        EXPECT_EQ(a->DeliveredCount(m.Id()), c.taken ? 1u : 0u) << c.now - t;
    }
    RelayMessage unproven = MakeMessage({t, {}, 2, serial++});
    unproven.Get()->PowNonce++;
    // The changed nonce can by chance still give enough work, in which case there is nothing to
    // check.
    if(!unproven.Get()->IsValidPow())
    {
        FromProbe(Push(unproven));
        EXPECT_EQ(a->DeliveredCount(unproven.Id()), 0u);
    }
    // The store's clock still stands at the last case's time, at which a message like this was
    // taken, so only the extra byte can be the reason for the refusal.
    RelayMessage trailing = MakeMessage({t, {}, 2, serial++});
    FromProbe(Push(trailing) + '\0');
    EXPECT_EQ(a->DeliveredCount(trailing.Id()), 0u);
}

TEST_F(RelaySwarm, StatusPingsAreAnsweredAndNameWhatToRequest)
{
    RelayMessage held = MakeMessage({Now() - 1000, {}, 2, 1});
    a->swarm->Broadcast(held.Get(), nullptr);
    net.Deliver(20);
    ProbeGot();
    const uint64_t absent = 0xFEEDull;
    // The body of a status without 'y' and the opcode: a zero byte, the count 2 and two ids, of
    // which A holds the first.
    const std::string status = Bytes({0, 2}) + Le(held.Id()) + Le(absent);
    FromProbe(Bytes({'y', packet::STATUS_PING}) + status);
    // A's own status names its single tip. The request for the absent id goes out before this
    // reply, and the comparison depends on that order.
    const std::string reply = Bytes({'y', packet::STATUS_REPLY, 0, 1}) + Le(held.Id());
    EXPECT_EQ(ProbeGot(), (std::vector<std::string>{Bytes({'y', packet::REQUEST}) + Le(absent), reply}));
    // A status one byte too long names nothing, but the ping is answered.
    FromProbe(Bytes({'y', packet::STATUS_PING}) + status + '\0');
    EXPECT_EQ(ProbeGot(), std::vector<std::string>{reply});
    // A reply: requests only, and only for a well-formed status.
    FromProbe(Bytes({'y', packet::STATUS_REPLY}) + status);
    EXPECT_EQ(ProbeGot(), std::vector<std::string>{Bytes({'y', packet::REQUEST}) + Le(absent)});
    // The length matches the count of 128, so it is the count alone that makes this status
    // malformed.
    FromProbe(Bytes({'y', packet::STATUS_REPLY, 0, char(128)}) + std::string(8 * 128, '\x01'));
    EXPECT_TRUE(ProbeGot().empty());
}

TEST_F(RelaySwarm, AHashQueryIsAnsweredNewestFirst)
{
    std::vector<uint64_t> ids;
    for(uint32_t i = 0; i < 3; i++)
    {
        RelayMessage m = MakeMessage({Now() - 3000 + 1000 * i, {}, 2, i});
        a->swarm->Broadcast(m.Get(), nullptr);
        ids.push_back(m.Id());
    }
    net.Deliver(20);
    ProbeGot();
    // The query runs backwards in time, from the newer bound to the older. Messages lie 3000, 2000
    // and 1000 ms back, so a lower bound of 2500 leaves out the first, and the limit of 10 is not
    // reached.
    const int64_t from = Now(), to = Now() - 2500;
    FromProbe(Bytes({'y', packet::HASH_QUERY}) + Le(from) + Le(to) + Le<int16_t>(10));
    // The list carries the times of the newest and oldest message in it, and not the bounds asked
    // for. Envelope times are multiples of 32 ms: 1000010 would become 31250 * 32 = 1000000.
    const int64_t newest = ((Now() - 1000) / 32) * 32, oldest = ((Now() - 2000) / 32) * 32;
    EXPECT_EQ(ProbeGot(), std::vector<std::string>{Bytes({'y', packet::HASH_LIST}) + Le(newest) + Le(oldest) +
                                                   Le<uint16_t>(2) + Le(ids[2]) + Le(ids[1])});
}

// A's walk starts at its Init; lists reaching below its cursor have the ids A lacks pulled from
// their sender, others pull nothing.
TEST_F(RelaySwarm, AHashListBelowTheCursorHasTheMissingIdsPulledFromItsSender)
{
    RelayMessage held = MakeMessage({Now() - 1000, {}, 2, 1}); // above every list below
    a->swarm->Broadcast(held.Get(), nullptr);
    net.Deliver(20);
    ProbeGot();
    ASSERT_TRUE(a->swarm->IsFastSyncRunning());
    // How far back the walk has come; only a list whose oldest time lies below it moves it on.
    const int64_t cursor = a->swarm->GetFastSyncState().Cursor;
    // A hash list as a peer would send it: newest time, oldest time, count, ids. Only the oldest
    // time and the ids vary between the cases.
    auto list = [&](int64_t oldest, std::vector<uint64_t> ids)
    {
        std::string p =
            Bytes({'y', packet::HASH_LIST}) + Le(Now()) + Le(oldest) + Le<int16_t>(int16_t(ids.size()));
        for(uint64_t id : ids)
            p += Le(id);
        return p;
    };
    struct Case
    {
        int64_t oldest;
        std::vector<uint64_t> ids;
        std::vector<std::string> answer;
    };
    // The order matters, since the cursor carries over: the second case moves it to cursor - 5000,
    // which is why the third, with the same oldest time, is ignored. The pull names only the ids A
    // lacks, so held.Id() is left out and the count is 2.
    const Case cases[] = {
        {cursor, {0x71}, {}}, // not below the cursor
        {cursor - 5000,
         {held.Id(), 0x72, 0x73},
         {Bytes({'y', packet::PULL}) + Le<int16_t>(2) + Le<uint64_t>(0x72) + Le<uint64_t>(0x73)}},
        {cursor - 5000, {0x74}, {}},      // the cursor is there now
        {cursor - 8000, {held.Id()}, {}}, // moves it, but A holds them all
    };
    for(const Case& c : cases)
    {
        net.Run(20); // past the spacing of forced attempts
        ProbeGot();
        FromProbe(list(c.oldest, c.ids));
        EXPECT_EQ(ProbeGot(), c.answer) << c.oldest - cursor;
    }
    // The last list moved the cursor although it had nothing to pull.
    EXPECT_EQ(a->swarm->GetFastSyncState().Cursor, cursor - 8000);
    // An id that was pulled is noted as missing, while one from an ignored list leaves no trace.
    EXPECT_TRUE(a->swarm->GetStore().IsMissing(0x72));
    EXPECT_FALSE(a->swarm->GetStore().IsMissing(0x74));
}

TEST_F(RelaySwarm, PacketsThroughARelayingPeerAreIgnored)
{
    RelayMessage m = MakeMessage({Now() - 1000, {}, 2, 1});
    const std::string push = Push(m);
    // The inner source is the probe's real address, so an answer to the ping would reach the probe
    // and be seen below. The outer context marks the packet as having come through another peer.
    // OnRecv is called directly, because the probe's own datagrams arrive without such a context.
    jxq::PacketRecvContext outer{Endpoint("10.0.0.5", 1)};
    jxq::PacketRecvContext relayed{Endpoint("10.0.0.9", PROBE_PORT), &outer};
    a->swarm->OnRecv(push.data(), uint32_t(push.size()), relayed, false);
    const std::string ping = Bytes({'y', packet::STATUS_PING, 0, 0});
    a->swarm->OnRecv(ping.data(), uint32_t(ping.size()), relayed, false);
    EXPECT_EQ(a->DeliveredCount(m.Id()), 0u);
    EXPECT_TRUE(ProbeGot().empty());
}

TEST_F(RelaySwarm, PushesFromFourteenHundredBytesAlsoGoAsFragments)
{
    // The message part before the tail gives 102 + 1296 = 1398 bytes, so tail 9 makes 1399 and
    // tail 10 makes 1400. From 1400 on, two fragments follow the whole packet; together they take
    // 1420 bytes, 20 more than the packet itself.
    struct Case
    {
        uint8_t tail;
        std::vector<size_t> sizes; // of what the probe gets
    };
    // 102 + 16 x 81 + (tail - 8) bytes of packet
    for(const Case& c : {Case{9, {1399}}, Case{10, {1400, 1034, 386}}})
    {
        // The tail also serves as the serial, so the two messages have different ids.
        RelayMessage m = MakeMessage({Now() - 1000, {}, 2, c.tail, 1, 2, true, 81, c.tail});
        ASSERT_EQ(Push(m).size(), c.sizes[0]);
        a->swarm->Broadcast(m.Get(), nullptr);
        net.Deliver(20);
        ProbeGot();
        FromProbe(Bytes({'y', packet::REQUEST}) + Le(m.Id()));
        std::vector<size_t> sizes;
        for(const std::string& p : ProbeGot())
            sizes.push_back(p.size());
        EXPECT_EQ(sizes, c.sizes);
    }
    // Only the fragments reach a peer that drops large datagrams: it has the whole push all the same.
    RelayMessage big = MakeMessage({Now() - 1000, {}, 2, 99, 1, 2, true, 120});
    // Drops only A's datagrams to B, and only from 1400 bytes up. The fragments, of which the
    // largest seen above has 1034 bytes, get through.
    net.drop = [&](const fabric::Host& from, const fabric::Host& to, const uint8_t*, uint32_t len)
    { return &from == &ha && &to == &hb && len >= 1400; };
    a->swarm->Broadcast(big.Get(), nullptr);
    net.Deliver(50);
    net.drop = nullptr;
    EXPECT_EQ(b->DeliveredCount(big.Id()), 1u);
}

// A community envelope of the size at the time: three plain records after the 78-byte header and
// credential (sizes from 80 up).
std::vector<uint8_t> EnvelopeOfSize(uint32_t size, int64_t time)
{
    // A record takes two bytes besides its data, and its data is counted as 16-byte blocks plus a
    // tail of up to 15, so at most 16 * 127 + 15 = 2047. Size 500 leaves 422 bytes, which is one
    // record of 420: 26 blocks and a tail of 4. Size 4450 leaves 4372 and needs three records,
    // with 2047, 2047 and 272 bytes.
    std::vector<mrc_test::Record> records;
    uint32_t left = size - 78;
    for(uint8_t type = 0; left > 0; type++)
    {
        const uint32_t data = std::min<uint32_t>(left - 2, 16 * 127 + 15);
        records.push_back({type, false, uint8_t(data / 16), uint8_t(data % 16)});
        left -= 2 + data;
    }
    // The mask has one bit set for each record, so three records give 7. The time is written into
    // the finished bytes afterwards.
    std::vector<uint8_t> e = mrc_test::EnvelopeBytes(3, (1u << records.size()) - 1, 0, records);
    reinterpret_cast<jxq::MrcEnvelope*>(e.data())->Time = jxq::NetTimestamp::FromMs(time);
    return e;
}

TEST_F(RelaySwarm, AnEnvelopeIsWrappedProvenStoredAndDeliveredBeforeItGoesOut)
{
    // All bits are set to show which of them reach the message: the upper five do, while the lower
    // three hold the parent count, hence 0xF8 | 1 below.
    a->host.flags = 0xFF;
    const std::vector<uint8_t> envelope = EnvelopeOfSize(500, Now());
    ASSERT_TRUE(reinterpret_cast<const jxq::MrcEnvelope*>(envelope.data())->VerifySize(500));
    // The lifetime is given in seconds and rounded up to whole days: one second more than three
    // days becomes 4.
    const uint64_t id = a->swarm->BroadcastEnvelope(
        reinterpret_cast<const jxq::MrcEnvelope*>(envelope.data()), 500, 3 * 86400 + 1, true);
    ASSERT_NE(id, 0u);
    // Held and delivered here before any peer has a datagram of it.
    const jxq::MrcMessage* m = a->swarm->GetStore().Get(id, false);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->IsValidPow());
    EXPECT_EQ(m->GetHashValue(), id);
    EXPECT_EQ(m->DaysToLive, 4);
    EXPECT_EQ(m->ParentCountAndFlags, 0xF8 | 1); // no tips yet: the one parent 0
    EXPECT_EQ(m->GetParent(0), 0u);
    EXPECT_EQ(std::memcmp(m->GetEnvelope(), envelope.data(), 500), 0);
    ASSERT_EQ(a->Delivered().size(), 1u);
    EXPECT_EQ(a->Delivered()[0].source, MrcRecvContext::SOURCE_OWN_BROADCAST);
    EXPECT_TRUE(a->swarm->GetStore().IsUnconfirmed(id));
    // The host is handed the message once, with the bytes as stored and the address of the main
    // swarm.
    ASSERT_EQ(a->host.Queued().size(), 1u);
    EXPECT_EQ(a->host.Queued()[0].bytes,
              std::string(reinterpret_cast<const char*>(m->Bytes()), m->GetSize()));
    EXPECT_EQ(a->host.Queued()[0].swarm, address);
    // The fabric has not run since the broadcast, so B cannot have it yet, while A has already
    // stored and delivered it.
    EXPECT_EQ(b->DeliveredCount(id), 0u);
    net.Deliver(50);
    EXPECT_EQ(b->DeliveredCount(id), 1u);
    EXPECT_EQ(c->DeliveredCount(id), 1u);
    EXPECT_EQ(b->Delivered()[0].source, MrcRecvContext::SOURCE_PEER);
    // The next message builds on it, which confirms it.
    const auto* e = reinterpret_cast<const jxq::MrcEnvelope*>(envelope.data());
    // The same envelope again, but the first message is now the tip and becomes the parent, so
    // this is a different message with an id of its own.
    const uint64_t next = a->swarm->BroadcastEnvelope(e, 500, 0, true);
    ASSERT_NE(next, 0u);
    EXPECT_EQ(a->swarm->GetStore().Get(next, false)->GetParent(0), id);
    EXPECT_FALSE(a->swarm->GetStore().IsUnconfirmed(id));
    EXPECT_TRUE(a->swarm->GetStore().IsUnconfirmed(next));
    // Without local delivery: sent, but neither stored nor delivered here.
    const uint64_t quiet = a->swarm->BroadcastEnvelope(e, 500, 0, false);
    ASSERT_NE(quiet, 0u);
    EXPECT_EQ(a->swarm->GetStore().Get(quiet, false), nullptr);
    EXPECT_EQ(a->DeliveredCount(quiet), 0u);
    net.Deliver(50);
    EXPECT_EQ(b->DeliveredCount(quiet), 1u);
}

TEST_F(RelaySwarm, EnvelopesThatFailTheirSizeOrPassTheBufferAreNotSent)
{
    net.Run(2000); // the walks of the empty stores end, and their queries with them
    ASSERT_FALSE(a->swarm->IsFastSyncRunning());
    b->ClearRecords();
    // Put straight into the store, so they count as tips but not as deliveries, and the checks of
    // Delivered below start from zero.
    for(uint32_t i = 0; i < 9; i++) // 9 tips: 4 parents wanted
    {
        RelayMessage m = MakeMessage({Now() - 1000 + i, {}, 2, i, 1, 2, false});
        a->swarm->GetStore().Put(m.Id(), m.Get(), jxq::MrcMessageRelayStore::SOURCE_PEER);
    }
    const std::vector<uint8_t> small = EnvelopeOfSize(500, Now());
    // The message header takes 14 bytes and each parent 8, so with one parent this envelope fills
    // the buffer to its last byte. One byte more does not fit even with a single parent.
    const std::vector<uint8_t> largest = EnvelopeOfSize(4450, Now()); // 14 + 8 + 4450 = 4472
    const std::vector<uint8_t> larger = EnvelopeOfSize(4451, Now());
    struct Case
    {
        const std::vector<uint8_t>& envelope;
        uint32_t size;
        bool sent;
    };
    // The one that is sent has to come last, because the records of A and B are not cleared
    // between the cases. The first two give a size that differs from the envelope's own by one
    // byte either way.
    const Case cases[] = {
        {small, 499, false},
        {small, 501, false},
        {larger, 4451, false},
        {largest, 4450, true},
    };
    for(const Case& c : cases)
    {
        const auto* e = reinterpret_cast<const jxq::MrcEnvelope*>(c.envelope.data());
        // Taken before the attempt: a broadcast that fails must leave the tips as they were, or
        // later messages would lack parents to build on.
        const uint32_t tips = uint32_t(a->swarm->GetWorkload().Tips);
        const uint64_t id = a->swarm->BroadcastEnvelope(e, c.size, 0, true);
        net.Deliver(50);
        EXPECT_EQ(id != 0, c.sent) << c.size;
        EXPECT_EQ(a->Delivered().size(), c.sent ? 1u : 0u) << c.size;
        EXPECT_EQ(b->Received().empty(), !c.sent) << c.size;
        if(!c.sent)
            EXPECT_EQ(a->swarm->GetWorkload().Tips, tips) << c.size; // no parents taken
        else
        {
            // One parent is all that fits.
            EXPECT_EQ(a->swarm->GetStore().Get(id, false)->GetParentCount(), 1u);
            EXPECT_EQ(b->DeliveredCount(id), 1u);
        }
    }
}

// The ping schedule, followed tick by tick: a ping goes out at a set bit of the generator's word
// once the counter passes 5 per peer plus 5, or once more than 50 ticks have passed. Every fifth
// tick of the swarm's own count is a chance; the swarm was ticked once already, as its tick
// subscription began.
std::vector<uint32_t> ExpectedPings(uint32_t degree, uint32_t ticks)
{
    // A multiply-with-carry generator in two halves. Its start values and the order of its steps
    // must match the swarm's, or each tick after the first word differs. The first step gives z =
    // 36969 * 289 = 10684041 and w = 18000 * 17 = 306000.
    uint32_t z = 289, w = 17, bit = 0, word = 0, counter = 0, last = 0;
    std::vector<uint32_t> pings;
    for(uint32_t t = 1; t <= ticks; t++)
    {
        // The swarm's count is one ahead of t, so the chances fall on t = 4, 9, 14 and so on.
        if((t + 1) % 5)
            continue;
        // One word serves 32 chances, which is 160 ticks, and is read from its lowest bit up.
        if(bit == 0)
        {
            z = 36969 * (z & 0xFFFF) + (z >> 16);
            w = 18000 * (w & 0xFFFF) + (w >> 16);
            word = (z << 16) + w;
        }
        // The counter goes up at set bits only, since a clear bit ends the test first. With one
        // peer it must pass 10, which takes at least 11 chances; by then more than 50 ticks have
        // gone by, so for one or two peers the 50-tick rule sets the pace. The first ping can come
        // at t = 54.
        if(word & (1u << bit) && (++counter > (degree * 5000 + 5000) / 1000 || t - last > 50))
            pings.push_back(t), last = t, counter = 0;
        bit = (bit + 1) % 32;
    }
    return pings;
}

// The same LAN with A and B alone, which gives A an active degree of 1.
class RelaySwarmOfTwo : public RelaySwarm
{
protected:
    uint32_t Peers() const override { return 1; }
};

// A ticked by hand for 1200 ticks, in sync (so that nothing forces a ping): the ticks at which B
// got a status ping from it.
std::vector<uint32_t> PingTicks(fabric::Fabric& net, jxq::NetworkServiceCore& ca, mrc_test::SwarmNode& a,
                                mrc_test::SwarmNode& b)
{
    // Stops the core from ticking A, so that the loop below is the only source of ticks and t
    // keeps step with the swarm's own count.
    ca.UnsetOnTickCallback(&a);
    for(uint32_t i = 0; i < 16; i++)
    {
        RelayMessage m = MakeMessage({a.swarm->GetStore().GetNow() - 1000 + i, {}, 2, i, 1, 2, false});
        a.swarm->GetStore().Put(m.Id(), m.Get(), jxq::MrcMessageRelayStore::SOURCE_PEER);
    }
    std::vector<uint32_t> ticks;
    for(uint32_t t = 1; t <= 1200; t++)
    {
        a.swarm->OnTick(t);
        // Lets a ping reach B before the next tick, so that it is booked under the tick that sent
        // it.
        net.Deliver(1);
        for(const std::string& p : b.Received())
            if(p.size() > 1 && uint8_t(p[1]) == packet::STATUS_PING)
                ticks.push_back(t);
        b.ClearRecords();
    }
    return ticks;
}

TEST_F(RelaySwarm, StatusPingsFollowTheScheduleForManyPeers)
{
    // The expected schedule is computed for two peers, so the degree has to be that before the
    // ticks are compared.
    ASSERT_EQ(ca._GetSwarmBroadcast()->GetActiveDegree(a->swarm->GetSwarmId()), 2u);
    EXPECT_EQ(PingTicks(net, ca, *a, *b), ExpectedPings(2, 1200));
}

TEST_F(RelaySwarmOfTwo, StatusPingsFollowTheScheduleForOnePeer)
{
    ASSERT_EQ(ca._GetSwarmBroadcast()->GetActiveDegree(a->swarm->GetSwarmId()), 1u);
    const std::vector<uint32_t> pings = PingTicks(net, ca, *a, *b);
    EXPECT_EQ(pings, ExpectedPings(1, 1200));
}

TEST_F(RelaySwarmOfTwo, OutOfSyncForcesAPingAtTheNextSetBit)
{
    // No messages are put into A's store here, unlike in PingTicks, so A stays out of sync.
    ca.UnsetOnTickCallback(a.get());
    uint32_t pings = 0;
    for(uint32_t t = 1; t <= 50; t++) // never more than 50 ticks: only the forcing pings
    {
        a->swarm->OnTick(t);
        net.Deliver(1);
        for(const std::string& p : b->Received())
            pings += p.size() > 1 && uint8_t(p[1]) == packet::STATUS_PING;
        b->ClearRecords();
    }
    EXPECT_GE(pings, 3u); // a handful of 15 tick-spaced chances, each forced
    // Confirms that the regular schedule has no ping up to tick 50: ten chances cannot take the
    // counter past 10, and no more than 50 ticks have passed. Those counted above were therefore
    // forced.
    EXPECT_TRUE(ExpectedPings(1, 50).empty());
}
} // namespace
