/*
 * Derives the secret of one version of a private slot in two hashes: the private key gives a
 * shadow, and the shadow with slot and timestamp gives the tag secret. Both messages hold key
 * material and go through HashAndWipe.
 */
#include "qmx_vyra/src/replica/dkvs/dkvs_value_secrets.h"

#include "Nubo/core/ext/ipp/secure_wipe.h"
#include "Nubo/core/ext/ipp/sha256.h"

#include <cstring>
#include <memory>

namespace osn
{
namespace
{
// SHA-256 of the message, which is wiped afterwards.
void HashAndWipe(uint8_t* message, uint32_t len, uint8_t digest[32])
{
    // A failed hash does not return early, so the message is wiped in either case.
    if(!ext::ipp::Sha256(message, len, digest))
        std::memset(digest, 0, 32);
    ext::ipp::SecureWipe(message, len);
}
} // namespace

void DkvsValueSecrets::DerivePrivateShadow(const jxq::ED_PrivateKey& key, PrivateShadow& shadow)
{
    // The labels are char arrays without a terminating zero, so the message is 2 + 64 + 6 = 72
    // bytes.
    constexpr uint32_t HEAD = sizeof(SHADOW_LABEL_HEAD), KEY = sizeof(key.Bytes),
                       TAIL = sizeof(SHADOW_LABEL_TAIL);
    uint8_t message[HEAD + KEY + TAIL];
    std::memcpy(message, SHADOW_LABEL_HEAD, HEAD);
    std::memcpy(message + HEAD, key.Bytes, KEY);
    std::memcpy(message + HEAD + KEY, SHADOW_LABEL_TAIL, TAIL);
    HashAndWipe(message, sizeof(message), shadow.bytes);
}

void DkvsValueSecrets::DeriveSecretFromShadow(int slot, const PrivateShadow& shadow, long long timestamp,
                                              TagSecret& out)
{
    const int32_t slot_le = slot;
    const int64_t timestamp_le = timestamp;
    // Slot at 0, shadow at 4, timestamp at 36: 44 bytes without gaps.
    uint8_t message[4 + 32 + 8];
    std::memcpy(message, &slot_le, 4);
    std::memcpy(message + 4, shadow.bytes, 32);
    std::memcpy(message + 36, &timestamp_le, 8);
    HashAndWipe(message, sizeof(message), out.Bytes);
    // Slot 300 leaves 44 here, though the hash took in all four of its bytes.
    out.Bytes[31] = uint8_t(slot);
}

void DkvsValueSecrets::DeriveSecret(int slot, const jxq::ED_PrivateKey& key, long long timestamp,
                                    TagSecret& out)
{
    auto shadow = std::make_unique<PrivateShadow>();
    DerivePrivateShadow(key, *shadow);
    DeriveSecretFromShadow(slot, *shadow, timestamp, out);
}
} // namespace osn
