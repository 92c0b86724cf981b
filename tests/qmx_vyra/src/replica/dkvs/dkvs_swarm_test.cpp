// Replicated stores of a swarm on the fabric: versions announced as 'kn', trees compared as 'kt',
// keys asked for as 'kk', blobs fetched through gossip data; whatever the links do, every store
// ends with the same records and every value readable.
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_swarm.h"

#include <gtest/gtest.h>

namespace
{
using dkvs_test::OwnerKeyPair;
using dkvs_test::OwnerOf;
using dkvs_test::Secret;

// Saves small sets of owned values through chosen stores of a simulated swarm, then runs the swarm
// until its root checksums agree and each value loads back byte for byte from each store. Save
// writes through one store, and Readable and AllReadableEverywhere form the closing condition
// handed to RunUntil. In that condition root agreement stands first, so no value is loaded until
// the trees match. The tests differ in what disturbs the exchange: lossy links, a late store,
// swarm size, or a partition combined with a restart.
struct Value
{
    uint8_t owner;
    int slot;
    std::string bytes;
};

// A successful load is not enough: the bytes must also equal what was saved, so an older or
// damaged value counts as unreadable.
bool Readable(dkvs_test::StoreNode& node, const Value& v)
{
    std::string out;
    const jxq::MrcKeyPair key = OwnerKeyPair(v.owner);
    return node->LoadPublic(v.slot, OwnerOf(key), Secret(v.owner), out, nullptr, nullptr, true, false,
                            true) &&
           out == v.bytes;
}

bool AllReadableEverywhere(dkvs_test::StoreSwarm& w, const std::vector<Value>& values)
{
    // The first unreadable value ends the check, so one poll may load from only some of the
    // stores.
    for(uint32_t i = 0; i < w.Size(); i++)
        for(const Value& v : values)
            if(!Readable(w[i], v))
                return false;
    return true;
}

// The timestamp comes from the saving store's own network clock; offset shifts it, in the clock's
// units.
void Save(dkvs_test::StoreSwarm& w, uint32_t at, const Value& v, int64_t offset = 0)
{
    const jxq::MrcKeyPair key = OwnerKeyPair(v.owner);
    w[at]->SavePublic(v.slot, key, w.Core(at).GetNetworkTime() + offset, v.bytes.data(),
                      uint32_t(v.bytes.size()), Secret(v.owner), 1);
}

TEST(DkvsSwarmTest, FiveStoresGetEveryVersionUnderLossDuplicationAndReordering)
{
    dkvs_test::StoreSwarm w(4601, 5);
    ASSERT_TRUE(w.all_started);
    for(auto& a : w.s.f.nodes)
        for(auto& b : w.s.f.nodes)
            if(a.host != b.host)
            {
                fabric::LinkSettings& l = w.Net().Link(*a.host, *b.host);
                l.loss = 0.05, l.duplicate = 0.05, l.reorder = 0.1, l.jitter_ms = 20;
            }
    // Three sizes, from 13 to 300000 bytes, go in at stores 0, 1 and 2. Stores 3 and 4 save
    // nothing and must get all three from the others.
    const std::vector<Value> values = {
        {1, 1, "first profile"}, {2, 2, std::string(3000, 'a')}, {3, 1, std::string(300000, 'b')}};
    for(uint32_t i = 0; i < values.size(); i++)
        Save(w, i, values[i]);
    EXPECT_TRUE(w.RunUntil([&] { return w.AgreeOnRoot() && AllReadableEverywhere(w, values); }, 180000));
}

// Values of twelve owners: more than a leaf holds, so the root is an internal node.
std::vector<Value> Dozen(const std::string& tag)
{
    std::vector<Value> values;
    // Owners 10 to 21 each appear once, so no two values share a key even though the slots cycle
    // through 1, 2 and 3. The last, i = 11, is owner 21 with slot 3.
    for(uint8_t i = 0; i < 12; i++)
        values.push_back({uint8_t(10 + i), 1 + i % 3, tag + std::to_string(i)});
    return values;
}

TEST(DkvsSwarmTest, AnEmptyStoreCatchesUpThroughTheTree)
{
    dkvs_test::StoreSwarm w(4602, 5, 4);
    ASSERT_TRUE(w.all_started);
    const std::vector<Value> values = Dozen("known before the fifth store ran ");
    // The remainder by 4 keeps the saves on stores 0 to 3, three values each.
    for(uint32_t i = 0; i < values.size(); i++)
        Save(w, i % 4, values[i]);
    // Only the store object goes; its core and id stay in the swarm, and the new store is built on
    // them below.
    w.nodes.pop_back();
    ASSERT_TRUE(w.RunUntil([&] { return w.AgreeOnRoot() && AllReadableEverywhere(w, values); }, 120000));
    w.nodes.push_back(std::make_unique<dkvs_test::StoreNode>(w.Core(4)));
    ASSERT_TRUE(w[4].Start(w.ids[4]));
    // Roots first, before any load could ask for a key by itself.
    EXPECT_TRUE(w.RunUntil([&] { return w.AgreeOnRoot(); }, 120000));
    // Twelve keys do not fit in one leaf of eight, so a root node alone brings no records, and the
    // count has to pass 1.
    EXPECT_GT(w[4]->GetSyncCounters().tree_received.load(), 1u);
    EXPECT_TRUE(w.RunUntil([&] { return AllReadableEverywhere(w, values); }, 120000));
}

TEST(DkvsSwarmTest, TwentyStoresAgree)
{
    dkvs_test::StoreSwarm w(4604, 20);
    ASSERT_TRUE(w.all_started);
    const std::vector<Value> values = Dozen("one of twenty ");
    // Stores 12 to 19 save nothing and depend wholly on the others.
    for(uint32_t i = 0; i < values.size(); i++)
        Save(w, i, values[i]);
    EXPECT_TRUE(w.RunUntil([&] { return w.AgreeOnRoot() && AllReadableEverywhere(w, values); }, 180000));
}

TEST(DkvsSwarmLarge, FiftyStoresAgree)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP()
        << "fifty cores are too slow under the race detector; the twenty-store run covers the same paths";
#endif
    dkvs_test::StoreSwarm w(4605, 50);
    ASSERT_TRUE(w.all_started);
    w.Net().tracing = false; // fifty cores' trace would cost more than their run
    const std::vector<Value> values = Dozen("one of fifty ");
    // Steps of four spread the writers over the swarm; the last is store 44, still inside the
    // fifty.
    for(uint32_t i = 0; i < values.size(); i++)
        Save(w, i * 4, values[i]);
    EXPECT_TRUE(w.RunUntil([&] { return w.AgreeOnRoot() && AllReadableEverywhere(w, values); }, 240000));
}

