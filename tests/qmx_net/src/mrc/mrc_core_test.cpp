// The relay core as a module of the network service core: made with the start bit only beside
// swarm broadcast, started once and stopped twice; its broadcasts reach the other relays with
// source 0 and its own receiver with 3, and what it refuses; which operations join a swarm; the
// contacts tick's offset and the swarms' sync on Awaken; short and unknown 'Y' datagrams; the
// default handler's media road; the media answers without a media store; pooled messages as JSON.
#include "qmx_net/src/mrc/mrc.h"

#include "qmx_net/src/mrc/mrc_media_core.h"
#include "qmx_net/src/mrc/mrc_swarm_packet.h"
#include "qmx_net/src/storage/unified_storage_factory.h"
#include "tests/qmx_net/src/mrc/relay_core_nodes.h"
#include "tests/qmx_net/src/mrc/relay_messages.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
using jxq::MessageRelayCore;
using jxq::MrcRecvContext;
using mrc_test::ReceiverRecorder;
using mrc_test::RelayCores;
using mrc_test::SwarmOf;

const jxq::MrcEnvelope* Envelope(const std::vector<uint8_t>& bytes)
{
    return reinterpret_cast<const jxq::MrcEnvelope*>(bytes.data());
}

// The packet inside a LAN peer's swarm-broadcast wrapping ('b', the swarm's address, the packet).
std::string_view Unwrapped(const uint8_t* p, uint32_t length)
{
    constexpr uint32_t WRAP = 1 + jxq::DhtAddress::LEN;
    std::string_view packet(reinterpret_cast<const char*>(p), length);
    return packet.size() > WRAP && packet[0] == 'b' ? packet.substr(WRAP) : packet;
}

bool IsStatusPing(std::string_view p) { return p.size() > 1 && p[0] == 'y' && p[1] == 0x21; }

TEST(RelayCoreBranches, TheStartBitMakesARelayOnlyBesideSwarmBroadcastAndStopDeletesIt)
{
    struct Case
    {
        uint32_t mask;
        bool relay;
    };
    for(const Case& c : {Case{jxq::NETSVC_MRC, false}, Case{jxq::NETSVC_MRC | jxq::NETSVC_LSM, true},
                         Case{jxq::NETSVC_MRC | jxq::NETSVC_SMB, true}, Case{jxq::NETSVC_LSM, false}})
    {
        fabric::Fabric net(5);
        jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
        ASSERT_TRUE(core.Start("n", 5000, {}, c.mask));
        EXPECT_EQ(core.GetMessageRelay() != nullptr, c.relay) << c.mask;
        EXPECT_EQ((core.GetNodeDesc().GetModuleBits() & jxq::NETSVC_MRC) != 0, c.relay) << c.mask;
        core.Stop();
        EXPECT_EQ(core.GetMessageRelay(), nullptr);
    }
}

TEST(RelayCoreLife, InitOnceTermTwiceAndTheKindsFollow)
{
    RelayCores r(47, false);
    MessageRelayCore& relay = r.Relay(0);
    EXPECT_FALSE(relay.IsInitialized());
    ASSERT_TRUE(relay.Init(r.swarm_ids[0], r.factories[0], false));
    EXPECT_FALSE(relay.Init(r.swarm_ids[0], r.factories[0], false)); // a second start
    EXPECT_NE(relay.GetMediaCore(), nullptr);
    EXPECT_EQ(relay.GetMainSwarm().GetAddress(), r.main_swarm);
    relay.Term();
    relay.Term();
    EXPECT_FALSE(relay.IsInitialized());
    EXPECT_EQ(relay.GetMediaCore(), nullptr);
    // Bound still, and harmless: a push reaches a stopped swarm that stores nothing.
    mrc_test::RelayMessage m = mrc_test::MakeMessage({r.cores[0]->GetNetworkTime(), {0}});
    std::vector<uint8_t> push = {0x79, 0x12};
    push.insert(push.end(), m.bytes.begin(), m.bytes.end());
    jxq::PacketRecvContext from{};
    r.cores[0]->OnRecv(push.data(), uint32_t(push.size()), from);
    EXPECT_FALSE(relay.MessageExists(nullptr, m.Id(), true));
}

