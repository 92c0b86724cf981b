#pragma once
// The packets of LAN discovery, kind 'l'. Counts, tokens, identifiers, times and checksums are
// little-endian (as they lie in memory here); IPv4 addresses and ports are in network byte order.
//
//   header     'l', 0x01, type, flags, application id (8)                            12 bytes
//   Get (1), GetReply (2)   header, checksum (8), count n (2), n x (IPv4, port)  22 + 6n bytes
//   Ping (3), PingReply (4) header, time (8), the pinger's address (4) and port (2) as the
//                           replier saw them (0 in a Ping), DHT node id (20), node descriptor (12)
//                                                                                     58 bytes
//   DhtFindNode (5)         header, target (20), token (4)                            36 bytes
//   DhtFindNodeReply (6)    header, token (4), count n (1), n x NetworkAddress (20)  17 + 20n bytes
//
// A Get's checksum is the CRC-64 (initial value 0x8032BEEF) of its count and entries; receivers
// do not check it. Broadcast and probe Gets, and the GetReply to a flagged Ping, are padded with
// zeros to 1024 bytes; receivers take any length that holds the entries the count claims.
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/net_address.h"
#include "qmx_net/src/node_desc.h"

#include <cstdint>
#include <cstring>

namespace jxq
{
namespace lsm
{
enum PACKET_TYPE : uint8_t
{
    GET = 1,
    GET_REPLY = 2,
    PING = 3,
    PING_REPLY = 4,
    DHT_FIND_NODE = 5,
    DHT_FIND_NODE_REPLY = 6,
};

constexpr uint8_t KIND = 'l';
constexpr uint8_t VERSION = 0x01;
constexpr uint8_t FLAG_WANTS_REPLY = 0x1; // a Ping asking for a GetReply too; probe Gets carry it
constexpr uint32_t GET_ENTRIES_MAX = 167;
constexpr uint32_t GET_PADDED_SIZE = 1024;
constexpr uint32_t DHT_NODES_MAX = 8;
constexpr uint64_t GET_CHECKSUM_SEED = 0x8032BEEF;

#pragma pack(push, 1)
struct PacketHeader
{
    uint8_t Kind;
    uint8_t Version;
    uint8_t Type;
    uint8_t Flags;
    uint64_t AppId;
};

struct PacketGet
{
    PacketHeader Header;
    uint64_t CheckSum;
    uint16_t Count;
    IPv4 Entries[GET_ENTRIES_MAX];

    static constexpr uint32_t SizeFor(uint32_t count) { return 22 + 6 * count; }
    uint64_t GetCheckSum() const;
};

struct PacketPing
{
    PacketHeader Header;
    int64_t Time;  // the pinger's wall clock, ms since 1970; echoed by the reply
    IPv4 Observed; // the pinger as the replier saw it; zero in a Ping
    DhtAddress NodeId;
    NetworkPeerDesc Desc;
};

struct PacketDHTQuery
{
    PacketHeader Header;
    DhtAddress Target;
    uint32_t Token;
};

struct PacketDhtIPList
{
    PacketHeader Header;
    uint32_t Token;
    uint8_t Count;
    // Each a jxq::NetworkAddress, as bytes: at offset 17 it lies unaligned.
    uint8_t Nodes[DHT_NODES_MAX][sizeof(NetworkAddress)];

    static constexpr uint32_t SizeFor(uint32_t count) { return 17 + 20 * count; }
    NetworkAddress Node(uint32_t i) const
    {
        NetworkAddress a;
        std::memcpy(static_cast<void*>(&a), Nodes[i], sizeof(a));
        return a;
    }
};
#pragma pack(pop)

static_assert(sizeof(PacketHeader) == 12 && sizeof(PacketGet) == GET_PADDED_SIZE &&
              sizeof(PacketPing) == 58 && sizeof(PacketDHTQuery) == 36 &&
              sizeof(PacketDhtIPList) == 17 + 20 * DHT_NODES_MAX);
} // namespace lsm
} // namespace jxq
