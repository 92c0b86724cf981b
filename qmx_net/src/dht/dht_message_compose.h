#pragma once
// jxq::DhtMessageCompose: writes the node's KRPC queries and replies byte for byte, keys in a fixed
// order with this system's own keys after the mainline ones. Every query carries a 9-byte
// transaction identifier: kind byte (owner nibble | message kind), the rolling 2-byte token, the
// caller's 16-bit index and the tick at sending, so a reply that echoes it names its transaction,
// proves it answers one of our queries and gives the round trip.
// Threads: composing, the token check and the tick are safe from any thread; ChangeToken and the
// tags' setter come from one thread at a time.
// On failure: composing cannot fail; the caller's buffer must hold the message (MAX_* below).
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/dht/mwc_generator.h"
#include "qmx_net/src/net_address.h"
#include "qmx_net/src/node_desc.h"

#include <atomic>
#include <cstdint>

namespace jxq
{
class DhtSpace;

inline constexpr char DHT_VERSION_DEFAULT[4] = {'U', 'T', '0', '0'};

class DhtMessageCompose
{
public:
    enum : uint8_t
    {
        KIND_PING = 0,
        KIND_FIND_NODE = 2,
        KIND_GET_PEERS = 4,
        KIND_ANNOUNCE_PEER = 6,
    };
    static constexpr uint32_t TRANSACTION_ID_SIZE = 9;
    static constexpr uint32_t PING_SIZE = 83;
    static constexpr uint32_t FIND_NODE_SIZE = 119;
    static constexpr uint32_t PING_TRANSACTION_AT = 47;
    static constexpr uint32_t FIND_NODE_TARGET_AT = 43;
    static constexpr uint32_t FIND_NODE_TRANSACTION_AT = 83;
    static constexpr uint32_t MAX_REPLY_SIZE = 2048;

    // The version tag ("v") and application tag ("app") of every message of the process.
    static std::atomic<uint32_t> _DhtVer;
    static std::atomic<uint32_t> _AppTag;
    // Replaces the tags given (4 bytes each); a null one stays.
    static void SetVersionTags(const char* version, const char* app);

    DhtAddress node_id;
    std::atomic<uint32_t> tick{0};

    // The token generator is seeded from the system's random source.
    explicit DhtMessageCompose(const DhtAddress& own_id);

    uint32_t ComposeQueryPing(uint8_t* buf, uint8_t owner, uint32_t index) const;
    uint32_t ComposeQueryPing(uint8_t* buf, const IPv6&, uint8_t owner, uint32_t index) const
    {
        return ComposeQueryPing(buf, owner, index);
    }
    uint32_t ComposeQueryFindNode(uint8_t* buf, const DhtAddress& target, uint8_t owner,
                                  uint32_t index) const;
    uint32_t ComposeQueryGetPeer(uint8_t* buf, const DhtAddress& info_hash, uint8_t owner, uint32_t index,
                                 bool swarm_member) const;
    // With the node descriptor and the sender's endpoint in the other address family (an IPv4 or
    // IPv6 "altip"; none for an address of neither).
    uint32_t ComposeQueryGetPeer(uint8_t* buf, const DhtAddress& info_hash, const NetworkNodeDesc& nd,
                                 const NetworkAddress& alternative, uint8_t owner, uint32_t index,
                                 bool swarm_member) const;
    uint32_t ComposeQueryAnnouncePeer(uint8_t* buf, const DhtAddress& info_hash, uint32_t port,
                                      const NetworkNodeDesc& nd, const uint8_t* token, uint32_t token_length,
                                      uint8_t owner, uint32_t index) const;
    uint32_t ComposeReplyPing(uint8_t* buf, const uint8_t* t, uint32_t t_length,
                              const NetworkAddress& requester) const;
    // Up to 8 nodes of the table closest to the target: "nodes" for an IPv4 requester, "nodes6"
    // for an IPv6 one.
    uint32_t ComposeReplyFindNode(uint8_t* buf, const uint8_t* t, uint32_t t_length, const DhtSpace& table,
                                  const DhtAddress& target, const NetworkAddress& requester) const;

    // The previous token becomes the current one's, the current one a new draw.
    void ChangeToken();
    // Whether bytes 1..2 of a reply's "t" hold the current or the previous token.
    bool IsOwnToken(const uint8_t* t) const;
    // The current token and the one before it. Two 16-bit halves of one atomic word rather than
    // two fields: a change of token moves both at once, so a reply checked while the token changes
    // never sees a pair that never was.
    uint16_t token() const { return uint16_t(_tokens.load()); }
    uint16_t prev_token() const { return uint16_t(_tokens.load() >> 16); }
    // The 9 bytes of a query's "t": kind byte (owner | kind), token, index, tick.
    uint8_t* _TransactionId(uint8_t* p, uint8_t kind, uint8_t owner, uint32_t index) const;

private:
    _details::MwcGenerator _generator;
    std::atomic<uint32_t> _tokens{0}; // current token in the low half, the previous one above

    uint8_t* _QueryTail(uint8_t* p, uint8_t kind, uint8_t owner, uint32_t index) const;
};
} // namespace jxq