// A start whose main swarm cannot open its stores fails and keeps nothing of the factory, which
// its owner then releases: a swarm joined afterwards opens no store of it.
TEST(RelayCoreLife, AFailedStartForgetsTheFactory)
{
    testing_support::TempFolder tmp;
    RelayCores r(47, false);
    jxq::itfc::StorageFactory* no_messages = jxq::AllocateUnifiedStorageFactory(
        "", jxq::ROCKS_MERGE_ALL, rt::String_Ref(tmp / "media"), "", jxq::ROCKS_MERGE_ALL);
    EXPECT_FALSE(r.Relay(0).Init(r.swarm_ids[0], no_messages, false));
    no_messages->Release();
    EXPECT_TRUE(r.Relay(0).Join(SwarmOf(0x66))); // made, with no stores
    EXPECT_TRUE(r.Relay(0).Init(r.swarm_ids[0], r.factories[0], false));
}

// On the fabric a broadcast reaches the other relays' receivers from their peer (source 0) and its
// own receiver as its own (source 3), once each.
TEST(RelayCoreRoads, ABroadcastEnvelopeReachesPeersWithSourceZeroAndItselfWithThree)
{
    RelayCores r;
    ReceiverRecorder got[RelayCores::NODES];
    for(uint32_t i = 0; i < RelayCores::NODES; i++)
        r.Relay(i).SetDataReceiver(got[i].Receiver());
    const std::vector<uint8_t> e = r.SealToB("hello");
    const uint64_t id = r.Relay(0).BroadcastEnvelope(Envelope(e), 0, true);
    ASSERT_NE(id, 0u);
    r.net.Deliver(50);
    EXPECT_EQ(got[0].Count(id, MrcRecvContext::SOURCE_OWN_BROADCAST), 1u);
    EXPECT_EQ(got[1].Count(id, MrcRecvContext::SOURCE_PEER), 1u);
    EXPECT_EQ(got[2].Count(id, MrcRecvContext::SOURCE_PEER), 1u);
    EXPECT_EQ(got[1].All().size(), 1u);
    EXPECT_EQ(got[1].All()[0].swarm, r.main_swarm);
    EXPECT_TRUE(r.Relay(2).MessageExists(nullptr, id, false));
}

// The swarm's refusals come back as 0 and nothing goes out.
TEST(RelayCoreRoads, BroadcastEnvelopeAnswersZeroForWhatItCannotSend)
{
    RelayCores r(47, false);
    const std::vector<uint8_t> fine = r.SealToB("hi");
    EXPECT_EQ(r.Relay(0).BroadcastEnvelope(Envelope(fine), 0, true), 0u); // no swarm open yet
    ASSERT_TRUE(r.Relay(0).Init(r.swarm_ids[0], r.factories[0], false));
    std::vector<uint8_t> unknown_type = fine;
    reinterpret_cast<jxq::MrcEnvelope*>(unknown_type.data())->TypeAndBitmap |= 0x7000;
    const std::vector<uint8_t> too_big =
        mrc_test::EnvelopeBytes(3, 0x7, 0, {{0, false, 127, 0}, {1, false, 127, 0}, {2, false, 30, 0}});
    ASSERT_GT(too_big.size(), 4472u);
    ASSERT_TRUE(Envelope(too_big)->VerifySize(uint32_t(too_big.size())));
    uint64_t sent = 0;
    r.net.tap = [&](const fabric::Host&, const fabric::Host&, const uint8_t* p, uint32_t n)
    { sent += Unwrapped(p, n)[0] == 'y'; };
    EXPECT_EQ(r.Relay(0).BroadcastEnvelope(Envelope(unknown_type), 0, true), 0u);
    EXPECT_EQ(r.Relay(0).BroadcastEnvelope(Envelope(too_big), 0, true), 0u);
    r.net.Deliver(20);
    EXPECT_EQ(sent, 0u);
    EXPECT_NE(r.Relay(0).BroadcastEnvelope(Envelope(fine), 0, true), 0u);
}

