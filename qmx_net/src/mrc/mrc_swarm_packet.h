#pragma once
// The packets of a relay swarm: the byte 0x79, a sub-operation, then its body (little-endian;
// message ids as their 8 bytes in memory; times as signed 64-bit network ms):
//   0x11 request      8-byte id                                  exactly 10 bytes
//   0x12 push         one relay message                          at least 14
//   0x13 pull         i16 count, then count ids                  at least 4 + 8 count, count >= 0
//   0x14 answer push  one relay message                          at least 14
//   0x21 status ping  status: reserved byte, n (0-127), n ids    at least 4
//   0x22 status reply status                                     at least 4
//   0x31 fragment     (mrc_fragments.h)                          the assembler's rules
//   0x41 hash query   i64 from, i64 to, i16 maximum              at least 20
//   0x42 hash list    i64 newest, i64 oldest, i16 n, then n ids  at least 20 + 8 n, n >= 0
// A packet shorter than 3 bytes is invalid; another sub-operation passes and is then ignored.
// An extended swarm sends each packet behind a 9-byte layered header: 0x59 ('Y') and the swarm's
// current 64-bit key.
//
// Threads: pure functions.
// On failure: false for a packet that breaks its rule.
#include <cstdint>

namespace jxq
{
namespace MrcSwarmPacket
{
inline constexpr uint8_t KIND = 0x79, LAYERED_KIND = 0x59;
inline constexpr uint32_t LAYERED_HEADER = 9;
inline constexpr uint32_t MAX_PACKET = 4472; // the relay's buffer after its 32 bytes of head room
inline constexpr uint32_t FRAGMENTED_FROM = 1400;
enum Op : uint8_t
{
    REQUEST = 0x11,
    PUSH = 0x12,
    PULL = 0x13,
    ANSWER_PUSH = 0x14,
    STATUS_PING = 0x21,
    STATUS_REPLY = 0x22,
    FRAGMENT = 0x31,
    HASH_QUERY = 0x41,
    HASH_LIST = 0x42,
};

bool IsValidPacketSize(const uint8_t* packet, uint32_t length);
// A status packet (kind, op, reserved, n, ids) whose n is below 128 and whose length is 4 + 8 n.
bool IsValidStatus(const uint8_t* packet, uint32_t length);
} // namespace MrcSwarmPacket
} // namespace jxq
