/*
 * Handles incoming sync packets and brings two differing stores together. _OnRecv sorts packets by
 * their second byte: new versions are flooded onward, key records are answered with a newer record
 * if there is one, and tree nodes are compared by checksum. When a node differs, the reply goes
 * one level deeper or carries the leaf's records, so repeated exchanges narrow down to the keys
 * that differ. Records from packets enter the key map only after their nonce and signature have
 * been verified.
 */
#include "Nubo/core/os/log.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/net_log.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_store_core.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace osn
{
namespace
{
std::string Hex(const uint8_t* p, uint32_t n)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string s;
    for(uint32_t i = 0; i < n; i++)
        s += DIGITS[p[i] >> 4], s += DIGITS[p[i] & 15];
    return s;
}
// A checksum as its four bytes in packet order.
std::string CrcHex(uint32_t crc)
{
    // On a little-endian machine 0x12345678 is printed as 78563412.
    uint8_t b[4];
    std::memcpy(b, &crc, 4);
    return Hex(b, 4);
}
// Depth must be at most 32 or this would read past Path; ReadTreeNodePacket rejects larger depths
// before a body gets here.
std::string PathHex(const DkvsTreeNodeBody& body) { return Hex(body.Path, body.Depth); }
std::string Sender(const jxq::PacketRecvContext& context)
{
    jxq::tos text(context.sender);
    return std::string(text.Begin(), text.GetLength());
}
void LogSync(const std::string& line)
{
    JXQ_LOG(os::LOG_ERROR | os::LOG_CONSOLE | os::LOG_FILE, rt::String(line.c_str()));
}
} // namespace

void DkvsStoreCore::_OnRecv(const void* data, uint32_t length, const jxq::PacketRecvContext& context)
{
    DkvsCallGate::Pass pass(_gate);
    const auto* p = static_cast<const uint8_t*>(data);
    if(!pass.Open() || !_Replicating() || length < DKVS_PACKET_HEADER || context.outer ||
       p[0] != DKVS_PACKET_KIND)
        return;
    switch(p[1])
    {
    case DKVS_NEW_VERSION:
    {
        if(length != DKVS_NEW_VERSION_PACKET_SIZE)
            return;
        KVPairMetadataNet record;
        std::memcpy(&record, p + DKVS_PACKET_HEADER, sizeof(record));
        // A copy that is not newer is not passed on: that ends the flood.
        if(_VerifyIncomingKVPairMetadataNonceAndSignature(record) && _UpdateKVPairMap(record, false))
            _BroadcastNewKVPairMetadata(record, &context.sender);
        return;
    }
    case DKVS_KEY_RECORDS: _OnKeyRecords(p, length, context); return;
    case DKVS_TREE_NODE: _OnTreeNode(p, length, context); return;
    default: return;
    }
}

void DkvsStoreCore::_OnKeyRecords(const uint8_t* p, uint32_t length, const jxq::PacketRecvContext& context)
{
    if(length < DKVS_PACKET_HEADER + DKVS_RECORD_SIZE)
        return;
    // The subtraction cannot wrap, because the offset advances only when a whole record was left.
    // With length 330 the records at 2 and 162 are read, then 330 - 322 = 8 ends the loop and the
    // last 8 bytes are ignored.
    for(uint32_t at = DKVS_PACKET_HEADER; length - at >= DKVS_RECORD_SIZE; at += DKVS_RECORD_SIZE)
    {
        KVPairMetadataNet record;
        std::memcpy(&record, p + at, sizeof(record));
        // A zero timestamp marks a query, which has nothing to verify or store and goes straight
        // to the comparison below.
        if(record.timestamp != 0)
        {
            if(!_VerifyIncomingKVPairMetadataNonceAndSignature(record))
                continue;
            if(_UpdateKVPairMap(record, false))
                continue;
        }
        // A query, or a record that is not newer than ours: ours goes back when it is newer.
        KVPairMetadataLocal local;
        if(!_GetKVPairMetadata(record.key, local) || !_KVMetadata0IsNewer(local.current, record))
            continue;
        SyncPacket reply;
        // The reply is built from the key map again rather than from the copy in local, and goes
        // only to the sender.
        _PrepareSyncKeyPacket(&record.key, 1, reply);
        _core->_Send(reply.Data(), reply.GetLength(), context.sender, 0);
    }
}

