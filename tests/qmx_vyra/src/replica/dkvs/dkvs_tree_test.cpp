// The sync tree: a new tree, unchanged checksums changing nothing, one tree from any order of
// updates, the split at the ninth key (down to depth 32 for one owner's keys), a change reaching
// exactly its path, and readers of paths that lead nowhere.
#include "qmx_vyra/src/replica/dkvs/dkvs_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <latch>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using osn::DkvsKey;
using osn::DKVSTree;

// Feeds keys and checksums into sync trees with UpdateLeaf and reads them back through
// GetNodeData, GetNodeCrc and GetStats. Walk descends from the root, checks the XOR rule at each
// node and fills a map from path to Snapshot, so that two trees, or one tree before and after a
// change, can be compared whole. The crcs map is the test's own record of each key's latest
// checksum, and it must match the tree's updates before Image is called. Random keys come from
// generators with fixed seeds, so a failure repeats with the same keys. The last test reads while
// another thread writes.
DkvsKey RandomKey(std::mt19937& rng)
{
    DkvsKey k;
    for(uint8_t& b : k.Bytes)
        b = uint8_t(rng());
    return k;
}

// Child checksums are left out, because Walk visits each child and stores its checksum under the
// child's own path.
struct Snapshot
{
    uint32_t crc;
    std::string bitmap;
    std::set<std::string> keys; // a leaf's keys, as sets: leaves keep their order of arrival
    bool operator==(const Snapshot&) const = default;
};
using TreeImage = std::map<std::string, Snapshot>; // by path

// Every node, read through GetNodeData from the root down, each checked for its checksum: the XOR
// of its children's, or of its keys' as the test recorded them.
void Walk(const DKVSTree& tree, const std::map<DkvsKey, uint32_t>& crcs, std::string path, TreeImage& image)
{
    DKVSTree::NodeData data;
    std::vector<DkvsKey> keys;
    // A failed ASSERT returns from this call only: the caller goes on with the next child, and
    // this path stays missing from the image.
    ASSERT_TRUE(
        tree.GetNodeData(reinterpret_cast<const uint8_t*>(path.data()), uint8_t(path.size()), data, keys));
    Snapshot s{data.crc, std::string(reinterpret_cast<char*>(data.bitmap), 32), {}};
    uint32_t x = 0;
    // Eight keys is the most a leaf holds; the ninth splits it.
    ASSERT_LE(keys.size(), 8u);
    for(const DkvsKey& k : keys)
    {
        EXPECT_EQ(0, std::memcmp(k.Bytes, path.data(), path.size())) << "a key below its path";
        s.keys.insert(std::string(reinterpret_cast<const char*>(k.Bytes), 32));
        // A key the test never recorded makes at() throw, which fails the test too.
        x ^= crcs.at(k);
    }
    // Bit j % 8 of byte j / 8 marks child j: child 200 is bit 0 of byte 25. An unmarked child must
    // have a zero checksum, which lets a reader XOR the whole array without looking at the bitmap.
    for(uint32_t j = 0; j < 256; j++)
        if(data.bitmap[j / 8] & (1 << (j % 8)))
            x ^= data.child_crcs[j];
        else
            EXPECT_EQ(data.child_crcs[j], 0u);
    EXPECT_EQ(x, data.crc) << "node at depth " << path.size();
    // The checksum can be read in two ways, and both must give the same answer for the same path.
    uint32_t crc;
    EXPECT_TRUE(tree.GetNodeCrc(reinterpret_cast<const uint8_t*>(path.data()), uint8_t(path.size()), crc));
    EXPECT_EQ(crc, data.crc);
    image[path] = s;
    // Each level adds one key byte to the path. The descent ends at nodes whose bitmap is empty.
    for(uint32_t j = 0; j < 256; j++)
        if(data.bitmap[j / 8] & (1 << (j % 8)))
            Walk(tree, crcs, path + char(j), image);
}

// Walk uses ASSERT macros, which need a void function, so it fills its image by reference and this
// wrapper returns it.
TreeImage Image(const DKVSTree& tree, const std::map<DkvsKey, uint32_t>& crcs)
{
    TreeImage image;
    Walk(tree, crcs, "", image);
    return image;
}

TEST(DkvsTree, ANewTreeIsOneEmptyLeaf)
{
    DKVSTree tree;
    DKVSTree::NodeData data;
    // Three stale keys go in, so the empty result below proves that GetNodeData clears the vector.
    std::vector<DkvsKey> keys(3);
    // A length of 0 names the root, and the path pointer may then be null.
    ASSERT_TRUE(tree.GetNodeData(nullptr, 0, data, keys));
    EXPECT_EQ(data.crc, 0u);
    EXPECT_TRUE(keys.empty());
    for(uint8_t b : data.bitmap)
        EXPECT_EQ(b, 0);
    DKVSTree::Stats stats;
    tree.GetStats(stats);
    EXPECT_EQ(stats.nodes, 1u);
    // The empty root counts as a node without children but not as a leaf.
    EXPECT_EQ(stats.leaves, 0u);
    EXPECT_EQ(stats.keys, 0u);
    EXPECT_EQ(stats.depths[0], 1u);
    EXPECT_EQ(stats.child_counts[0], 1u);
    EXPECT_EQ(stats.root_crc, 0u);
    EXPECT_EQ(stats.memory, sizeof(DKVSTree::NODE));
}