TEST(RelayCoreSwarms, OnlyTheOperationsThatUseASwarmJoinOne)
{
    RelayCores r;
    MessageRelayCore& relay = r.Relay(1);
    struct Case
    {
        const char* name;
        std::function<void(const jxq::DhtAddress*)> run;
        bool joins;
    };
    const std::vector<uint8_t> e = r.SealToB("x");
    mrc_test::RelayMessage m = mrc_test::MakeMessage({r.cores[1]->GetNetworkTime(), {0}});
    const Case cases[] = {
        {"Active", [&](const jxq::DhtAddress* s) { relay.Active(*s); }, false},
        {"Leave", [&](const jxq::DhtAddress* s) { relay.Leave(*s); }, false},
        {"MessageExists", [&](const jxq::DhtAddress* s) { relay.MessageExists(s, 1, false); }, false},
        {"Replay", [&](const jxq::DhtAddress* s) { relay.Replay(0, 1, MrcRecvContext::SOURCE_SIGN_IN, s); },
         true},
        {"GetWorkload",
         [&](const jxq::DhtAddress* s)
         {
             jxq::MrcWorkload w;
             relay.GetWorkload(w, s);
         },
         true},
        {"GetPooled",
         [&](const jxq::DhtAddress* s)
         {
             rt::String t;
             relay.GetPooled(s, 0, 1, 0, 0, 1, t);
         },
         true},
        {"Broadcast", [&](const jxq::DhtAddress* s) { relay.Broadcast(m.Get(), nullptr, s); }, true},
        {"BroadcastEnvelope",
         [&](const jxq::DhtAddress* s) { relay.BroadcastEnvelope(Envelope(e), 0, true, s); }, true},
        {"GetMissingTime", [&](const jxq::DhtAddress* s) { relay.GetMissingTime(0, s); }, true},
        {"Join", [&](const jxq::DhtAddress* s) { EXPECT_TRUE(relay.Join(*s)); }, true},
    };
    uint8_t fill = 0x40;
    for(const Case& c : cases)
    {
        const jxq::DhtAddress swarm = SwarmOf(fill++);
        c.run(&swarm);
        EXPECT_EQ(relay.Active(swarm), c.joins) << c.name;
    }
    EXPECT_FALSE(relay.Join(r.main_swarm)); // the main swarm is no extended one
    EXPECT_FALSE(relay.Active(r.main_swarm));
    EXPECT_TRUE(relay.Leave(SwarmOf(0x49)));
    EXPECT_FALSE(relay.Leave(SwarmOf(0x49)));
}

TEST(RelayCoreSwarms, MessageExistsAnswersTheDefaultOnlyWithoutASwarm)
{
    RelayCores r;
    const jxq::DhtAddress none = SwarmOf(0x77);
    EXPECT_TRUE(r.Relay(0).MessageExists(&none, 5, true));
    EXPECT_FALSE(r.Relay(0).MessageExists(&none, 5, false));
    EXPECT_FALSE(r.Relay(0).MessageExists(nullptr, 5, true)); // the main swarm answers for itself
    const std::vector<uint8_t> e = r.SealToB("x");
    const uint64_t id = r.Relay(0).BroadcastEnvelope(Envelope(e), 0, true);
    EXPECT_TRUE(r.Relay(0).MessageExists(&r.main_swarm, id, false));
}

// The contacts side follows the repository every 100 ticks at tick 30; other ticks leave it.
TEST(RelayCoreTick, TheContactsTickRunsAtThirtyPastEachHundred)
{
    RelayCores r;
    MessageRelayCore& relay = r.Relay(0);
    for(uint32_t tick : {0u, 100u, 29u, 31u, 30u, 130u, 230u})
    {
        const uint32_t before = relay.GetContactsControl().GetContactPointCount();
        uint8_t secret[jxq::MRC_SECRET_SIZE] = {uint8_t(tick)};
        r.a->book->AddEntry(jxq::MRC_CONTACT_COMMUNITY, jxq::PublicKey{}, secret, "c");
        relay.OnTick(tick);
        const bool runs = tick % 100 == 30;
        EXPECT_EQ(relay.GetContactsControl().GetContactPointCount() > before, runs) << tick;
        if(!runs)
            relay.OnTick(30); // catch up before the next case
    }
    // The core's own ticks reach the relay: ten seconds bring the next contacts tick.
    const uint32_t before = relay.GetContactsControl().GetContactPointCount();
    uint8_t secret[jxq::MRC_SECRET_SIZE] = {0xEE};
    r.a->book->AddEntry(jxq::MRC_CONTACT_COMMUNITY, jxq::PublicKey{}, secret, "ticked");
    r.net.Run(10100);
    EXPECT_GT(relay.GetContactsControl().GetContactPointCount(), before);
}

