#pragma once
// The datagrams of packet kind 103 ('g'), little-endian, sub-operation in byte 1:
//   pull    0xA1: hash(32) hint(4) offset(4) length(2) [payload]           at least 44 bytes
//   content 0xA2: hash(32) hint(4) total(4) offset(4) length(2) data       48 + length bytes
//   batch   0x02: n(1) then n keys of hash(32) hint(4), n at most 32
// The builders write a packet from the buffer's reserved front; the readers check every validity
// rule of a form and give its fields, pointing into the datagram.
//
// Threads: none of their own; all are plain functions over the caller's buffers.
// On failure: a builder answers false (0 keys for a batch) and leaves the buffer empty; a reader
// answers false for any datagram that breaks a rule.
#include "qmx_net/src/gdp/gdp_base.h"
#include "qmx_net/src/packet.h"

#include <cstdint>

namespace jxq
{
using GdpPacketBuf = PacketBuf<2016, 32>;

enum GDP_SUB_OPERATION : uint8_t
{
    GDP_OP_BATCH = 0x02,
    GDP_OP_PULL = 0xA1,
    GDP_OP_CONTENT = 0xA2,
};

inline constexpr uint32_t GDP_PULL_SIZE = 44;
inline constexpr uint32_t GDP_CONTENT_HEADER = 48;
inline constexpr uint32_t GDP_PROBE_PAYLOAD = 4;

struct GdpPull
{
    GdpKey key;
    uint32_t offset;
    uint16_t length;
    const uint8_t* payload; // the bytes after the 44, null when there are none
    uint32_t payload_length;

    bool IsItemRequest() const { return offset == 0 && length == 0; }
    bool IsProbe() const { return offset == 0 && length == GDP_PROBE_PAYLOAD; }
};

struct GdpContent
{
    GdpKey key;
    uint32_t total;
    uint32_t offset;
    uint16_t length;
    const uint8_t* data;

    bool IsAnnouncement() const { return total <= GDP_UNFRAGMENTED_MAX && length == 0; }
};

struct GdpBatch
{
    uint32_t count;
    const uint8_t* keys; // count keys of 36 bytes, unaligned

    GdpKey Key(uint32_t i) const;
};

bool GdpBuildMessageContentPacket(const HashValue& hash, const GdpHint& hint, uint32_t total, uint32_t offset,
                                  uint32_t length, const uint8_t* data, GdpPacketBuf& packet);
bool GdpBuildMessagePullPacketWithHint(const HashValue& hash, const GdpHint& hint, uint32_t offset,
                                       uint16_t length, GdpPacketBuf& packet);
bool GdpBuildMessagePullPacketWithHint(const HashValue& hash, const GdpHint& hint, uint32_t offset,
                                       uint16_t length, const uint8_t* payload, uint16_t payload_length,
                                       GdpPacketBuf& packet);
uint32_t GdpBuildPacketReqBatch(const GdpKey* keys, uint32_t count, GdpPacketBuf& packet);
// The batch's new count; 32, changing nothing, when it is full.
uint32_t GdpBuildPacketReqBatch_Append(const GdpKey& key, GdpPacketBuf& packet);

bool GdpReadPull(const uint8_t* datagram, uint32_t length, GdpPull& out);
bool GdpReadContent(const uint8_t* datagram, uint32_t length, GdpContent& out);
bool GdpReadBatch(const uint8_t* datagram, uint32_t length, GdpBatch& out);
} // namespace jxq
