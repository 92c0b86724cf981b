// The DHT node's receive path: queries answered, replies checked, votes cast, tables fed.
#include "qmx_net/src/dht/dht_message_parse.h"
#include "qmx_net/src/dht/mainline_dht.h"

#include <cstring>

namespace jxq
{
namespace
{
constexpr uint32_t SEND_FLAG_DHT = 0x1;

// Copies the 20-byte-style identifier field as a DhtAddress. Callers first check FOUND_TARGET or
// FOUND_INFO_HASH, since get_peers reads its hash through this same field.
DhtAddress Target(const DhtMessageParse& msg)
{
    DhtAddress t;
    std::memcpy(t.Bytes, msg.target, DhtAddress::LEN);
    return t;
}
} // namespace

// Sorts datagrams by message type after cheap framing checks. Traffic counters are raised before
// parsing, so malformed datagrams are included in them while relayed ones are not.
void MainlineDHT::_OnRecv(const void* datagram, uint32_t length, const PacketRecvContext& context)
{
    if(context.outer)
        return; // relayed through a peer: the sender cannot be answered directly
    _bytes_received.fetch_add(length, std::memory_order_relaxed);
    _packets_received.fetch_add(1, std::memory_order_relaxed);

    auto* p = static_cast<const uint8_t*>(datagram);
    DhtMessageParse msg;
    // The descriptor starts as zeros rather than stack contents, in case the message carries none.
    std::memset(&msg.nd, 0, sizeof(msg.nd));
    // A bencoded dictionary starts with 'd' and ends with 'e'. The length test comes first, so
    // p[length - 1] is never read for an empty datagram.
    if(length < 15 || p[0] != 'd' || p[length - 1] != 'e' ||
       !msg.ParsePacket(p, length, !context.sender.IsIPv6()))
        return _Count(MALFORMED_RECEIVED);
    switch(msg.y)
    {
    case 'e': return _Count(ERROR_RECEIVED);
    case 'q': return _AnswerQuery(msg, context);
    case 'r': return _TakeReply(msg, context);
    default: return _Count(MALFORMED_RECEIVED);
    }
}

// Answers one query and then offers its sender to the node table. `len` stays 0 wherever this node
// has no answer of its own to send, such as an announce or a query handed to a joined swarm.
void MainlineDHT::_AnswerQuery(const DhtMessageParse& msg, const PacketRecvContext& context)
{
    if(!msg.Has(DhtMessageParse::FOUND_ID_IN_A))
        return _Count(MALFORMED_RECEIVED);
    // A query bearing our own identifier is dropped uncounted, so this node neither answers itself
    // nor enters its own table.
    if(msg.id == GetNodeId())
        return;
    const NetworkAddress& requester = context.sender;
    DhtPacket answer;
    uint32_t len = 0;
    // The requester's address family picks the table. The snapshot lives only inside the lambda,
    // so it is released before the answer is sent.
    auto find_node_reply = [&]
    {
        os::ThreadSafeMutable<DhtSpace>::Snapshot table(requester.IsIPv6() ? _space_v6 : _space_v4);
        return _composer.ComposeReplyFindNode(answer.Data(), msg.t, msg.t_length, *table, Target(msg),
                                              requester);
    };
    // Only the first four characters of the method are compared: "find" stands for find_node,
    // "get_" for get_peers and "anno" for announce_peer.
    if(!std::memcmp(msg.q, "ping", 4))
    {
        _Count(PING_RECEIVED);
        // A ping with a target belongs to a joined swarm's transaction, never to the node.
        if(!msg.Has(DhtMessageParse::FOUND_TARGET))
            len = _composer.ComposeReplyPing(answer.Data(), msg.t, msg.t_length, requester);
        else if(DhtTxJoinSwarm* join = _join_swarm_txns.Get(Target(msg)))
            join->OnPing(msg, context);
    }
    else if(!std::memcmp(msg.q, "find", 4))
    {
        if(!msg.Has(DhtMessageParse::FOUND_TARGET))
            return _Count(MALFORMED_RECEIVED);
        _Count(FIND_NODE_RECEIVED);
        len = find_node_reply();
    }
    else if(!std::memcmp(msg.q, "get_", 4))
    {
        if(!msg.Has(DhtMessageParse::FOUND_INFO_HASH))
            return _Count(MALFORMED_RECEIVED);
        _Count(GET_PEERS_RECEIVED);
        if(DhtTxJoinSwarm* join = _join_swarm_txns.Get(Target(msg)))
            join->OnGetPeers(msg, context);
        else // no swarm of ours holds the hash: answered like a find_node for it
            len = find_node_reply();
    }
    else if(!std::memcmp(msg.q, "anno", 4))
    {
        if(!msg.Has(DhtMessageParse::FOUND_INFO_HASH))
            return _Count(MALFORMED_RECEIVED);
        _Count(ANNOUNCE_PEER_RECEIVED); // neither answered nor stored
    }
    else
        return _Count(MALFORMED_RECEIVED);
    if(len && answer.SetLength(len))
        SendPacket(answer, requester, context.flags | SEND_FLAG_DHT); // a masked query gets a masked answer
    // A latency of -1 says that no round trip was measured, because the sender asked and did not
    // reply.
    _CollectDiscoveredNodes(msg, requester, -1);
}

// Checks a reply in steps before trusting it with a vote, a transaction or a table entry. A reply
// whose `table` matches no transaction kind still has its nodes collected.
void MainlineDHT::_TakeReply(const DhtMessageParse& msg, const PacketRecvContext& context)
{
    if(!msg.Has(DhtMessageParse::FOUND_REPLY_T | DhtMessageParse::FOUND_ID_IN_R))
        return _Count(MALFORMED_RECEIVED);
    // Genuine replies echo our identifier, and with it a token of the last 20 seconds.
    if(!_composer.IsOwnToken(msg.t))
        return _Count(MALFORMED_RECEIVED);
    // The unsigned difference read as signed survives a wrap of the tick: tick 5 and stamp
    // 0xFFFFFFFE give 7. Tick 1000 and stamp 1003 give -3, which is refused.
    const int32_t latency = int32_t(GetTick() - msg.stamp);
    if(latency < 0)
        return _Count(MALFORMED_RECEIVED); // stamped in the future
    if(msg.id == GetNodeId())
        return;
    // Only a reply that matches a query remembered by _RememberQuery, in both address and
    // transaction id, may vote on our public address. Other replies go on without a vote.
    if(_sent_queries.Take(context.sender, msg.t))
        _Vote(msg, context.sender);
    if(msg.kind > 7)
        return _Count(MALFORMED_RECEIVED);
    // Two kinds share one counter: kinds 0 and 1 count as PING_REPLIED, and kind 5 lands two
    // counters further. The bound of 7 above keeps the offset within 0 to 3, so the replied
    // counters must stay adjacent in the enum.
    _Count(COUNTER(PING_REPLIED + msg.kind / 2));
    DhtTxReplyContext reply{GetTick(), msg, &context, 0};
    if(msg.table == DhtTxFindNode::OWNER)
        _find_node_txns.OnReply(reply);
    else if(msg.table == DhtTxSwarm::KIND_JOIN)
        _join_swarm_txns.OnReply(reply);
    else if(msg.table == DhtTxSwarm::KIND_CONNECT)
        _conn_swarm_txns.OnReply(reply);
    _CollectDiscoveredNodes(msg, context.sender, latency);
}

// Notes an outgoing query so that _TakeReply can recognise its reply. The fixed ending is compared
// first, which spares other packets the parse; the packet is then parsed only to get at its
// transaction id.
void MainlineDHT::_RememberQuery(const Packet& packet, const NetworkAddress& to)
{
    static constexpr char QUERY_END[] = "1:y1:qe"; // how every query we compose ends
    constexpr uint32_t END = sizeof(QUERY_END) - 1;
    const uint32_t length = packet.GetLength();
    if(length < END || std::memcmp(packet.Data() + length - END, QUERY_END, END))
        return;
    DhtMessageParse msg;
    if(msg.ParsePacket(packet.Data(), length, !to.IsIPv6()) && msg.Has(DhtMessageParse::FOUND_T) &&
       msg.t_length == DhtSentQueries::TRANSACTION_ID_SIZE)
        _sent_queries.Remember(to, msg.t);
}

// Counts what a responder says our public address is. The reported address, not the responder's
// own, decides the family, and IPv4 wins if both are present.
void MainlineDHT::_Vote(const DhtMessageParse& msg, const NetworkAddress& responder)
{
    if(msg.Has(DhtMessageParse::FOUND_IP))
    {
        // The lock spans the voter check and the sample, so two replies cannot interleave between
        // them.
        os::CriticalSection::Holder hold(_votes_v4_lock);
        if(_voters_v4.IsNewVote(responder, msg.ip.v4))
            _votes_v4.Sample(msg.ip.v4, msg.ip.v4.Port ? 10 : 1);
    }
    else if(msg.Has(DhtMessageParse::FOUND_IP6))
    {
        static const uint8_t zero[8] = {};
        const IPv6& a = msg.ip.v6;
        // Four weights are possible: 301 for a nonzero first half with a port, 201 for a port
        // alone, 101 for such a prefix alone and 1 for neither.
        int weight = (std::memcmp(a.IP, zero, 8) ? 101 : 1) + (a.Port ? 200 : 0);
        os::CriticalSection::Holder hold(_votes_v6_lock);
        if(_voters_v6.IsNewVote(responder, a))
            _votes_v6.Sample(a, weight);
    }
}

// Feeds the table and the discovered list of the sender's family. Both callers have already
// dropped messages that carry our own identifier.
void MainlineDHT::_CollectDiscoveredNodes(const DhtMessageParse& msg, const NetworkAddress& sender,
                                          int32_t latency)
{
    const bool ipv6 = sender.IsIPv6();
    os::ThreadSafeMutable<DhtSpace>::Snapshot table(ipv6 ? _space_v6 : _space_v4);
    table->CollectDiscoveredNodes(msg, &sender, latency, GetTick(), GetNodeId(), ipv6,
                                  ipv6 ? _discovered_v6 : _discovered_v4);
}
} // namespace jxq
