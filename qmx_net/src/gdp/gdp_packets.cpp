/*
 * Writes and reads three kinds of gossip packet: content, pull and batch. Each begins with a kind
 * byte and an operation byte, and numbers travel low byte first whatever the machine. The readers
 * do not look at those two bytes, so the caller must already have chosen the reader by them. What
 * they return points into the datagram, which has to outlive the result.
 */
#include "qmx_net/src/gdp/gdp_packets.h"

#include <cstring>

namespace jxq
{
namespace
{
void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v)
{
    for(int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint8_t* PutKey(uint8_t* p, const HashValue& hash, const GdpHint& hint)
{
    std::memcpy(p, hash.Bytes, HashValue::LEN);
    Put32(p + HashValue::LEN, hint.Value);
    return p + GDP_KEY_SIZE;
}
GdpKey GetKey(const uint8_t* p)
{
    GdpKey key;
    std::memcpy(key.Hash.Bytes, p, HashValue::LEN);
    key.Hint.Value = Get32(p + HashValue::LEN);
    return key;
}
// The packet emptied and `size` bytes claimed at its front, kind and sub-operation written.
uint8_t* Start(GdpPacketBuf& packet, uint8_t op, uint32_t size)
{
    packet.Reset();
    uint8_t* p = packet.Append(size);
    if(p)
        p[0] = GDP_PACKET_KIND, p[1] = op;
    return p;
}
} // namespace

// Keys are decoded on demand from the datagram's bytes; i must be below count.
GdpKey GdpBatch::Key(uint32_t i) const { return GetKey(keys + GDP_KEY_SIZE * i); }

bool GdpBuildMessageContentPacket(const HashValue& hash, const GdpHint& hint, uint32_t total, uint32_t offset,
                                  uint32_t length, const uint8_t* data, GdpPacketBuf& packet)
{
    // Emptied before the checks, so a refused build leaves no earlier packet behind.
    packet.Reset();
    if(length > GDP_UNFRAGMENTED_MAX || (total > GDP_UNFRAGMENTED_MAX && length > GDP_PIECE_SIZE))
        return false;
    uint8_t* p = Start(packet, GDP_OP_CONTENT, GDP_CONTENT_HEADER + length);
    p = PutKey(p + 2, hash, hint);
    Put32(p, total);
    Put32(p + 4, offset);
    Put16(p + 8, length);
    if(length)
        std::memcpy(p + 10, data, length);
    return true;
}

bool GdpBuildMessagePullPacketWithHint(const HashValue& hash, const GdpHint& hint, uint32_t offset,
                                       uint16_t length, GdpPacketBuf& packet)
{
    return GdpBuildMessagePullPacketWithHint(hash, hint, offset, length, nullptr, 0, packet);
}

bool GdpBuildMessagePullPacketWithHint(const HashValue& hash, const GdpHint& hint, uint32_t offset,
                                       uint16_t length, const uint8_t* payload, uint16_t payload_length,
                                       GdpPacketBuf& packet)
{
    uint8_t* p = Start(packet, GDP_OP_PULL, GDP_PULL_SIZE + payload_length);
    if(!p)
        return false;
    p = PutKey(p + 2, hash, hint);
    Put32(p, offset);
    Put16(p + 4, length);
    if(payload_length)
        std::memcpy(p + 6, payload, payload_length);
    return true;
}

// Returns the number of keys written; a caller with more than GDP_BATCH_MAX continues from that
// index in another packet.
uint32_t GdpBuildPacketReqBatch(const GdpKey* keys, uint32_t count, GdpPacketBuf& packet)
{
    Start(packet, GDP_OP_BATCH, 3)[2] = 0;
    uint32_t n = 0;
    while(n < count && n < GDP_BATCH_MAX)
        n = GdpBuildPacketReqBatch_Append(keys[n], packet);
    return n;
}

// The packet must already have been started by GdpBuildPacketReqBatch, because byte 2 is read as
// the running count. It is raised only after the key is in place.
uint32_t GdpBuildPacketReqBatch_Append(const GdpKey& key, GdpPacketBuf& packet)
{
    uint8_t* p = packet.Data();
    if(p[2] >= GDP_BATCH_MAX)
        return GDP_BATCH_MAX;
    uint8_t* at = packet.Append(GDP_KEY_SIZE);
    if(!at)
        return p[2];
    PutKey(at, key.Hash, key.Hint);
    return ++p[2];
}

bool GdpReadPull(const uint8_t* d, uint32_t length, GdpPull& out)
{
    if(length < GDP_PULL_SIZE)
        return false;
    // The key fills bytes 2 to 37, so the offset starts at 38 and the length at 42.
    out.key = GetKey(d + 2);
    out.offset = Get32(d + 38);
    out.length = Get16(d + 42);
    out.payload_length = length - GDP_PULL_SIZE;
    out.payload = out.payload_length ? d + GDP_PULL_SIZE : nullptr;
    // Summed in 64 bits, or an offset near the 32-bit limit would wrap round and pass the bound.
    if(uint64_t(out.offset) + out.length > GDP_ITEM_MAX)
        return false;
    return !out.IsProbe() || out.payload_length >= GDP_PROBE_PAYLOAD;
}

bool GdpReadContent(const uint8_t* d, uint32_t length, GdpContent& out)
{
    if(length < GDP_CONTENT_HEADER)
        return false;
    out.key = GetKey(d + 2);
    out.total = Get32(d + 38);
    out.offset = Get32(d + 42);
    out.length = Get16(d + 46);
    out.data = d + GDP_CONTENT_HEADER;
    if(length < GDP_CONTENT_HEADER + out.length || out.length > GDP_UNFRAGMENTED_MAX ||
       out.total > GDP_ITEM_MAX || uint64_t(out.offset) + out.length > out.total)
        return false;
    // A piece of a large item must fill its datagram exactly, while for a small item bytes after
    // the data are tolerated.
    if(out.total > GDP_UNFRAGMENTED_MAX)
        return length == GDP_CONTENT_HEADER + out.length;
    // A small item travels whole or is announced; nothing else.
    return out.offset == 0 && (out.length == 0 || out.length == out.total);
}

bool GdpReadBatch(const uint8_t* d, uint32_t length, GdpBatch& out)
{
    // The length test comes first so that the count byte exists when it is read. Two keys need at
    // least 3 + 72 = 75 bytes.
    if(length < 3 || d[2] > GDP_BATCH_MAX || length < 3 + GDP_KEY_SIZE * d[2])
        return false;
    out.count = d[2];
    out.keys = d + 3;
    return true;
}
} // namespace jxq