// Awaken has every swarm send its status now.
TEST(RelayCoreTick, AwakenSendsTheStatusOfEverySwarm)
{
    RelayCores r;
    const jxq::DhtAddress community = SwarmOf(0x55);
    ASSERT_TRUE(r.Relay(0).Join(community));
    uint32_t main_pings = 0, extended = 0;
    r.net.tap = [&](const fabric::Host&, const fabric::Host&, const uint8_t* p, uint32_t n)
    {
        const std::string_view packet = Unwrapped(p, n);
        main_pings += IsStatusPing(packet);
        extended += packet.size() > 9 && packet[0] == 'Y' && IsStatusPing(packet.substr(9));
    };
    r.net.Deliver(5);
    ASSERT_EQ(main_pings + extended, 0u); // nothing due without a tick
    r.cores[0]->Awaken();
    r.net.Deliver(5);
    EXPECT_GE(main_pings, 1u);
    EXPECT_GE(extended, 1u);
}

// 'Y' needs its 9-byte header before a key is read; a key no swarm holds finds nothing.
TEST(RelayCoreRoads, ShortAndUnknownExtendedDatagramsAreDropped)
{
    RelayCores r;
    ReceiverRecorder got;
    r.Relay(1).SetDataReceiver(got.Receiver());
    const jxq::DhtAddress community = SwarmOf(0x31);
    ASSERT_TRUE(r.Relay(1).Join(community));
    jxq::PacketRecvContext from{};
    auto short_packet = std::make_unique<uint8_t[]>(8); // exactly 8 bytes: a read past them is caught
    short_packet[0] = 'Y';
    r.Relay(1)._OnRecvInExtendedSwarm(short_packet.get(), 8, from);
    mrc_test::RelayMessage m = mrc_test::MakeMessage({r.cores[1]->GetNetworkTime(), {0}});
    std::vector<uint8_t> push = {'Y', 1, 2, 3, 4, 5, 6, 7, 8, 0x79, 0x12};
    push.insert(push.end(), m.bytes.begin(), m.bytes.end());
    r.cores[1]->OnRecv(push.data(), uint32_t(push.size()), from);
    // The same push under the swarm's current key is taken.
    const uint64_t key = r.Relay(1).GetExtendedSwarms().Get(community, false)->GetKeys()[2];
    push = {'Y'};
    push.resize(9);
    std::memcpy(push.data() + 1, &key, 8);
    push.push_back(0x79), push.push_back(0x12);
    push.insert(push.end(), m.bytes.begin(), m.bytes.end());
    EXPECT_TRUE(got.All().empty());
    r.cores[1]->OnRecv(push.data(), uint32_t(push.size()), from);
    EXPECT_EQ(got.Count(m.Id(), MrcRecvContext::SOURCE_OWN_BROADCAST), 1u);
}

