#pragma once
// osn::DkvsKey: the key of one replicated value, 32 bytes: bytes 0 to 30 of the owner's data key
// (an Ed25519 public key whose last byte is 0) and the slot in byte 31. Zeroing byte 31 gives the
// owner's key back, which is how a record's signature is checked. Ordered as dkvs_block.h says.
//
// Threads: values.
// On failure: nothing fails; IsOwnerKey tells the owner keys a load or save may take.
#include "qmx_net/src/mrc/mrc_keys.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_block.h"

#include <cstdint>
#include <cstring>

namespace osn
{
// A value holds at most this many bytes.
constexpr uint32_t DKVS_VALUE_SIZE_MAX = 1048576;

struct DkvsKey
{
    static constexpr uint32_t SLOT_BYTE = 31;
    uint8_t Bytes[DKVS_BLOCK_SIZE];

    bool operator==(const DkvsKey& x) const { return std::memcmp(Bytes, x.Bytes, DKVS_BLOCK_SIZE) == 0; }
    bool operator!=(const DkvsKey& x) const { return !(*this == x); }
    bool operator<(const DkvsKey& x) const { return CompareDkvsBlocks(Bytes, x.Bytes) < 0; }
    // Negative, zero or positive as this key is before, equal to or after x.
    int Compare(const DkvsKey& x) const { return CompareDkvsBlocks(Bytes, x.Bytes); }

    // Only the slot's low 8 bits are kept.
    static DkvsKey FromOwner(const jxq::MrcDataKey& owner, int slot);
    // The same from a private key's public half.
    static DkvsKey FromPrivateKey(const jxq::ED_PrivateKey& key, int slot);
    // All zero and all 0xFF bytes own nothing.
    static bool IsOwnerKey(const jxq::MrcDataKey& owner)
    {
        return !owner.IsZero() && !jxq::MrcDataKey::dwop::equ(owner.DWords, ~0u);
    }

    uint8_t GetSlot() const { return Bytes[SLOT_BYTE]; }
    // Bytes 0 to 30, then 0: the key the owner signs with.
    jxq::MrcDataKey GetOwner() const;
};
static_assert(sizeof(DkvsKey) == 32 && alignof(DkvsKey) == 1);
} // namespace osn