void DkvsStoreCore::_OnTreeNode(const uint8_t* p, uint32_t length, const jxq::PacketRecvContext& context)
{
    _sync.tree_received++;
    DkvsTreeNodeBody body;
    if(!ReadTreeNodePacket(p, length, body))
        return;
    uint32_t local = 0;
    // A node's checksum covers all keys below it, so one match settles the whole subtree. A path
    // missing here skips this exit and is handled below.
    if(_tree.GetNodeCrc(body.Path, body.Depth, local) && local == body.Crc)
        return; // both subtrees are equal
    if(body.IsLeaf())
    {
        if(body.Leaf.Count > DKVS_LEAF_RECORDS_MAX)
            return;
        bool accepted = false;
        uint32_t x = 0;
        for(uint32_t i = 0; i < body.Leaf.Count; i++)
        {
            KVPairMetadataNet record;
            std::memcpy(&record, body.Record(i), sizeof(record));
            x ^= record.GetTreeChecksum();
            if(_VerifyIncomingKVPairMetadataNonceAndSignature(record) && _UpdateKVPairMap(record, false))
                accepted = true;
        }
        // For a leaf a wrong checksum is only logged, since each record was already judged by its
        // own signature.
        if(x != body.Crc)
            LogSync("Incoming DKVS leaf node " + PathHex(body) + " from " + Sender(context) +
                    " with wrong CRC " + CrcHex(body.Crc) + ", expected CRC " + CrcHex(x));
        if(accepted)
        {
            _last_leaf_update = _WallMs();
            _leaf_update_count++;
            // The accepted records may have changed this node, so its checksum is fetched again.
            // If it now matches the sender's, there is nothing left to answer.
            if(!_tree.GetNodeCrc(body.Path, body.Depth, local) || local == body.Crc)
                return;
        }
    }
    else
    {
        const uint32_t x = body.ChildCrcXor();
        // The child list carries no signature, so a body that contradicts its own checksum is
        // dropped. An absent node passes with zero on both sides.
        if(x != body.Crc)
        {
            LogSync("Incoming DKVS leaf node " + PathHex(body) + " from " + Sender(context) +
                    " with wrong CRC " + CrcHex(body.Crc) + ", expected CRC " + CrcHex(x));
            return;
        }
        // At depth 32 the path is used up and no child could be named, so only a leaf or an absent
        // marker makes sense here.
        if(body.Depth == DKVS_TREE_DEPTH_MAX && !body.IsAbsent())
        {
            LogSync("Incoming DKVS non-empty node of path len 32" + PathHex(body) + " from " +
                    Sender(context) + " not sent as a leaf-node");
            return;
        }
    }
    _ReplyToTreeNode(body, context);
}

void DkvsStoreCore::_SendReply(SyncPacket& packet, const jxq::PacketRecvContext& context)
{
    if(_core->_Send(packet.Data(), packet.GetLength(), context.sender, 0))
        _sync.tree_sent++;
    else
        _sync.tree_dropped++;
}

