/*
 * Builds and sends the sync packets that the receiving side reads. The prepare methods fill a
 * packet from the key map and the tree, and the multicast methods hand it to the swarm broadcast
 * when this node replicates. Replies to a single peer use the same prepare methods, so a multicast
 * and a reply have the same layout.
 */
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_store_core.h"

#include <cstring>
#include <vector>

namespace osn
{
using State = DkvsKeyMap::State;

namespace
{
// The store key followed by zeros: asks for the key's record.
KVPairMetadataNet QueryRecord(const DkvsKey& key)
{
    KVPairMetadataNet record{};
    record.key = key;
    return record;
}
} // namespace

void DkvsStoreCore::_Broadcast(const jxq::Packet& packet, const jxq::NetworkAddress* skip, uint32_t flags)
{
    // _core is used unchecked, so callers test it first. Without a swarm broadcast the packet is
    // silently not sent.
    if(jxq::SwarmBroadcast* smb = _core->_GetSwarmBroadcast())
        smb->Broadcast(packet, _swarm_id, skip, flags);
}

void DkvsStoreCore::_MulticastSyncKey(const DkvsKey& key)
{
    // The gossip request comes before the replication test, so a node that does not replicate
    // still asks for the key this way.
    if(jxq::GossipDataPropagation* gdp = _core ? _core->GetGossipData() : nullptr)
    {
        jxq::HashValue hash;
        std::memcpy(hash.Bytes, key.Bytes, sizeof(hash.Bytes));
        gdp->RequestDKVS(hash, _hint, _GetTimestampOfLatestAvailableValue(key));
    }
    if(!_core || !_Replicating())
        return;
    SyncPacket packet;
    _PrepareSyncKeyPacket(&key, 1, packet);
    _Broadcast(packet, nullptr, 0);
}

void DkvsStoreCore::_PrepareSyncKeyPacket(const DkvsKey* keys, uint8_t count, jxq::Packet& packet)
{
    packet.Reset();
    const uint8_t head[DKVS_PACKET_HEADER] = {DKVS_PACKET_KIND, DKVS_KEY_RECORDS};
    packet.Append(head, sizeof(head));
    for(uint8_t i = 0; i < count; i++)
    {
        // Runs before the lookup so that a record held only in the database can be found in the
        // key map. If there is still none, the packet carries a query for the key.
        _ForceFetchKeyFromDB(keys[i]);
        KVPairMetadataLocal local;
        const KVPairMetadataNet record = _keys.Get(keys[i], local) ? local.current : QueryRecord(keys[i]);
        if(!packet.Append(&record, sizeof(record)))
            return;
    }
}

void DkvsStoreCore::_MulticastSyncTreeNode(const uint8_t* path, uint8_t depth)
{
    if(!_core || !_Replicating())
        return;
    SyncPacket packet;
    if(_PrepareSyncTreeNodePacket(path, depth, packet))
        _Broadcast(packet, nullptr, 0);
}

bool DkvsStoreCore::_PrepareSyncTreeNodePacket(const uint8_t* path, uint8_t depth, jxq::Packet& packet)
{
    if(depth > DKVS_TREE_DEPTH_MAX)
        return false;
    // Zeroing the whole body keeps the path bytes beyond depth and the unused part of the union at
    // zero in the packet.
    DkvsTreeNodeBody body{};
    body.Depth = depth;
    if(depth)
        std::memcpy(body.Path, path, depth);
    uint32_t x = 0;
    _keys.Read(
        [&](const State& s)
        {
            DKVSTree::NodeData node;
            std::vector<DkvsKey> keys;
            // The tree is read inside the key map's Read so that both views are taken together.
            // For a missing path node stays zeroed, so the absent body has checksum 0, no
            // children, and passes the check below.
            if(!_tree.GetNodeData(body.Path, depth, node, keys))
                body.Flags |= DKVS_NODE_ABSENT;
            body.Crc = node.crc;
            // Keys come back only for a leaf. An empty root therefore goes out as an inner node
            // without children, not as a leaf.
            if(!keys.empty())
            {
                body.Flags |= DKVS_NODE_LEAF;
                body.Leaf.Count = uint8_t(std::min<size_t>(keys.size(), DKVS_LEAF_RECORDS_MAX));
                for(uint32_t i = 0; i < body.Leaf.Count; i++)
                {
                    // A key the tree knows but the map lacks keeps this placeholder. Its checksum
                    // still enters x, so the disagreement can show up in the comparison with the
                    // tree's checksum.
                    KVPairMetadataNet record = QueryRecord(keys[i]);
                    auto found = s.records.find(keys[i]);
                    if(found != s.records.end())
                        record = found->second.current;
                    std::memcpy(body.Leaf.Records + i * DKVS_RECORD_SIZE, &record, DKVS_RECORD_SIZE);
                    x ^= record.GetTreeChecksum();
                }
            }
            else
            {
                std::memcpy(body.Node.Bitmap, node.bitmap, sizeof(body.Node.Bitmap));
                std::memcpy(body.Node.ChildCrcs, node.child_crcs, sizeof(body.Node.ChildCrcs));
                x = body.ChildCrcXor();
            }
        });
    // The key map and the tree caught between two updates: nothing consistent to send.
    if(x != body.Crc)
        return false;
    packet.Reset();
    const uint8_t head[DKVS_PACKET_HEADER] = {DKVS_PACKET_KIND, DKVS_TREE_NODE};
    return packet.Append(head, sizeof(head)) && packet.Append(&body, sizeof(body));
}

void DkvsStoreCore::_BroadcastNewKVPairMetadata(const KVPairMetadataNet& record,
                                                const jxq::NetworkAddress* skip)
{
    if(!_core || !_Replicating())
        return;
    SyncPacket packet;
    const uint8_t head[DKVS_PACKET_HEADER] = {DKVS_PACKET_KIND, DKVS_NEW_VERSION};
    packet.Append(head, sizeof(head));
    // The record follows the two header bytes directly, giving the 162 bytes the receiver insists
    // on.
    packet.Append(&record, sizeof(record));
    // When a received record is passed on, skip names the peer it came from, so it is not sent
    // straight back.
    _Broadcast(packet, skip, 4);
}
} // namespace osn
