/*
 * Builds bencoded DHT queries and replies straight into the caller's buffer, each step moving a
 * write position whose distance from the start is the returned size. A query writes its arguments
 * first, then _QueryTail adds the transaction id and tags; a reply puts ReplyHead and ReplyTail
 * around its content and echoes the requester's transaction id. The pieces leave dictionaries open
 * for one another, so they join up only in the order used here. Composing only reads the token
 * word and the tick, while ChangeToken rolls the token that IsOwnToken later recognises in
 * replies.
 */
#include "qmx_net/src/dht/dht_message_compose.h"

#include "qmx_net/src/dht/dht_bencode_put.h"
#include "qmx_net/src/dht/dht_space.h"

#include <cstring>

namespace jxq
{
namespace
{
using namespace _details::bencode;

// Address and port together, 6 or 18 bytes, the widths the parser expects. Whatever is not IPv6
// counts as IPv4, so a caller that may hold neither has to test first, as the altip branch does.
uint32_t EndpointSize(const NetworkAddress& a) { return a.IsIPv6() ? sizeof(IPv6) : sizeof(IPv4); }

// "d2:ip<L>:<requester>1:rd2:id20:<own id>"
uint8_t* ReplyHead(uint8_t* p, const NetworkAddress& requester, const DhtAddress& own)
{
    p = Put(p, "d2:ip");
    p = PutString(p, requester.Bytes, EndpointSize(requester));
    p = Put(p, "1:rd2:id20:");
    return Put(p, own.Bytes, DhtAddress::LEN);
}
// "e1:t<n>:<t>1:v4:<ver>3:app4:<app>1:y1:re"
uint8_t* ReplyTail(uint8_t* p, const uint8_t* t, uint32_t t_length)
{
    // The leading 'e' closes the "r" dictionary that ReplyHead opened, so whatever a reply writes
    // in between lands inside "r".
    p = Put(p, "e1:t");
    p = PutString(p, t, t_length);
    p = Put(p, "1:v4:");
    p = PutTag(p, DhtMessageCompose::_DhtVer);
    p = Put(p, "3:app4:");
    p = PutTag(p, DhtMessageCompose::_AppTag);
    return Put(p, "1:y1:re");
}
} // namespace

std::atomic<uint32_t> DhtMessageCompose::_DhtVer{Tag(DHT_VERSION_DEFAULT)};
std::atomic<uint32_t> DhtMessageCompose::_AppTag{Tag({'D', 'H', 'T', '0'})};

void DhtMessageCompose::SetVersionTags(const char* version, const char* app)
{
    auto set = [](std::atomic<uint32_t>& tag, const char* bytes) {
        // Exactly four bytes are read and no terminator is needed. They are stored as one word, so
        // a message composed at that moment carries the old tag or the new one, not a mix of their
        // bytes.
        tag.store(Tag({bytes[0], bytes[1], bytes[2], bytes[3]}));
    };
    if(version)
        set(_DhtVer, version);
    if(app)
        set(_AppTag, app);
}

DhtMessageCompose::DhtMessageCompose(const DhtAddress& own_id) : node_id(own_id)
{
    // Seeding draws no token: both halves of _tokens stay 0 until ChangeToken is first called.
    _generator.Seed(_details::SystemRandomSeed());
}

void DhtMessageCompose::ChangeToken()
{
    uint32_t fresh = _generator.Next() & 0xFFFF;
    // The shift pushes the older token out at the top: 0x1111AAAA with a fresh 0xBBBB becomes
    // 0xAAAABBBB. Load and store are separate steps, so two callers at once could lose a change.
    _tokens.store(fresh | (_tokens.load() << 16));
}

bool DhtMessageCompose::IsOwnToken(const uint8_t* t) const
{
    // Low byte first, as _TransactionId wrote it; t must hold at least three bytes.
    uint32_t sent = uint32_t(t[1]) | uint32_t(t[2]) << 8;
    uint32_t tokens = _tokens.load();
    // Taking the previous token as well lets a reply still match when the token changed after its
    // query was sent.
    return sent == (tokens & 0xFFFF) || sent == tokens >> 16;
}

// The parser takes the first byte apart again: owner 0x30 with kind 4 gives 0x34, which it splits
// into table 0x30 and kind 4. The kind is not masked, so it must stay below 16.
uint8_t* DhtMessageCompose::_TransactionId(uint8_t* p, uint8_t kind, uint8_t owner, uint32_t index) const
{
    *p++ = uint8_t((owner & 0xF0) | kind);
    PutLE(p, token(), 2);
    // Only the low 16 bits of the index travel: 0x12345 comes back as 0x2345.
    PutLE(p + 2, index, 2);
    PutLE(p + 4, tick.load(std::memory_order_relaxed), 4);
    return p + 8;
}

// "1:q<n>:<query>" comes before; this writes "1:t9:<t>1:v4:<ver>3:app4:<app>".
uint8_t* DhtMessageCompose::_QueryTail(uint8_t* p, uint8_t kind, uint8_t owner, uint32_t index) const
{
    p = Put(p, "1:t9:");
    p = _TransactionId(p, kind, owner, index);
    p = Put(p, "1:v4:");
    p = PutTag(p, _DhtVer);
    p = Put(p, "3:app4:");
    return PutTag(p, _AppTag);
}

uint32_t DhtMessageCompose::ComposeQueryPing(uint8_t* buf, uint8_t owner, uint32_t index) const
{
    // PING_SIZE and PING_TRANSACTION_AT mirror this layout: 12 + 20 + 10 bytes and the 5 of
    // "1:t9:" put the id at 47, and the whole comes to 83. A changed literal means changing them
    // too.
    uint8_t* p = Put(buf, "d1:ad2:id20:");
    p = Put(p, node_id.Bytes, DhtAddress::LEN);
    p = Put(p, "e1:q4:ping");
    p = _QueryTail(p, KIND_PING, owner, index);
    p = Put(p, "1:y1:qe");
    return uint32_t(p - buf);
}

namespace
{
// "d1:ad2:id20:<id><key><20 bytes>": the arguments' start, up to the target or info hash.
template <uint32_t N>
uint8_t* ArgumentsHead(uint8_t* p, const DhtAddress& own, const char (&key)[N], const DhtAddress& value)
{
    p = Put(p, "d1:ad2:id20:");
    p = Put(p, own.Bytes, DhtAddress::LEN);
    p = Put(p, key);
    return Put(p, value.Bytes, DhtAddress::LEN);
}
} // namespace

uint32_t DhtMessageCompose::ComposeQueryFindNode(uint8_t* buf, const DhtAddress& target, uint8_t owner,
                                                 uint32_t index) const
{
    // The target begins at 12 + 20 + 11 = 43 and the transaction id at 43 + 20 + 15 + 5 = 83,
    // which the FIND_NODE constants repeat.
    uint8_t* p = ArgumentsHead(buf, node_id, "6:target20:", target);
    p = Put(p, "e1:q9:find_node");
    p = _QueryTail(p, KIND_FIND_NODE, owner, index);
    p = Put(p, "1:y1:qe");
    return uint32_t(p - buf);
}

namespace
{
// "d1:ad2:id20:<id>9:info_hash20:<hash>[4:swmb1:1]e1:q9:get_peers"
uint8_t* GetPeersHead(uint8_t* p, const DhtAddress& own, const DhtAddress& info_hash, bool swarm_member)
{
    p = ArgumentsHead(p, own, "9:info_hash20:", info_hash);
    // This has to come before the 'e' that closes the arguments, because the parser does not look
    // for swmb at the top level.
    if(swarm_member)
        p = Put(p, "4:swmb1:1");
    return Put(p, "e1:q9:get_peers");
}
} // namespace

uint32_t DhtMessageCompose::ComposeQueryGetPeer(uint8_t* buf, const DhtAddress& info_hash, uint8_t owner,
                                                uint32_t index, bool swarm_member) const
{
    uint8_t* p = GetPeersHead(buf, node_id, info_hash, swarm_member);
    p = _QueryTail(p, KIND_GET_PEERS, owner, index);
    p = Put(p, "1:y1:qe");
    return uint32_t(p - buf);
}

uint32_t DhtMessageCompose::ComposeQueryGetPeer(uint8_t* buf, const DhtAddress& info_hash,
                                                const NetworkNodeDesc& nd, const NetworkAddress& alternative,
                                                uint8_t owner, uint32_t index, bool swarm_member) const
{
    uint8_t* p = GetPeersHead(buf, node_id, info_hash, swarm_member);
    p = _QueryTail(p, KIND_GET_PEERS, owner, index);
    // The parser reads nd and altip as top-level keys, so both are written after the arguments are
    // closed.
    p = PutDescriptor(p, nd);
    if(alternative.IsIPv4() || alternative.IsIPv6())
    {
        p = Put(p, "5:altip");
        p = PutString(p, alternative.Bytes, EndpointSize(alternative));
    }
    p = Put(p, "1:y1:qe");
    return uint32_t(p - buf);
}

uint32_t DhtMessageCompose::ComposeQueryAnnouncePeer(uint8_t* buf, const DhtAddress& info_hash, uint32_t port,
                                                     const NetworkNodeDesc& nd, const uint8_t* token,
                                                     uint32_t token_length, uint8_t owner,
                                                     uint32_t index) const
{
    uint8_t* p = ArgumentsHead(buf, node_id, "9:info_hash20:", info_hash);
    p = Put(p, "5:token");
    p = PutString(p, token, token_length);
    p = Put(p, "4:porti");
    p = PutDecimal(p, port);
    // The first 'e' ends the port number and the one after i1e closes the arguments: port 6881
    // gives 4:porti6881e12:implied_porti1ee.
    p = Put(p, "e12:implied_porti1ee1:q13:announce_peer");
    p = _QueryTail(p, KIND_ANNOUNCE_PEER, owner, index);
    p = PutDescriptor(p, nd);
    p = Put(p, "1:y1:qe");
    return uint32_t(p - buf);
}

uint32_t DhtMessageCompose::ComposeReplyPing(uint8_t* buf, const uint8_t* t, uint32_t t_length,
                                             const NetworkAddress& requester) const
{
    uint8_t* p = ReplyHead(buf, requester, node_id);
    return uint32_t(ReplyTail(p, t, t_length) - buf);
}

uint32_t DhtMessageCompose::ComposeReplyFindNode(uint8_t* buf, const uint8_t* t, uint32_t t_length,
                                                 const DhtSpace& table, const DhtAddress& target,
                                                 const NetworkAddress& requester) const
{
    _CollectedNode found[8];
    uint32_t n = table.GetClosestNodes(target, tick.load(std::memory_order_relaxed), found, 8);
    uint8_t* p = ReplyHead(buf, requester, node_id);
    bool ipv6 = requester.IsIPv6();
    uint32_t endpoint = ipv6 ? sizeof(IPv6) : sizeof(IPv4);
    // The requester's family picks both the key and the entry width, so the two must change
    // together.
    p = ipv6 ? Put(p, "6:nodes6") : Put(p, "5:nodes");
    // The length goes out before the entries and must equal what the loop copies: 8 IPv4 nodes
    // give 8 * 26 = 208, and no nodes give an empty string, 5:nodes0:.
    p = PutDecimal(p, n * (DhtAddress::LEN + endpoint));
    *p++ = ':';
    for(uint32_t i = 0; i < n; i++)
    {
        p = Put(p, found[i].id.Bytes, DhtAddress::LEN);
        p = Put(p, found[i].address.Bytes, endpoint);
    }
    return uint32_t(ReplyTail(p, t, t_length) - buf);
}
} // namespace jxq
