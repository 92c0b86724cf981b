#pragma once
// osn::DKVSTree: the sync tree of a replicated store, a 256-way radix tree over the 32-byte store
// keys that holds, per key, only the 32-bit checksum of its current record, and in every node the
// XOR of the checksums below it. Two stores compare their trees from the root down: equal node
// checksums mean equal keys and records below. The child of a node at depth d towards a key is
// its entry key[d]; a leaf holds 0 to 8 keys in their order of arrival, and the ninth splits it,
// down to depth 32 for keys sharing 31 bytes (one owner's). Keys are only added or changed.
//
// Threads: any number at once: UpdateLeaf takes the tree's lock exclusively, the readers shared.
// Callers holding the store's key-map lock take it before the tree's.
// On failure: the readers answer false for a path that runs through a missing child or past a
// leaf. Should the pools be exhausted (billions of nodes), UpdateLeaf leaves a new key out, or a
// full leaf unsplit.
#include "qmx_vyra/src/replica/dkvs/dkvs_key.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_node_pool.h"

#include <array>
#include <cstdint>
#include <shared_mutex>
#include <vector>

namespace osn
{
class DKVSTree
{
public:
    static constexpr uint32_t LEAF_CAPACITY = 8;
    static constexpr uint32_t MAX_DEPTH = 32;

    struct LEAF_KEY
    {
        DkvsKey key;
        uint32_t crc;
    };
    struct NODE;
    using CHILDREN = std::array<NODE*, 256>;
    struct NODE
    {
        CHILDREN* children; // null in a leaf
        std::vector<LEAF_KEY> keys;
        uint32_t crc; // XOR of the checksums of every key below
    };

    // One node as peers see it: its checksum and, for an internal node, which children it has
    // (bit j of byte j / 8, least significant first) and their checksums.
    struct NodeData
    {
        uint32_t crc;
        uint8_t bitmap[32];
        uint32_t child_crcs[256];
    };

    struct Stats
    {
        uint32_t nodes;
        uint32_t leaves; // nodes holding a key
        uint32_t keys;
        uint32_t leaf_sizes[LEAF_CAPACITY + 1]; // leaves by their key count
        uint32_t child_counts[257];             // nodes by their child count
        uint32_t depths[MAX_DEPTH + 1];         // nodes by depth
        uint32_t root_crc;
        uint64_t memory; // bytes of nodes and children arrays in use
    };

    DKVSTree();
    DKVSTree(const DKVSTree&) = delete;
    DKVSTree& operator=(const DKVSTree&) = delete;

    // Records the key with its record checksum, or changes the checksum it has.
    void UpdateLeaf(const DkvsKey& key, uint32_t crc);
    // The node the first depth bytes of the path lead to; a leaf's keys go to keys, in leaf order.
    // False, with data all zero and keys empty, when there is no such node.
    bool GetNodeData(const uint8_t* path, uint8_t depth, NodeData& data, std::vector<DkvsKey>& keys) const;
    bool GetNodeCrc(const uint8_t* path, uint8_t depth, uint32_t& crc) const;
    void GetStats(Stats& stats) const;
    // A debugging hook of the sync packets; writes nothing.
    void Dump(const char* file_name) const { (void)file_name; }

private:
    NODE* _root = nullptr;
    DkvsNodePool<NODE, 65536, 65536> _nodes;
    DkvsNodePool<CHILDREN, 65536, 512> _children;
    mutable std::shared_timed_mutex _lock;

    void _Reset();
    const NODE* _Find(const uint8_t* path, uint8_t depth) const;
    // Splits the leaf at depth while it holds more than LEAF_CAPACITY keys.
    void _Split(NODE* leaf, uint32_t depth);
};
} // namespace osn
