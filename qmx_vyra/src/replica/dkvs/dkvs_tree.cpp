/*
 * Keeps a checksum tree over the store's keys, branching on one key byte per level, so that two
 * nodes can find differences by comparing checksums. Each node's checksum is the XOR of the
 * checksums of all keys below it. UpdateLeaf changes one key and the path above it, and splits a
 * leaf that grows too large. Updates hold the lock exclusively, while the readers share it.
 */
#include "qmx_vyra/src/replica/dkvs/dkvs_tree.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace osn
{
DKVSTree::DKVSTree() { _Reset(); }

void DKVSTree::_Reset()
{
    _nodes.Reset();
    if(!_nodes.Alloc(&_root))
        _root = nullptr; // a fresh pool always has room: not reached
}

void DKVSTree::UpdateLeaf(const DkvsKey& key, uint32_t crc)
{
    std::unique_lock hold(_lock);
    NODE* path[MAX_DEPTH + 1];
    uint32_t depth = 0;
    NODE* node = path[0] = _root;
    while(node->children && depth < MAX_DEPTH)
    {
        NODE* child = (*node->children)[key.Bytes[depth]];
        if(!child)
            break;
        node = path[++depth] = child;
    }
    if(node->children) // an internal node without the key's child: the key's new leaf hangs there
    {
        NODE*& slot = (*node->children)[key.Bytes[depth]];
        // If the pool is exhausted the key is left out before any checksum on the path has
        // changed.
        if(!_nodes.Alloc(&slot))
            return;
        node = path[++depth] = slot;
    }

    uint32_t change = crc;
    auto held = std::find_if(node->keys.begin(), node->keys.end(),
                             [&](const LEAF_KEY& leaf_key) { return leaf_key.key == key; });
    if(held != node->keys.end())
    {
        if(held->crc == crc)
            return;
        // XOR with old ^ new removes the old checksum and adds the new one in a single step. Going
        // from 0x0F to 0x35 gives 0x3A; an ancestor at 0x5F becomes 0x65, which is 0x35 ^ 0x50,
        // with the other keys' 0x50 intact.
        change = held->crc ^ crc;
        held->crc = crc;
    }
    else
        node->keys.push_back({key, crc});
    for(uint32_t d = 0; d <= depth; d++)
        path[d]->crc ^= change;
    _Split(node, depth);
}

void DKVSTree::_Split(NODE* leaf, uint32_t depth)
{
    // Splitting moves keys down without changing their combined checksum, so the nodes above need
    // no update. At MAX_DEPTH a leaf may exceed its capacity.
    while(leaf->keys.size() > LEAF_CAPACITY && depth < MAX_DEPTH)
    {
        // Leaves a full leaf as it is rather than half split when the pools run out.
        uint8_t seen[32] = {};
        // Counts distinct next bytes, one child node for each: next bytes 03, 03 and 07 need two
        // nodes.
        uint32_t wanted = 0;
        for(const LEAF_KEY& k : leaf->keys)
        {
            const uint8_t at = k.key.Bytes[depth];
            wanted += !(seen[at / 8] & (1 << (at % 8)));
            seen[at / 8] |= uint8_t(1 << (at % 8));
        }
        // Both pools are checked before anything is allocated, which is also why the loop below
        // can use each child without a null test. A leaf left full is tried again at its next
        // change.
        if(!_children.HasRoom(1) || !_nodes.HasRoom(wanted) || !_children.Alloc(&leaf->children))
            return;
        NODE* made = nullptr;
        for(const LEAF_KEY& k : leaf->keys)
        {
            NODE*& child = (*leaf->children)[k.key.Bytes[depth]];
            if(!child && _nodes.Alloc(&child))
                made = child;
            child->keys.push_back(k);
            child->crc ^= k.crc;
        }
        // Swapping with an empty vector also releases the memory, which clear() would not. The
        // list must end up empty, because GetNodeData takes a node with keys for a leaf.
        std::vector<LEAF_KEY>().swap(leaf->keys);
        if(wanted != 1) // each new leaf holds at most 8
            return;
        leaf = made; // every key went one way: that child splits in turn
        depth++;
    }
}

// Returns null if the path leaves the tree, including below a leaf; depth 0 gives the root. The
// caller must hold the lock while it uses the node.
const DKVSTree::NODE* DKVSTree::_Find(const uint8_t* path, uint8_t depth) const
{
    const NODE* node = _root;
    for(uint32_t d = 0; d < depth; d++)
    {
        if(!node->children)
            return nullptr;
        node = (*node->children)[path[d]];
        if(!node)
            return nullptr;
    }
    return node;
}

bool DKVSTree::GetNodeData(const uint8_t* path, uint8_t depth, NodeData& data,
                           std::vector<DkvsKey>& keys) const
{
    std::memset(&data, 0, sizeof(data));
    keys.clear();
    std::shared_lock hold(_lock);
    const NODE* node = _Find(path, depth);
    if(!node)
        return false;
    data.crc = node->crc;
    if(!node->keys.empty())
    {
        for(const LEAF_KEY& k : node->keys)
            keys.push_back(k.key);
        return true;
    }
    if(node->children)
        for(uint32_t j = 0; j < 256; j++)
            if(const NODE* child = (*node->children)[j])
            {
                // Child 10 sets bit 2 of byte 1.
                data.bitmap[j / 8] |= uint8_t(1 << (j % 8));
                data.child_crcs[j] = child->crc;
            }
    return true;
}

bool DKVSTree::GetNodeCrc(const uint8_t* path, uint8_t depth, uint32_t& crc) const
{
    std::shared_lock hold(_lock);
    const NODE* node = _Find(path, depth);
    // On false crc keeps the caller's value.
    if(!node)
        return false;
    crc = node->crc;
    return true;
}

void DKVSTree::GetStats(Stats& stats) const
{
    std::memset(&stats, 0, sizeof(stats));
    std::shared_lock hold(_lock);
    stats.root_crc = _root->crc;
    struct Frame
    {
        const NODE* node;
        uint32_t next;  // the next child slot to look at
        uint32_t found; // children found so far
    };
    Frame stack[MAX_DEPTH + 1];
    int32_t top = 0;
    stack[0] = {_root, 0, 0};
    while(top >= 0)
    {
        Frame& f = stack[top];
        const NODE* child = nullptr;
        while(f.node->children && f.next < 256 && !(child = (*f.node->children)[f.next]))
            f.next++;
        // The depth test keeps the push within the MAX_DEPTH + 1 frames of the stack.
        if(child && top < int32_t(MAX_DEPTH))
        {
            f.next++, f.found++;
            stack[++top] = {child, 0, 0};
            continue;
        }
        const uint32_t k = uint32_t(f.node->keys.size());
        // A node is counted only after all its children were visited, since found is not final
        // before that.
        stats.nodes++;
        stats.depths[top]++;
        stats.child_counts[f.found]++;
        if(k)
        {
            stats.leaves++;
            stats.keys += k;
            stats.leaf_sizes[std::min(k, LEAF_CAPACITY)]++;
        }
        top--;
    }
    stats.memory = _nodes.GetMemoryInUse() + _children.GetMemoryInUse();
}
} // namespace osn