TEST(DkvsTree, OneTreeWhateverTheOrderAndUnchangedChecksumsChangeNothing)
{
    std::mt19937 rng(7);
    std::map<DkvsKey, uint32_t> crcs;
    std::vector<std::pair<DkvsKey, uint32_t>> updates;
    for(int i = 0; i < 3000; i++)
    {
        DkvsKey k = RandomKey(rng);
        if(i % 3 == 0) // a third share their first byte, for deeper leaves
            k.Bytes[0] = 0x42;
        const uint32_t crc = rng();
        // Flipping one bit guarantees that the earlier checksum differs from the final one, so the
        // second update is a real replacement.
        updates.push_back({k, crc ^ 1}); // an earlier checksum, replaced below
        updates.push_back({k, crc});
        crcs[k] = crc;
    }
    DKVSTree in_order, shuffled;
    for(const auto& [k, crc] : updates)
        in_order.UpdateLeaf(k, crc);
    // The same final checksums arrive in another order (each key's last update stays its last).
    std::vector<std::pair<DkvsKey, uint32_t>> finals(crcs.begin(), crcs.end());
    std::shuffle(finals.begin(), finals.end(), rng);
    // Here each key's earlier checksum arrives before any final one, whereas in_order got the two
    // back to back.
    for(const auto& [k, crc] : finals)
        shuffled.UpdateLeaf(k, crc ^ 1);
    for(const auto& [k, crc] : finals)
        shuffled.UpdateLeaf(k, crc);
    const TreeImage image = Image(in_order, crcs);
    EXPECT_EQ(image, Image(shuffled, crcs));

    // Repeating an update must leave the tree alone. A tree that simply XORed the checksum in
    // again would cancel it, since crc ^ crc is 0.
    for(const auto& [k, crc] : finals)
        in_order.UpdateLeaf(k, crc);
    EXPECT_EQ(Image(in_order, crcs), image);
    DKVSTree::Stats stats;
    in_order.GetStats(stats);
    EXPECT_EQ(stats.keys, crcs.size());
    // The image holds the nodes reachable from the root, so equal counts mean the statistics count
    // no node outside it.
    EXPECT_EQ(stats.nodes, image.size());
}

TEST(DkvsTree, TheNinthKeySplitsALeaf)
{
    DKVSTree tree;
    std::map<DkvsKey, uint32_t> crcs;
    for(uint32_t i = 0; i < 9; i++)
    {
        DkvsKey k{};
        // First bytes 0, 20, up to 160 all differ, so a single split gives each key its own leaf.
        k.Bytes[0] = uint8_t(i * 20);
        crcs[k] = 100 + i;
        tree.UpdateLeaf(k, 100 + i);
        DKVSTree::Stats stats;
        tree.GetStats(stats);
        // Up to eight keys stay in the root; the ninth makes it ten nodes, the root and nine
        // leaves.
        EXPECT_EQ(stats.nodes, i < 8 ? 1u : 10u) << i + 1 << " keys";
    }
    const TreeImage image = Image(tree, crcs);
    EXPECT_TRUE(image.at("").keys.empty());
    for(uint32_t i = 0; i < 9; i++)
        EXPECT_EQ(image.at(std::string(1, char(i * 20))).keys.size(), 1u);
}

TEST(DkvsTree, NineKeysOfOneOwnerGoDownToDepth32)
{
    DKVSTree tree;
    std::map<DkvsKey, uint32_t> crcs;
    DkvsKey k;
    std::memset(k.Bytes, 0x5A, 32);
    for(uint32_t slot = 1; slot <= 9; slot++)
    {
        // Only the last byte differs, so the split at the ninth key has to repeat through the 31
        // shared bytes before the keys part.
        k.Bytes[31] = uint8_t(slot);
        crcs[k] = slot * 0x01010101u;
        tree.UpdateLeaf(k, slot * 0x01010101u);
    }
    DKVSTree::Stats stats;
    tree.GetStats(stats);
    EXPECT_EQ(stats.nodes, 41u); // a chain of 31 single-child nodes, one of 9 children, 9 leaves
    EXPECT_EQ(stats.leaves, 9u);
    EXPECT_EQ(stats.leaf_sizes[1], 9u);
    EXPECT_EQ(stats.depths[32], 9u);
    // Depths 0 to 30 hold the single-child chain and depth 31 the node with nine children.
    for(uint32_t d = 0; d < 32; d++)
        EXPECT_EQ(stats.depths[d], 1u) << d;
    EXPECT_EQ(stats.child_counts[1], 31u);
    EXPECT_EQ(stats.child_counts[9], 1u);
    EXPECT_EQ(stats.child_counts[0], 9u);
    EXPECT_EQ(Image(tree, crcs).size(), 41u);
}