// A relay without media stores answers every media call as the table says.
TEST(RelayCoreMedia, WithoutAMediaStoreEachOperationGivesItsAnswer)
{
    testing_support::TempFolder tmp;
    RelayCores r(47, false);
    jxq::itfc::StorageFactory* no_media =
        jxq::AllocateUnifiedStorageFactory(tmp / "m", jxq::ROCKS_MERGE_ALL, "", "", jxq::ROCKS_MERGE_ALL);
    MessageRelayCore& relay = r.Relay(0);
    ASSERT_TRUE(relay.Init(r.swarm_ids[0], no_media, false));
    EXPECT_EQ(relay.GetMediaCore(), nullptr);
    jxq::HashValue h{};
    jxq::MrcMediaOffloadItem item{};
    uint8_t byte = 1;
    std::string out;
    rt::String chosen;
    EXPECT_FALSE(relay.SaveMedia(1, jxq::GdpData{1, &byte}, item, nullptr, 0));
    EXPECT_EQ(relay.LoadMedia(h, nullptr, 1).Data, nullptr);
    EXPECT_FALSE(relay.LoadMediaOffloaded(h, item));
    EXPECT_FALSE(relay.LoadEncryptedMedia(h, out));
    EXPECT_EQ(relay.GetMediaAvailability(h), -2);
    EXPECT_FALSE(relay.ExportMedia(h, (tmp / "x").c_str(), &chosen));
    EXPECT_FALSE(relay.RetainMedia(h, 3, item));
    EXPECT_EQ(relay.GetMediaWorkload().TotalCount, 0);
    EXPECT_FALSE(relay.IsMediaCoreDelayed());
    relay.Retrieve(h, 1), relay.CancelPendingLoads(), relay.ResumeMediaCore();
    relay.Term();
    no_media->Release();
}

// The stranger cannot read A's message to B: its default handler hands the media record on
// without a key, so C keeps the record (and, once fetched, the blob) but no plain copy.
TEST(RelayCoreRoads, TheDefaultHandlerReportsTheMediaOfAnUnreadableMessage)
{
    RelayCores r;
    const std::string photo(3000, 'p');
    jxq::MrcMediaOffloadItem item;
    ASSERT_TRUE(r.Relay(0).SaveMedia(7, jxq::GdpData{uint32_t(photo.size()), (uint8_t*)photo.data()}, item,
                                     nullptr, 0));
    const std::vector<uint8_t> e = r.SealToB("see this", &item);
    ASSERT_NE(r.Relay(0).BroadcastEnvelope(Envelope(e), 0, true), 0u);
    r.net.Run(2000);
    jxq::MrcMediaOffloadItem at_c;
    ASSERT_TRUE(r.Relay(2).LoadMediaOffloaded(item.offload.gdp_hash, at_c));
    EXPECT_TRUE(at_c.data_hash.IsZero());
    EXPECT_EQ(std::memcmp(&at_c.offload, &item.offload, sizeof(item.offload)), 0);
    std::string blob;
    EXPECT_TRUE(r.Relay(2).LoadEncryptedMedia(item.offload.gdp_hash, blob));
    EXPECT_EQ(blob.size(), item.offload.size);
    EXPECT_EQ(r.Relay(2).LoadMedia(item.offload.gdp_hash, nullptr, 1).Data, nullptr);
}

TEST(RelayCorePooled, UnsealedMessagesBecomeAJsonArray)
{
    RelayCores r;
    const std::vector<uint8_t> e = r.SealToB("hello B");
    const uint64_t id = r.Relay(0).BroadcastEnvelope(Envelope(e), 0, true);
    r.net.Deliver(50);
    rt::String text;
    r.Relay(1).GetPooled(nullptr, 0, INT64_MAX, 0, 0, 16, text);
    const std::string json(text.Begin(), text.GetLength());
    EXPECT_EQ(json.rfind("[ {\"swarm\":\"2121212121212121212121212121212121212121\",\"id\":\"" +
                             std::to_string(id) + "\",",
                         0),
              0u)
        << json;
    EXPECT_NE(json.find("\"app\":1,\"action\":2,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"content\":\"hello B\",\"content_type\":13}]"), std::string::npos) << json;
    rt::String theirs = rt::String_Ref("[]");
    r.Relay(2).GetPooled(nullptr, 0, INT64_MAX, 0, 0, 16, theirs); // C reads nothing
    EXPECT_EQ(std::string(theirs.Begin(), theirs.GetLength()), "[ ]");
    rt::String filtered;
    r.Relay(1).GetPooled(nullptr, 0, INT64_MAX, 9, 0, 16, filtered); // another application
    EXPECT_EQ(std::string(filtered.Begin(), filtered.GetLength()), "[ ]");
}
} // namespace
