// Extended relay swarms: keys that rotate and still match two epochs apart, traffic between two LAN
// peers under 'Y', the idle swarms detached past 16, the replay of a new swarm's store with
// source 2, and the keys of a removed swarm that find nothing.
#include "qmx_net/src/mrc/mrc_ext_swarms.h"

#include "Nubo/core/os/crc.h"
#include "qmx_net/src/local_swarm.h"
#include "qmx_net/src/mrc/mrc_swarm_packet.h"
#include "qmx_net/src/storage/in_memory_storage_factory.h"
#include "qmx_net/src/storage/unified_storage_factory.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/src/mrc/relay_messages.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

namespace
{
using jxq::MrcExtMessageRelaySwarms;
using jxq::MrcRecvContext;
using mrc_test::MakeMessage;
using mrc_test::RelayMessage;

constexpr uint16_t PORT = 5000;
constexpr int64_t EPOCH = MrcExtMessageRelaySwarms::EPOCH_MS;

// An address of one repeated byte, so that different numbers give different swarms.
jxq::DhtAddress Swarm(uint8_t n)
{
    jxq::DhtAddress a;
    std::memset(a.Bytes, n, jxq::DhtAddress::LEN);
    return a;
}

// The five keys belong to five epochs in a row with the current one in the middle. If the current
// epoch is 100, they cover 98 to 102; two epochs later they cover 100 to 104. The current key of
// either side is then still among the five of the other, which is what lets peers with differing
// clocks find the same swarm.
TEST(MrcExtSwarmKeys, EachKeyIsTheCrcOfTheAddressAndItsEpochAndTheyShiftWithTime)
{
    const jxq::DhtAddress s = Swarm(0x33);
    const int64_t t = 1'700'000'123'456;
    uint64_t now[5], later[5];
    MrcExtMessageRelaySwarms::ComputeKeys(s, t, now);
    MrcExtMessageRelaySwarms::ComputeKeys(s, t + 2 * EPOCH, later);
    for(int i = 0; i < 3; i++)
        EXPECT_EQ(later[i], now[i + 2]) << i; // two epochs apart, three keys in common
    // The checksum runs over 28 bytes: the 20 of the address, then the epoch number as 8 bytes in
    // the machine's own order.
    uint8_t bytes[28];
    std::memcpy(bytes, s.Bytes, 20);
    const int64_t middle = t / EPOCH;
    std::memcpy(bytes + 20, &middle, 8);
    EXPECT_EQ(now[2], os::crc64(bytes, 28, 0));
    uint64_t other[5];
    MrcExtMessageRelaySwarms::ComputeKeys(Swarm(0x34), t, other);
    EXPECT_NE(other[2], now[2]);
}

// An extended-swarm set on a LAN core, routed and ticked as the relay core will.
class ExtNode
{
public:
    jxq::NetworkServiceCore& core;
    MrcExtMessageRelaySwarms ext;

    // The factory is set before a swarm can be made, because a swarm gets its store, and replays
    // it, when Get creates it. The callbacks come last, when the swarm set is ready for packets
    // and ticks.
    ExtNode(jxq::NetworkServiceCore& c, jxq::itfc::StorageFactory* factory)
        : core(c), ext(c,
                       [this](const jxq::MrcMessage*, MrcRecvContext& context)
                       {
                           // The receiver and Count share the list, so both take the lock.
                           std::lock_guard<std::mutex> hold(_lock);
                           delivered.push_back({context.MessageId, context.Source});
                           return true;
                       })
    {
        ext.SetStorageFactory(factory);
        core.SetPacketOnRecvCallBack('Y', this, &ExtNode::OnPacket);
        core.SetOnTickCallback(this, &ExtNode::OnTick);
    }
    // Both callbacks point at this object and must be gone before its members are destroyed.
    ~ExtNode()
    {
        core.SetPacketOnRecvCallBack('Y', nullptr, {});
        core.UnsetOnTickCallback(this);
    }
    // A datagram is 'Y', an 8-byte key, then the swarm's own packet. The length is checked before
    // the key is read, and the key is copied out because it starts at the unaligned offset 1. A
    // key that finds no swarm drops the packet; otherwise the swarm gets the whole datagram,
    // header included.
    void OnPacket(const void* data, uint32_t length, const jxq::PacketRecvContext& context)
    {
        if(length < jxq::MrcSwarmPacket::LAYERED_HEADER)
            return;
        uint64_t key;
        std::memcpy(&key, static_cast<const uint8_t*>(data) + 1, 8);
        if(auto swarm = ext.Get(key))
            swarm->OnRecv(data, length, context, false);
    }
    // Key refresh and the removal of idle swarms hang on these ticks, so the tests reach them by
    // running the network's clock.
    void OnTick(uint32_t tick, int64_t) { ext.OnTick(tick); }
    size_t Count(uint64_t id, MrcRecvContext::SourceType source)
    {
        std::lock_guard<std::mutex> hold(_lock);
        return size_t(std::count_if(delivered.begin(), delivered.end(),
                                    [&](const auto& d) { return d.first == id && d.second == source; }));
    }
    // Holds what the receiver was given in order of arrival, a node's own broadcasts and replayed
    // messages included, so a test has to look at the source as well as the id.
    std::vector<std::pair<uint64_t, MrcRecvContext::SourceType>> delivered;

private:
    std::mutex _lock;
};

class ExtSwarms : public testing::Test
{
protected:
    // Declared first because the hosts and cores below are references obtained from it.
    fabric::Fabric net{43};
    fabric::Host& ha = net.AddHost({"10.0.0.1/24"});
    fabric::Host& hb = net.AddHost({"10.0.0.2/24"});
    jxq::NetworkServiceCore& ca = net.AddCore(ha);
    jxq::NetworkServiceCore& cb = net.AddCore(hb);
    jxq::itfc::StorageFactory* factory = jxq::AllocateMemoryStorageFactory();
    std::unique_ptr<ExtNode> a, b;

