/*
 * Turns a text into a repeatable Ed25519 key pair by hashing it into a seed, and reads the owner
 * key back out of a private key.
 */
#include "qmx_vyra/src/replica/dkvs/dkvs_test_key.h"

#include "Nubo/core/ext/ipp/sha256.h"

#include <sodium.h>

#include <cstring>

namespace osn
{
jxq::MrcKeyPair DkvsTestKeyPair(const rt::String_Ref& text)
{
    uint8_t seed[32];
    ext::ipp::Sha256(text.Begin(), text.GetLength(), seed);
    jxq::MrcKeyPair pair;
    for(;;)
    {
        uint8_t public_key[32];
        crypto_sign_ed25519_seed_keypair(public_key, pair.Bytes, seed);
        // Libsodium's 64-byte secret key ends with the public key, so byte 63 is the public key's
        // last.
        if(pair.Bytes[63] == 0)
            break;
        uint32_t first;
        std::memcpy(&first, seed, 4);
        first++;
        std::memcpy(seed, &first, 4);
    }
    sodium_memzero(seed, sizeof(seed));
    return pair;
}

jxq::MrcDataKey DkvsOwnerOf(const jxq::ED_PrivateKey& key)
{
    jxq::MrcDataKey owner;
    std::memcpy(owner.Bytes, key.Bytes + 32, 32);
    return owner;
}
} // namespace osn
