/*
 * Builds store keys from an owner's key, or a private key's public half, and a slot, and turns
 * them back into the owner's key.
 */
#include "qmx_vyra/src/replica/dkvs/dkvs_key.h"

#include <cstring>

namespace osn
{
namespace
{
DkvsKey FromOwnerBytes(const uint8_t* owner, int slot)
{
    DkvsKey key;
    std::memcpy(key.Bytes, owner, DkvsKey::SLOT_BYTE);
    // The cast wraps: slot 258 is stored as 2 and -1 as 255.
    key.Bytes[DkvsKey::SLOT_BYTE] = uint8_t(slot);
    return key;
}
} // namespace

DkvsKey DkvsKey::FromOwner(const jxq::MrcDataKey& owner, int slot)
{
    return FromOwnerBytes(owner.Bytes, slot);
}

DkvsKey DkvsKey::FromPrivateKey(const jxq::ED_PrivateKey& key, int slot)
{
    return FromOwnerBytes(key.GetPublicKey().Bytes, slot);
}

jxq::MrcDataKey DkvsKey::GetOwner() const
{
    jxq::MrcDataKey owner;
    std::memcpy(owner.Bytes, Bytes, SLOT_BYTE);
    owner.Bytes[SLOT_BYTE] = 0;
    return owner;
}
} // namespace osn