    void SetUp() override
    {
        ASSERT_TRUE(ca.Start("a", PORT, {}, jxq::NETSVC_LSM));
        ASSERT_TRUE(cb.Start("b", PORT, {}, jxq::NETSVC_LSM));
        // Three seconds for the two cores to find each other on the LAN; without a peer the
        // broadcasts below would reach nobody.
        net.Run(3000);
        ASSERT_EQ(ca._GetLocalSwarm()->GetPeerCount(), 1u);
        a = std::make_unique<ExtNode>(ca, factory);
        b = std::make_unique<ExtNode>(cb, factory);
    }
    // The nodes go first, since their swarms hold stores made by the factory.
    void TearDown() override
    {
        a.reset(), b.reset();
        factory->Release();
    }
    // Joins the swarm on the sending side if needed and broadcasts a community envelope with one
    // plain record of 3 * 16 + 8 = 56 bytes. The serial overwrites the last 8 of them, so that
    // messages sent at the same moment still differ. The result is the message id, or 0 if the
    // swarm refused it.
    uint64_t Send(ExtNode& from, const jxq::DhtAddress& swarm, uint64_t serial)
    {
        const int64_t now = from.core.GetNetworkTime();
        std::vector<uint8_t> e = mrc_test::EnvelopeBytes(3, 0x1, 0, {{0, false, 3, 8}});
        reinterpret_cast<jxq::MrcEnvelope*>(e.data())->Time = jxq::NetTimestamp::FromMs(now);
        std::memcpy(e.data() + e.size() - 8, &serial, 8);
        return from.ext.Get(swarm, true)
            ->BroadcastEnvelope(reinterpret_cast<const jxq::MrcEnvelope*>(e.data()), uint32_t(e.size()), 0,
                                true);
    }
};

TEST_F(ExtSwarms, PeersOfOneSwarmSpeakUnderItsKeyAndKeysRotate)
{
    const jxq::DhtAddress s = Swarm(0x41);
    EXPECT_FALSE(a->ext.Active(s));
    EXPECT_EQ(a->ext.Get(s, false), nullptr);
    EXPECT_FALSE(a->ext.Active(s)); // asking creates nothing
    // B has to hold the swarm before A sends, or the key in the datagram would find nothing there.
    b->ext.Get(s, true);
    const uint64_t first = Send(*a, s, 1);
    ASSERT_NE(first, 0u);
    net.Deliver(20);
    EXPECT_EQ(b->Count(first, MrcRecvContext::SOURCE_PEER), 1u);
    EXPECT_EQ(a->Count(first, MrcRecvContext::SOURCE_OWN_BROADCAST), 1u);

    // A refresh at the next minute's ticks after more than ten minutes: new keys, the old middle
    // one still among them.
    const uint64_t before = a->ext.Get(s, false)->GetKeys()[2];
    net.Run(uint32_t(EPOCH + 180000)); // refreshed at the first minute, then eleven minutes on
    const uint64_t* keys = a->ext.Get(s, false)->GetKeys();
    EXPECT_NE(keys[2], before);
    EXPECT_TRUE(std::find(keys, keys + 5, before) != keys + 5);
    // The lookup by key follows the refresh: the former middle key, now in a lower place, still
    // leads to the same swarm.
    EXPECT_EQ(a->ext.Get(before), a->ext.Get(s, false));
    const uint64_t second = Send(*a, s, 2);
    net.Deliver(20);
    EXPECT_EQ(b->Count(second, MrcRecvContext::SOURCE_PEER), 1u);
}

// The limit is sixteen swarms and the check comes once a minute. Seventeen are held at first, so
// one has to go; the second minute starts with sixteen and must remove none.
TEST_F(ExtSwarms, TheOldestOfSeventeenIdleSwarmsGoesAtAMinuteAndNoneOfSixteen)
{
    std::vector<jxq::DhtAddress> swarms;
    for(uint8_t i = 0; i < 17; i++)
        b->ext.Get(swarms.emplace_back(Swarm(0x50 + i)), true);
    // A message from A into each swarm but the first, so that the first heard least lately.
    for(uint8_t i = 1; i < 17; i++)
    {
        a->ext.Get(swarms[i], true);
        Send(*a, swarms[i], i);
        net.Deliver(20);
    }
    ASSERT_GT(b->ext.Get(swarms[1], false)->GetLastMessageTime(), 0);
    std::vector<jxq::DhtAddress> held;
    b->ext.Dump(held);
    EXPECT_EQ(held.size(), 17u);
    // Copied now, as the swarm will be gone later. One minute cannot rotate this key out of the
    // five, so a failed lookup afterwards is due to the removal.
    const uint64_t key = b->ext.Get(swarms[0], false)->GetKeys()[2];
    net.Run(60000);
    EXPECT_FALSE(b->ext.Active(swarms[0]));
    for(uint8_t i = 1; i < 17; i++)
        EXPECT_TRUE(b->ext.Active(swarms[i])) << int(i);
    EXPECT_EQ(b->ext.Get(key), nullptr); // its keys find nothing
    net.Run(60000);
    held.clear();
    b->ext.Dump(held);
    EXPECT_EQ(held.size(), 16u); // sixteen stay
}

// Removal has to clear the lookup by key along with the one by address. A joins the same address
// and so sends under a key that B knew a moment ago, but B's OnPacket no longer finds a swarm for
// it.
TEST_F(ExtSwarms, ARemovedSwarmsKeysDropItsPackets)
{
    const jxq::DhtAddress s = Swarm(0x61);
    b->ext.Get(s, true);
    const uint64_t* keys = b->ext.Get(s, false)->GetKeys();
    // The pointer leads into the swarm that is about to be removed, so the keys are copied first.
    std::vector<uint64_t> old(keys, keys + 5);
    ASSERT_TRUE(b->ext.Remove(s));
    EXPECT_FALSE(b->ext.Remove(s));
    for(uint64_t key : old)
        EXPECT_EQ(b->ext.Get(key), nullptr);
    const uint64_t id = Send(*a, s, 1);
    net.Deliver(20);
    EXPECT_EQ(b->Count(id, MrcRecvContext::SOURCE_PEER), 0u);
}

TEST_F(ExtSwarms, ASwarmWithoutStoresIsHeldAndKeyedButStoresNothing)
{
    jxq::itfc::StorageFactory* none =
        jxq::AllocateUnifiedStorageFactory("", jxq::ROCKS_MERGE_ALL, "", "", jxq::ROCKS_MERGE_ALL);
    // Replaces the fixture's factory for swarms made from here on.
    b->ext.SetStorageFactory(none);
    const jxq::DhtAddress s = Swarm(0x62);
    auto swarm = b->ext.Get(s, true);
    EXPECT_TRUE(b->ext.Active(s));
    EXPECT_EQ(b->ext.Get(swarm->GetKeys()[2]), swarm);
    const uint64_t id = Send(*a, s, 1);
    net.Deliver(20);
    EXPECT_EQ(b->Count(id, MrcRecvContext::SOURCE_PEER), 0u);
    EXPECT_FALSE(swarm->GetStore().IsInitialized());
    // Both holders of the swarm let go, the set and then the local handle, before the factory is
    // released.
    b->ext.Clear();
    swarm.reset();
    none->Release();
}

// Two nodes use one store folder in turn. The inner scope destroys the first node and its swarm,
// so the second opens the store only after the first has let it go.
TEST(ExtSwarmReplay, ANewSwarmDeliversItsStoredMessagesWithSourceTwo)
{
    testing_support::TempFolder tmp;
    fabric::Fabric net{44};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    ASSERT_TRUE(core.Start("a", PORT, {}, jxq::NETSVC_SMB));
    jxq::itfc::StorageFactory* factory =
        jxq::AllocateUnifiedStorageFactory(tmp / "relay", jxq::ROCKS_MERGE_ALL, "", "", jxq::ROCKS_MERGE_ALL);
    const jxq::DhtAddress s = Swarm(0x71);
    std::vector<uint64_t> stored;
    {
        ExtNode first(core, factory);
        auto swarm = first.ext.Get(s, true);
        for(uint64_t i = 0; i < 3; i++)
        {
            RelayMessage m = MakeMessage({core.GetNetworkTime() - 1000, {}, 2, i});
            // Put straight into the store, past the receiver, which is why nothing counts as
            // delivered yet. The serial i keeps the three messages distinct.
            swarm->GetStore().Put(m.Id(), m.Get(), jxq::MrcMessageRelayStore::SOURCE_PEER);
            stored.push_back(m.Id());
        }
        EXPECT_TRUE(first.delivered.empty());
    }
    {
        ExtNode again(core, factory);
        again.ext.Get(s, true);
        // Checked with no network run in between: the replay is finished by the time Get returns.
        ASSERT_EQ(again.delivered.size(), 3u);
        for(uint64_t id : stored)
            EXPECT_EQ(again.Count(id, MrcRecvContext::SOURCE_NEW_SWARM), 1u);
    }
    core.Stop();
    factory->Release();
}
} // namespace
