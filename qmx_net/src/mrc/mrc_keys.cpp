/*
 * Puts the relay's key types on top of libsodium and turns its zero-for-success answers into bool.
 * Identities are Ed25519 keys; ToX25519 gives the form that key agreement, boxes and sealed boxes
 * take. An EC_Cryptography has to pass Init before Encrypt or Decrypt, since both use the key Init
 * leaves in Bytes.
 */
#include "qmx_net/src/mrc/mrc_keys.h"

#include "Nubo/core/ext/ipp/primitives/byte_swap.h"
#include "Nubo/core/ext/ipp/primitives/crc32.h"

#include <sodium.h>

namespace jxq
{
namespace
{
// libsodium picks its fastest code paths once, when the library starts.
struct SodiumStart
{
    // sodium_init answers 0 the first time and 1 when the library is already started, so both
    // count as ready.
    bool ready = sodium_init() >= 0;
} g_sodium_start;
} // namespace

void PublicKey::GetDefaultName(rt::String& out) const
{
    // The remainder keeps the number to at most eight digits: 4000000042 becomes 42.
    uint32_t c = ext::ipp::SwapBytes(ext::ipp::Crc32(Bytes, LEN, 0));
    out = rt::String_Ref("#") + (c % 100000000u);
}

void ED_PrivateKey::Sign(const void* data, uint32_t len, uint8_t signature[SIGNATURE_SIZE]) const
{
    crypto_sign_ed25519_detached(signature, nullptr, static_cast<const unsigned char*>(data), len, Bytes);
}

bool ED_PrivateKey::ToX25519(EC_PublicKey& public_key, EC_PrivateKey& private_key) const
{
    // The public half goes first; when it is no valid point, private_key is not written.
    return jxq::ToX25519(GetPublicKey(), public_key) &&
           crypto_sign_ed25519_sk_to_curve25519(private_key.Bytes, Bytes) == 0;
}

bool VerifySignature(const PublicKey& key, const void* data, uint32_t len,
                     const uint8_t signature[SIGNATURE_SIZE])
{
    return crypto_sign_ed25519_verify_detached(signature, static_cast<const unsigned char*>(data), len,
                                               key.Bytes) == 0;
}

bool ToX25519(const PublicKey& key, EC_PublicKey& out)
{
    return crypto_sign_ed25519_pk_to_curve25519(out.Bytes, key.Bytes) == 0;
}

bool EC_SharedSecret::Compute(const EC_PublicKey& peer, const EC_PrivateKey& own)
{
    EC_PublicKey own_public;
    if(crypto_scalarmult(Bytes, own.Bytes, peer.Bytes) != 0 ||
       crypto_scalarmult_base(own_public.Bytes, own.Bytes) != 0)
        return false;
    // Each side has own and peer swapped, but XOR gives the same result in either order, so both
    // reach the same 32 bytes.
    dwop::xor_to(DWords, own_public.DWords);
    dwop::xor_to(DWords, peer.DWords);
    return true;
}

bool EC_Cryptography::Init(const EC_PublicKey& peer, const EC_PrivateKey& own)
{
    return crypto_box_beforenm(Bytes, peer.Bytes, own.Bytes) == 0;
}

void EC_Cryptography::Encrypt(const uint8_t nonce[BOX_NONCE_SIZE], const void* data, uint32_t len,
                              uint8_t* out) const
{
    // libsodium takes the ciphertext pointer before the authenticator's, while the box stores the
    // authenticator first. 100 bytes of data fill 116 bytes of out. A nonce must not repeat under
    // the same key.
    crypto_box_detached_afternm(out + BOX_MAC_SIZE, out, static_cast<const unsigned char*>(data), len, nonce,
                                Bytes);
}

bool EC_Cryptography::Decrypt(const uint8_t nonce[BOX_NONCE_SIZE], const void* data, uint64_t len,
                              uint8_t* out) const
{
    // Without this test len - BOX_MAC_SIZE would wrap round to a huge length.
    if(len < BOX_MAC_SIZE)
        return false;
    const auto* box = static_cast<const unsigned char*>(data);
    return crypto_box_open_detached_afternm(out, box + BOX_MAC_SIZE, box, len - BOX_MAC_SIZE, nonce, Bytes) ==
           0;
}

bool SealToKey(const EC_PublicKey& to, const void* data, uint32_t len, uint8_t* out)
{
    return crypto_box_seal(out, static_cast<const unsigned char*>(data), len, to.Bytes) == 0;
}

bool OpenSealed(const EC_PublicKey& own_public, const EC_PrivateKey& own, const void* data, uint32_t len,
                uint8_t* out)
{
    return len >= SEALED_BOX_OVERHEAD && crypto_box_seal_open(out, static_cast<const unsigned char*>(data),
                                                              len, own_public.Bytes, own.Bytes) == 0;
}
} // namespace jxq
