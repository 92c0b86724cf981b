#pragma once
// jxq::MrcEnvelope: the sealed part of a relay message, read in place (little-endian, packed):
//   a 14-byte header: time (jxq::NetTimestamp), u16 reserved 0, u16 type (bits 12-15) and payload
//   bitmap (bits 0-11, bit t for a payload of type t), u16 application id, u16 action;
//   a credential by type: 0 recipient list, 25 + 62 r bytes (24-byte nonce, count r, r recipient
//   records); 1 first contact, 241 (nonce, one recipient record, the greeting secret's contact
//   point, 3 zero bytes, the content key in an 80-byte sealed box, the sender's signature of it);
//   2 broadcast, 75 (contact point, 3 zero bytes, signature of the payload hash); 3 community, 64
//   (signature of the payload hash);
//   payload records back to back (jxq::MrcCipherPayload), each type at most once, in the order
//   written. VerifySize accepts an envelope only when its records end exactly at its size and
//   are every record its bitmap announces.
//
// Readers walk the records with a working copy of the bitmap: the first record's bit must be set,
// each record read clears its bit, and the walk ends when the working bitmap is empty or the next
// record's bit is not set. The trusting walk reads envelopes built here or already accepted by
// VerifySize; the bounded walk (...Safe) reads untrusted bytes.
//
// Threads: read-only views; any number of threads may read one envelope at once.
// On failure: VerifySize answers false for bytes that are no whole envelope; the walks answer null
// where they end. Nothing allocates.
#include "Nubo/core/ext/fast_map.h"
#include "qmx_net/src/mrc/net_timestamp.h"

#include <cstdint>
#include <cstring>

namespace jxq
{
enum MrcEnvelopeType : uint32_t
{
    MRC_ENVELOPE_RECIPIENT_LIST = 0,
    MRC_ENVELOPE_FIRST_CONTACT = 1,
    MRC_ENVELOPE_BROADCAST = 2,
    MRC_ENVELOPE_COMMUNITY = 3,
};

// One recipient's record in the credential.
struct __attribute__((packed)) MrcRecipient
{
    static constexpr uint8_t SENDER_KEY_IS_LESS = 0x80; // in Zero[5]

    uint64_t ContactPoint; // of the pair (sender, this recipient) in the envelope's epoch
    uint8_t Zero[6];
    uint8_t BoxedKey[48]; // the content key boxed for the pair: authenticator, then 32 bytes

    bool IsSenderKeyLess() const { return Zero[5] & SENDER_KEY_IS_LESS; }
};
static_assert(sizeof(MrcRecipient) == 62);

// A payload record: byte 0 the type (bits 0-3) and the tail of a plain record or the pad of an
// encrypted one (bits 4-7); byte 1 the block count b (bits 0-6) and the encrypted flag (bit 7).
// A plain record holds 16 b + tail data bytes; an encrypted one 16 b bytes of ciphertext of
// 16 b - pad data bytes followed by pad zero bytes.
struct __attribute__((packed)) MrcCipherPayload
{
    enum Type : uint32_t
    {
        CONTENT = 0,
        MEDIA_OFFLOADS = 1,
        ATTACHMENTS = 2,
        OBSERVATORY = 3,
        TYPE_MAX_BOUNDED = 4, // the bounded walk reads no type above
    };
    static constexpr uint32_t HEADER_SIZE = 2, BLOCK = 16;
    static constexpr uint8_t ENCRYPTED = 0x80;

    uint8_t TypeAndTail;
    uint8_t BlocksAndFlag;