TEST(DkvsSwarmTest, APartitionThatHealsAndAStoreRestartedMidSyncLoseNothing)
{
    dkvs_test::StoreSwarm w(4603, 5);
    ASSERT_TRUE(w.all_started);
    std::vector<Value> values = Dozen("before ");
    // Store 4 alone is cut off; the links among the other four stay up.
    for(auto& a : w.s.f.nodes)
        if(a.host != w.s.f.nodes[4].host)
            w.Net().Partition(*a.host, *w.s.f.nodes[4].host);
    // Values 4 and 9 land on the cut-off store, so after healing records must travel both ways.
    for(uint32_t i = 0; i < values.size(); i++)
        Save(w, i % 5, values[i]);
    // Owner 30 is outside the dozen's range of 10 to 21, so this record competes with none of
    // theirs.
    const Value cut_off{30, 4, "saved behind the partition"};
    Save(w, 4, cut_off, 1);
    w.Step(3000);
    ASSERT_TRUE(w[2].Restart()) << "a restart in the middle of it";
    for(auto& a : w.s.f.nodes)
        if(a.host != w.s.f.nodes[4].host)
            w.Net().Heal(*a.host, *w.s.f.nodes[4].host);
    // Added before the final wait, so the condition also demands the value that only store 4 had
    // during the partition.
    values.push_back(cut_off);
    EXPECT_TRUE(w.RunUntil([&] { return w.AgreeOnRoot() && AllReadableEverywhere(w, values); }, 240000));
}
} // namespace