void DkvsStoreCore::_ReplyToTreeNode(const DkvsTreeNodeBody& received, const jxq::PacketRecvContext& context)
{
    SyncPacket packet;
    if(!_PrepareSyncTreeNodePacket(received.Path, received.Depth, packet))
        return;
    DkvsTreeNodeBody local;
    std::memcpy(&local, packet.Data() + DKVS_PACKET_HEADER, sizeof(local));
    // Checked again on the packet actually built, since the tree may have changed after the first
    // comparison.
    if(local.Crc == received.Crc)
        return;
    if(local.IsLeaf())
    {
        if(received.IsLeaf())
        {
            // Two differing leaves are answered only if ours has something newer; otherwise both
            // sides could keep sending leaves without progress.
            if(!_LeafPacket0HasNewerData(local, received))
                return;
            const uint32_t bounce = received.Bounce();
            // The bounce count caps a leaf-to-leaf exchange that never settles: each answer raises
            // it by one, and a leaf arriving with 7 is logged and dumped instead of answered.
            if(bounce == DKVS_BOUNCE_MAX)
            {
                LogSync("DKVS blocked reply to " + std::to_string(bounce) + "-bounce packet of leaf node " +
                        PathHex(received) + "(" + std::to_string(received.Leaf.Count) + ") from " +
                        Sender(context) + " with CRC " + CrcHex(received.Crc) + ", local (" +
                        std::to_string(local.Leaf.Count) + ") with CRC " + std::to_string(local.Crc));
                _DumpBlockedLeaf(received, local);
                return;
            }
            local.SetBounce(bounce + 1);
            // Flags is the first byte of the body, so patching that one byte updates the finished
            // packet. A leaf received with bounce 2 is answered with 3, giving flags (3 << 2) | 1
            // = 0x0D.
            packet.Data()[DKVS_PACKET_HEADER] = local.Flags;
        }
        _SendReply(packet, context);
        return;
    }
    if(received.Depth >= DKVS_TREE_DEPTH_MAX)
        return;
    uint8_t path[DKVS_TREE_DEPTH_MAX];
    std::memcpy(path, received.Path, sizeof(path));
    // Our node has children, so each differing child gets its own packet. If the sender sent a
    // leaf or an absent node, theirs is false throughout and every child we have is sent.
    for(uint32_t i = 0; i < 256; i++)
    {
        const bool theirs = !received.IsLeaf() && received.HasChild(i);
        const bool ours = local.HasChild(i);
        if(!theirs && !ours)
            continue;
        // A child only the sender has is compared with 0. If it differs, the packet built below is
        // marked absent, which prompts the sender to reply with its own data.
        if(theirs && received.Node.ChildCrcs[i] == (ours ? local.Node.ChildCrcs[i] : 0))
            continue;
        // Only this byte changes between rounds. At depth 2 with path ab cd, child 5 is sent as ab
        // cd 05 at depth 3.
        path[received.Depth] = uint8_t(i);
        SyncPacket child;
        if(_PrepareSyncTreeNodePacket(path, uint8_t(received.Depth + 1), child))
            _SendReply(child, context);
    }
}

void DkvsStoreCore::_DumpBlockedLeaf(const DkvsTreeNodeBody& received, const DkvsTreeNodeBody& local)
{
    // The path is hexadecimal, so a peer's packet cannot steer the name out of the folder.
    const std::string name = "ReplyToLeafReply_" + PathHex(received) + "_" + CrcHex(received.Crc) + "_" +
                             CrcHex(local.Crc) + ".txt";
    std::error_code error;
    // The name holds the path and both checksums, so the same disagreement is dumped once. The
    // error-code overload does not throw; if the test itself fails it returns false and the dump
    // goes ahead.
    if(std::filesystem::exists(name, error))
    {
        LogSync("Skipping dump since file " + name + " already exists");
        return;
    }
    _tree.Dump(name.c_str());
    LogSync("Dumped tree to " + name);
}

// True when some key held by both leaves has a newer record in a. A key found in only one of them
// does not count.
bool DkvsStoreCore::_LeafPacket0HasNewerData(const DkvsTreeNodeBody& a, const DkvsTreeNodeBody& b)
{
    if(!a.IsLeaf() || !b.IsLeaf() || a.Leaf.Count == 0)
        return false;
    const uint32_t na = std::min<uint32_t>(a.Leaf.Count, DKVS_LEAF_RECORDS_MAX);
    const uint32_t nb = std::min<uint32_t>(b.Leaf.Count, DKVS_LEAF_RECORDS_MAX);
    for(uint32_t i = 0; i < na; i++)
    {
        KVPairMetadataNet ra;
        std::memcpy(&ra, a.Record(i), sizeof(ra));
        for(uint32_t j = 0; j < nb; j++)
        {
            KVPairMetadataNet rb;
            std::memcpy(&rb, b.Record(j), sizeof(rb));
            if(rb.key != ra.key)
                continue;
            if(_KVMetadata0IsNewer(ra, rb))
                return true;
            // The first record with the same key decides; later ones in b are not looked at.
            break;
        }
    }
    return false;
}
} // namespace osn