    uint32_t GetType() const { return TypeAndTail & 0xF; }
    bool IsEncrypted() const { return BlocksAndFlag & ENCRYPTED; }
    uint32_t GetBlocks() const { return BlocksAndFlag & 0x7F; }
    // The tail (plain) or the pad (encrypted).
    uint32_t GetNibble() const { return TypeAndTail >> 4; }
    // The bytes behind the header: 16 b, and the tail of a plain record.
    uint32_t GetStoredSize() const { return BLOCK * GetBlocks() + (IsEncrypted() ? 0 : GetNibble()); }
    uint32_t GetSize() const { return HEADER_SIZE + GetStoredSize(); }
    // The data bytes: all stored bytes of a plain record, 16 b - pad of an encrypted one.
    uint32_t GetDataLength() const
    {
        uint32_t stored = BLOCK * GetBlocks();
        return IsEncrypted() ? (GetNibble() > stored ? 0 : stored - GetNibble()) : stored + GetNibble();
    }
    // Byte 0 + 256 x byte 1: the seed of the record's initialisation vector.
    uint32_t GetHeaderWord() const { return TypeAndTail | uint32_t(BlocksAndFlag) << 8; }
    const uint8_t* GetData() const { return reinterpret_cast<const uint8_t*>(this) + HEADER_SIZE; }
    uint8_t* GetData() { return reinterpret_cast<uint8_t*>(this) + HEADER_SIZE; }
};

struct __attribute__((packed)) MrcEnvelope
{
    static constexpr uint32_t HEADER_SIZE = 14;
    static constexpr uint32_t NONCE_OFFSET = 14, NONCE_SIZE = 24;
    static constexpr uint32_t RECIPIENT_COUNT_OFFSET = 38, RECIPIENTS_OFFSET = 39;
    static constexpr uint32_t FIRST_CONTACT_RECIPIENT_OFFSET = 38, GREETING_POINT_OFFSET = 100;
    static constexpr uint32_t SEALED_KEY_OFFSET = 111, SEALED_KEY_SIZE = 80,
                              FIRST_CONTACT_SIGNATURE_OFFSET = 191;
    static constexpr uint32_t BROADCAST_POINT_OFFSET = 14, BROADCAST_SIGNATURE_OFFSET = 25;
    static constexpr uint32_t COMMUNITY_SIGNATURE_OFFSET = 14;
    static constexpr uint32_t TYPE_SHIFT = 12, BITMAP_MASK = 0xFFF;
    static constexpr uint32_t NO_SIZE = 2147483647; // the credential size of an unknown type

    NetTimestamp Time;
    uint16_t Reserved;
    uint16_t TypeAndBitmap;
    uint16_t App;
    uint16_t Action;

    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this); }
    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this); }
    uint32_t GetType() const { return TypeAndBitmap >> TYPE_SHIFT; }
    uint32_t GetBitmap() const { return TypeAndBitmap & BITMAP_MASK; }
    // Header and credential of a type, for r recipient records; NO_SIZE for a type above 3.
    static uint32_t CredentialSizeOf(uint32_t type, uint32_t recipients);
    uint32_t GetCredentialSize() const;
    // Header, credential and every record the trusting walk reaches.
    uint32_t GetSize() const;
    bool VerifySize(uint32_t size) const;

    const MrcCipherPayload* GetFirstPayload(uint32_t& bitmap) const;
    const MrcCipherPayload* GetNextPayload(const MrcCipherPayload* record, uint32_t& bitmap) const;
    // remaining: bytes from the first record (then from the record passed) to the end of the
    // envelope; on a record answered, the bytes from it to the end. Null too when a record's header
    // or end would pass the remaining bytes, or for a type above 4.
    const MrcCipherPayload* GetFirstPayloadSafe(uint32_t& bitmap, uint32_t& remaining) const;
    const MrcCipherPayload* GetNextPayloadSafe(const MrcCipherPayload* record, uint32_t& bitmap,
                                               uint32_t& remaining) const;
    const MrcCipherPayload* GetPayload(uint32_t type) const;

    const uint8_t* GetNonce() const { return Bytes() + NONCE_OFFSET; }
    // Type 0: the records of the list; type 1: the one record.
    uint32_t GetRecipientCount() const;
    const MrcRecipient* GetRecipients() const;
    uint64_t ReadU64(uint32_t offset) const
    {
        uint64_t v;
        std::memcpy(&v, Bytes() + offset, sizeof(v));
        return v;
    }
    // True when one of the envelope's contact points is in the set (never for type 3).
    bool MatchContactPoint(const ext::fast_set<uint64_t>& points) const;

private:
    const MrcCipherPayload* _RecordAt(uint32_t offset) const
    {
        return reinterpret_cast<const MrcCipherPayload*>(Bytes() + offset);
    }
};
static_assert(sizeof(MrcEnvelope) == MrcEnvelope::HEADER_SIZE);
} // namespace jxq