TEST(DkvsTree, AChangeReachesExactlyItsPath)
{
    std::mt19937 rng(11);
    DKVSTree tree;
    std::map<DkvsKey, uint32_t> crcs;
    for(int i = 0; i < 500; i++)
    {
        DkvsKey k = RandomKey(rng);
        // Four possible first bytes for 500 keys give about 125 keys each, far above a leaf's
        // eight.
        k.Bytes[0] &= 3; // crowded, so the key's path runs a few levels down
        crcs[k] = rng();
        tree.UpdateLeaf(k, crcs[k]);
    }
    const TreeImage before = Image(tree, crcs);
    const DkvsKey changed = crcs.begin()->first;
    const uint32_t a = crcs[changed], b = a ^ 0x00F0F00F;
    crcs[changed] = b;
    tree.UpdateLeaf(changed, b);
    const TreeImage after = Image(tree, crcs);
    ASSERT_EQ(before.size(), after.size());
    uint32_t on_path = 0;
    for(const auto& [path, node] : before)
    {
        // A node is on the path when its path is a prefix of the key. The root's empty path
        // compares equal to anything.
        const bool on = std::memcmp(path.data(), changed.Bytes, path.size()) == 0;
        on_path += on;
        // XOR removes the old checksum and adds the new one at each node on the path, so each
        // changes by the same a ^ b.
        EXPECT_EQ(after.at(path).crc, on ? node.crc ^ a ^ b : node.crc) << "depth " << path.size();
    }
    // At least the root, the first-byte node and one node below it.
    EXPECT_GE(on_path, 3u);
}

TEST(DkvsTree, PathsThatLeadNowhere)
{
    DKVSTree tree;
    // Nine first bytes, 0 to 8, make the root an internal node with nine leaves at depth 1.
    for(uint32_t i = 0; i < 9; i++)
    {
        DkvsKey k{};
        k.Bytes[0] = uint8_t(i);
        tree.UpdateLeaf(k, i + 1);
    }
    struct Case
    {
        const char* what;
        std::string path;
    };
    // Byte 200 (0xC8) has no child. The path 0, 0 goes one level below the leaf of key byte 0. The
    // explicit length in the last case fixes the path at two bytes.
    const Case cases[] = {
        {"a missing child", std::string(1, char(200))},
        {"past a leaf", std::string(2, char(0))},
        {"below a missing child", std::string("\xC8\x01", 2)},
    };
    for(const Case& c : cases)
    {
        DKVSTree::NodeData data;
        // Filled with junk so that the zeros checked below must come from the failed call itself.
        std::memset(&data, 0xEE, sizeof(data));
        std::vector<DkvsKey> keys(2);
        const auto* path = reinterpret_cast<const uint8_t*>(c.path.data());
        EXPECT_FALSE(tree.GetNodeData(path, uint8_t(c.path.size()), data, keys)) << c.what;
        EXPECT_EQ(data.crc, 0u) << c.what;
        EXPECT_EQ(data.bitmap[0], 0) << c.what;
        EXPECT_TRUE(keys.empty()) << c.what;
        // The two readers fail differently: GetNodeData clears its outputs, while GetNodeCrc
        // leaves the caller's value as it was.
        uint32_t crc = 7;
        EXPECT_FALSE(tree.GetNodeCrc(path, uint8_t(c.path.size()), crc)) << c.what;
        EXPECT_EQ(crc, 7u) << c.what;
    }
}

// Readers beside a writer see whole nodes: every node a reader gets is consistent.
TEST(DkvsTree, ReadersBesideAWriter)
{
    DKVSTree tree;
    // Two readers and the writer meet here, so reading and writing start together.
    std::latch start(3);
    std::atomic<bool> done{false};
    std::atomic<uint32_t> inconsistent{0};
    auto reader = [&]
    {
        start.arrive_and_wait();
        DKVSTree::NodeData data;
        std::vector<DkvsKey> keys;
        while(!done.load())
        {
            for(uint32_t j = 0; j < 4; j++)
            {
                const uint8_t path[1] = {uint8_t(j)};
                // Nodes holding keys are skipped: checking them would need the keys' current
                // checksums, which the writer is still adding.
                if(tree.GetNodeData(path, 1, data, keys) && keys.empty())
                {
                    uint32_t x = 0;
                    for(uint32_t c = 0; c < 256; c++)
                        x ^= data.child_crcs[c];
                    inconsistent += x != data.crc;
                }
            }
            DKVSTree::Stats stats;
            tree.GetStats(stats);
        }
    };
    std::thread a(reader), b(reader);
    start.arrive_and_wait();
    std::mt19937 rng(3);
    for(int i = 0; i < 4000; i++)
    {
        DkvsKey k = RandomKey(rng);
        k.Bytes[0] &= 3;
        tree.UpdateLeaf(k, rng());
    }
    // Set only after the last update; both joins come before the counter is read, so it is final.
    done = true;
    a.join();
    b.join();
    EXPECT_EQ(inconsistent.load(), 0u);
    DKVSTree::Stats stats;
    tree.GetStats(stats);
    EXPECT_EQ(stats.keys, 4000u);
}
} // namespace
