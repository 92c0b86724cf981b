#pragma once
// jxq::DhtMessageParse: a single-pass scanner of one bencoded KRPC datagram. It accepts mainline
// messages and this system's own keys, records what it found as flags, values and pointers into
// the datagram (valid while the datagram is), and decodes the 9-byte transaction identifier of a
// reply. It allocates nothing and copies only the fixed-size endpoint lists.
// Threads: one record per receiving thread, on its stack.
// On failure: ParsePacket answers false and the record's content is meaningless.
#include "qmx_net/src/dht/dht_node_base.h"
#include "qmx_net/src/node_desc.h"

#include <cstdint>

namespace jxq
{
struct DhtMessageParse
{
    enum : uint32_t
    {
        FOUND_ID_IN_A = 1u << 0,
        FOUND_ID_IN_R = 1u << 1,
        FOUND_Y = 1u << 5,
        FOUND_Q = 1u << 6,
        FOUND_REPLY_T = 1u << 7, // "t" decoded as a 9-byte reply identifier
        FOUND_T = 1u << 8,
        FOUND_NODES = 1u << 9,
        FOUND_VALUES = 1u << 10,
        FOUND_TOKEN = 1u << 11,
        FOUND_IP = 1u << 12,
        FOUND_V = 1u << 14,
        FOUND_TARGET = 1u << 15,
        FOUND_INFO_HASH = 1u << 16,
        FOUND_PORT = 1u << 17,
        FOUND_APP = 1u << 18,
        FOUND_ND = 1u << 19,
        FOUND_IP6 = 1u << 20,
        FOUND_NODES6 = 1u << 21,
        FOUND_ALTIP = 1u << 22,
        FOUND_ALTIP6 = 1u << 23,
        FOUND_PSPN = 1u << 24,
        FOUND_CIP4 = 1u << 25,
        FOUND_CIP6 = 1u << 26,
        FOUND_ALTVALS = 1u << 27,
    };
    static constexpr uint32_t MIN_LENGTH = 14;
    static constexpr uint32_t MAX_VALUES = 128;
    static constexpr uint32_t MAX_DEPTH = 15; // dictionaries inside the top-level one
    static constexpr uint32_t IPV4_NODE_SIZE = 26;
    static constexpr uint32_t IPV6_NODE_SIZE = 38;

    uint32_t flags;
    char y;
    char q[4];
    const uint8_t* t;
    uint32_t t_length;
    // A reply's decoded "t": kind (low nibble of byte 0), table (its high nibble, as 0x10, 0x30 ...),
    // index (bytes 3..4) and stamp (bytes 5..8), little-endian.
    uint32_t kind, table, index, stamp;
    NetworkAddress ip; // port 0 when the value carried none
    DhtAddress id;
    const uint8_t* cip;
    const uint8_t* v;
    uint32_t v_length;
    const uint8_t* target; // "target" or "info_hash", 20 bytes
    const uint8_t* token;
    uint32_t token_length;
    uint32_t port;
    uint8_t app[4];
    bool swmb;
    NetworkPeerDesc nd;
    NetworkAddress altip;
    uint8_t pspn[8];
    bool leave;
    const uint8_t* nodes; // compact 26-byte IPv4 nodes
    uint32_t nodes_count;
    const uint8_t* nodes6; // compact 38-byte IPv6 nodes
    uint32_t nodes6_count;
    NetworkAddress values[MAX_VALUES];
    uint32_t values_count;
    NetworkAddress altvals[MAX_VALUES];
    uint32_t altvals_count;

    bool Has(uint32_t bits) const { return (flags & bits) == bits; }
    // The i-th compact node of "nodes" or "nodes6".
    static Peer CompactNode(const uint8_t* list, uint32_t i, bool ipv6);

    bool ParsePacket(const void* datagram, uint32_t length, bool received_over_ipv4);
};
} // namespace jxq
