#pragma once
// The replicated store's sync packets, kind 'k' (107), as bytes. Records are the 160-byte signed
// metadata records; integers are little-endian.
//   'kk' key records:  'k' 'k', then n records (the store sends one; a query record is the store
//                      key followed by 128 zero bytes)
//   'kt' tree node:    'k' 't', then a DkvsTreeNodeBody; always 1321 bytes
//   'kn' new version:  'k' 'n', then one record; always 162 bytes
// A tree node body names the node by its depth and path and carries its checksum, and either the
// node's child bitmap and child checksums or, for a leaf, its records. The flags say which, mark a
// node the sender does not have, and count how often two leaves answered each other (0 to 7).
//
// Threads: plain values and functions.
// On failure: the readers answer false for a packet of the wrong length or with fields out of
// range; nothing is logged here.
#include <cstdint>
#include <cstring>

namespace osn
{
inline constexpr uint8_t DKVS_PACKET_KIND = 'k';
inline constexpr uint8_t DKVS_KEY_RECORDS = 'k';
inline constexpr uint8_t DKVS_TREE_NODE = 't';
inline constexpr uint8_t DKVS_NEW_VERSION = 'n';

inline constexpr uint32_t DKVS_RECORD_SIZE = 160;
inline constexpr uint32_t DKVS_PACKET_HEADER = 2;
inline constexpr uint32_t DKVS_NEW_VERSION_PACKET_SIZE = DKVS_PACKET_HEADER + DKVS_RECORD_SIZE;
inline constexpr uint32_t DKVS_LEAF_RECORDS_MAX = 8;
inline constexpr uint32_t DKVS_TREE_DEPTH_MAX = 32;
inline constexpr uint32_t DKVS_BOUNCE_MAX = 7;

enum DKVS_TREE_NODE_FLAG : uint8_t
{
    DKVS_NODE_LEAF = 0x1,   // carries records
    DKVS_NODE_ABSENT = 0x2, // the sender has no node at this path
    DKVS_NODE_BOUNCE_SHIFT = 2,
    DKVS_NODE_BOUNCE_MASK = 0x1C,
};

#pragma pack(push, 1)
struct DkvsTreeNodeBody
{
    uint8_t Flags;
    uint8_t Depth;
    uint8_t Path[32]; // Depth bytes, then zero
    uint32_t Crc;
    union
    {
        struct
        {
            uint8_t Bitmap[32]; // bit j = bit j % 8 of byte j / 8
            uint32_t ChildCrcs[256];
            uint8_t Zero[225];
        } Node;
        struct
        {
            uint8_t Count; // 1 to 8
            uint8_t Records[DKVS_LEAF_RECORDS_MAX * DKVS_RECORD_SIZE];
        } Leaf;
    };

    bool IsLeaf() const { return Flags & DKVS_NODE_LEAF; }
    bool IsAbsent() const { return Flags & DKVS_NODE_ABSENT; }
    uint32_t Bounce() const { return (Flags & DKVS_NODE_BOUNCE_MASK) >> DKVS_NODE_BOUNCE_SHIFT; }
    void SetBounce(uint32_t b)
    {
        Flags = uint8_t((Flags & ~DKVS_NODE_BOUNCE_MASK) |
                        ((b << DKVS_NODE_BOUNCE_SHIFT) & DKVS_NODE_BOUNCE_MASK));
    }
    bool HasChild(uint32_t j) const { return Node.Bitmap[j / 8] >> (j % 8) & 1; }
    const uint8_t* Record(uint32_t i) const { return Leaf.Records + i * DKVS_RECORD_SIZE; }
    // The XOR of the child checksums whose bits are set.
    uint32_t ChildCrcXor() const
    {
        uint32_t x = 0;
        for(uint32_t j = 0; j < 256; j++)
            if(HasChild(j))
                x ^= Node.ChildCrcs[j];
        return x;
    }
};
#pragma pack(pop)
static_assert(sizeof(DkvsTreeNodeBody) == 1319);
inline constexpr uint32_t DKVS_TREE_NODE_PACKET_SIZE = DKVS_PACKET_HEADER + sizeof(DkvsTreeNodeBody);
static_assert(DKVS_TREE_NODE_PACKET_SIZE == 1321);

// A received 'kt': true, with its body copied out (a packet buffer need not be aligned), when the
// packet is 1321 bytes with a depth of at most 32.
inline bool ReadTreeNodePacket(const uint8_t* p, uint32_t length, DkvsTreeNodeBody& body)
{
    if(length != DKVS_TREE_NODE_PACKET_SIZE || p[1] != DKVS_TREE_NODE)
        return false;
    std::memcpy(&body, p + DKVS_PACKET_HEADER, sizeof(body));
    return body.Depth <= DKVS_TREE_DEPTH_MAX;
}
} // namespace osn
