#pragma once
// The secrets of a private slot's versions, which only the owner can derive:
//   private shadow = SHA-256(SHADOW_LABEL_HEAD, the owner's 64-byte private key, SHADOW_LABEL_TAIL)
//   tag secret     = SHA-256(slot as 4-byte little-endian signed, shadow, timestamp as 8-byte
//                    little-endian signed), byte 31 then replaced by the slot's low 8 bits.
// Whoever holds an owner's shadow reads the owner's private slots without the private key. The
// labels are part of the stored and replicated format: every device must use these bytes.
// A save derives from the full slot number; a load from byte 31 of the store key.
//
// Threads: pure functions; any number at once.
// On failure: should SHA-256 fail (OpenSSL out of memory), the secret is all zero.
#include "qmx_net/src/mrc/mrc_keys.h"
#include "qmx_vyra/src/base/private_shadow.h"

#include <cstdint>

namespace osn
{
struct TagSecret : jxq::SecretBlock<32>
{
};

struct DkvsValueSecrets
{
    static constexpr char SHADOW_LABEL_HEAD[2] = {'q', 'v'};
    static constexpr char SHADOW_LABEL_TAIL[6] = {'s', 'h', 'a', 'd', 'o', 'w'};

    static void DerivePrivateShadow(const jxq::ED_PrivateKey& key, PrivateShadow& shadow);
    static void DeriveSecretFromShadow(int slot, const PrivateShadow& shadow, long long timestamp,
                                       TagSecret& out);
    // Through a shadow of its own, wiped and freed before it returns.
    static void DeriveSecret(int slot, const jxq::ED_PrivateKey& key, long long timestamp, TagSecret& out);
};
} // namespace osn
