// The gossip layer between five cores of one swarm on the fabric, started with the DHT, masked
// sending and gossip data, every link losing 5 % of its datagrams: items held by some are found by
// probing and pulled by another, verified, and delivered once.
#include "qmx_net/src/gdp/gossip_data_propagation.h"

#include "tests/qmx_net/src/dht/dht_swarm_fabric.h"
#include "tests/qmx_net/src/gdp/gdp_store_slot.h"

#include <gtest/gtest.h>

#include <array>

namespace
{
constexpr uint32_t N = 5;

struct GdpSwarm
{
    dht_test::SwarmFabric s;
    std::array<gdp_test::StoreSlot, N> slots;
    std::vector<uint32_t> ids;

    explicit GdpSwarm(uint64_t seed) : s(seed, "GdpSwarm", N, jxq::NETSVC_GDP)
    {
        for(uint32_t i = 0; i < N; i++)
        {
            jxq::GossipDataPropagation& g = Gdp(i);
            g.SetOnDataCallback(0, &slots[i]);
            g.Permissions(0).PeerLimit = 8 << 20;
            ids.push_back(g.Join(s.swarm, 8, "gdp"));
        }
        s.RunUntil([&] { return s.AllJoinsMature(ids); }, 120);
        for(const auto& a : s.f.nodes)
            for(const auto& b : s.f.nodes)
                if(a.host != b.host)
                    s.f.net.Link(*a.host, *b.host).loss = 0.05;
    }
    ~GdpSwarm()
    {
        for(uint32_t i = 0; i < N; i++)
            Gdp(i).SetOnDataCallback(0, nullptr);
    }
    jxq::GossipDataPropagation& Gdp(uint32_t i) { return *s.f.nodes[i].core->GetGossipData(); }
    template <typename DONE> bool RunUntil(DONE&& done, uint32_t max_ms)
    {
        for(uint32_t t = 0; t < max_ms && !done(); t += 100)
            s.f.net.Run(100);
        return done();
    }
};

TEST(GdpSwarmTest, ItemsHeldBySomeArePulledVerifiedAndDeliveredOnce)
{
    GdpSwarm w(38);
    ASSERT_NE(w.s.f.nodes[0].core->GetGossipData(), nullptr);
    const std::string big = gdp_test::Item(3 << 20, 11);
    const jxq::HashValue h = gdp_test::HashOf(big);
    w.slots[1].Put(big);
    w.slots[2].Put(big);
    w.Gdp(4).Request(w.ids[4], &h, 1, {0}, {0, 0, 100, jxq::GDP_PERSISTENT});
    ASSERT_TRUE(w.RunUntil([&] { return w.slots[4].assembled.load() > 0; }, 60000));
    EXPECT_EQ(w.slots[4].Get(h), big);
    w.s.f.net.Run(5000);
    EXPECT_EQ(w.slots[4].assembled.load(), 1u) << "delivered once";
    EXPECT_GT(w.Gdp(1).Counters().sent_bytes.load(), 256u << 10) << "pulled from both holders";
    EXPECT_GT(w.Gdp(2).Counters().sent_bytes.load(), 256u << 10);
    EXPECT_EQ(w.Gdp(4).GetWorkload().Finished.Count, 1u);
    EXPECT_FALSE(w.Gdp(4).DownloadTaskExist(h, {0}));

    // A small item comes whole in one datagram.
    const std::string small = gdp_test::Item(1000, 12);
    const jxq::HashValue hs = gdp_test::HashOf(small);
    w.slots[3].Put(small);
    w.Gdp(0).Request(w.ids[0], &hs, 1, {0}, {0, 0, 100, jxq::GDP_PERSISTENT});
    ASSERT_TRUE(w.RunUntil([&] { return w.slots[0].unfragmented.load() > 0; }, 20000));
    EXPECT_EQ(w.slots[0].Get(hs), small);

    // A holder that serves a wrong piece: the item fails its hash, counts as rejected and, asked
    // for with flag 8, is asked for again; once the holder has the right bytes it arrives.
    const std::string item = gdp_test::Item(40000, 13);
    std::string spoilt = item;
    spoilt[20000] ^= 1;
    const jxq::HashValue hi = gdp_test::HashOf(item);
    w.slots[3].Put(hi, spoilt);
    w.Gdp(0).Request(w.ids[0], &hi, 1, {0}, {0, 0, 100, jxq::GDP_PERSISTENT});
    ASSERT_TRUE(w.RunUntil([&] { return w.Gdp(0).Counters().tasks_rejected.load() > 0; }, 30000));
    EXPECT_EQ(w.slots[0].assembled.load(), 0u);
    EXPECT_TRUE(w.Gdp(0).DownloadTaskExist(hi, {0}));
    w.Gdp(3).RemoveHotData(hi);
    w.slots[3].Put(hi, item);
    ASSERT_TRUE(w.RunUntil([&] { return w.slots[0].assembled.load() > 0; }, 30000));
    EXPECT_EQ(w.slots[0].Get(hi), item);
}
} // namespace
