#pragma once
// jxq::MrcMessage: one relay message in place (little-endian, packed): version 5, the parent
// count (bits 0-2) with the sender's flags (bits 3-7), u16 days to live, the u64 proof-of-work
// nonce, the parent ids (u64 each), then the envelope (mrc_envelope.h). Its id is the first 8
// bytes, little-endian, of the SHA-256 of the whole message.
//
// jxq::MrcHeader::CheckOpCode tells a main-swarm relay packet ('y') by its sub-opcode.
//
// Threads: read-only views, and Clone's copy belongs to its caller.
// On failure: IsValidSize answers false for bytes that are no whole message; Clone answers null
// when memory runs out; a digest OpenSSL cannot compute gives id 0.
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/mrc/mrc_envelope.h"

#include <cstdint>
#include <cstring>

namespace jxq
{
struct __attribute__((packed)) MrcMessage
{
    static constexpr uint8_t VERSION = 5;
    static constexpr uint32_t HEADER_SIZE = 12, PARENT_SIZE = 8;
    static constexpr uint8_t PARENT_COUNT_MASK = 7;
    static constexpr uint16_t DAYS_TO_LIVE_MIN = 2;

    uint8_t Version;
    uint8_t ParentCountAndFlags;
    uint16_t DaysToLive;
    uint64_t PowNonce;

    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this); }
    uint32_t GetParentCount() const { return ParentCountAndFlags & PARENT_COUNT_MASK; }
    uint64_t GetParent(uint32_t i) const
    {
        uint64_t id;
        std::memcpy(&id, Bytes() + HEADER_SIZE + PARENT_SIZE * i, sizeof(id));
        return id;
    }
    uint32_t GetEnvelopeOffset() const { return HEADER_SIZE + PARENT_SIZE * GetParentCount(); }
    const MrcEnvelope* GetEnvelope() const
    {
        return reinterpret_cast<const MrcEnvelope*>(Bytes() + GetEnvelopeOffset());
    }
    uint32_t GetSize() const { return GetEnvelopeOffset() + GetEnvelope()->GetSize(); }

    uint64_t GetHashValue() const;
    uint64_t GetMessageCrc() const { return GetHashValue(); }
    // For bytes taken from a peer, a store or the cloud, before anything else is read.
    bool IsValidSize(int size) const;
    // The proof of work (mrc_pow.h), for a message whose size is valid. CalcPow searches from
    // start and stores the nonce it finds.
    bool IsValidPow() const;
    void CalcPow(uint64_t start);
    // A 32-byte aligned copy of exactly GetSize() bytes; the caller frees it with Free.
    static MrcMessage* Clone(const MrcMessage* message);
    static void Free(MrcMessage* message);
    // "[<id>] --- <parent>...  tm:<envelope time in ms>", ids in Crockford Base32; the id is
    // computed when none is given.
    void Dump(rt::String& out, const uint64_t* id = nullptr) const;

    // max(2, ceil(ttl / 86400)) for a time to live in seconds.
    static uint16_t DaysToLiveOf(int64_t ttl_seconds);
};
static_assert(sizeof(MrcMessage) == MrcMessage::HEADER_SIZE);

struct MrcHeader
{
    static constexpr uint8_t PACKET_KIND = 0x79; // 'y', the main swarm
    // The sub-opcode (0x11, 0x12, 0x21, 0x22 or 0x31) of a main-swarm packet; -1 for any other.
    static int CheckOpCode(const void* packet, uint32_t len);
};
} // namespace jxq
