#pragma once
// The relay's keys: Ed25519 identities and signatures, their X25519 forms for key agreement, the
// pair secret two users share, and the precomputed box key of one peer (libsodium underneath).
//
// Keys are 32-byte blocks compared as eight little-endian 32-bit words from word 0, unsigned
// (sec::DataBlock's order), which is how envelopes decide which side of a pair sealed them.
// Blocks that hold secrets wipe themselves when they end.
//
// Threads: values; every function is pure and may run on any number of threads at once.
// On failure: the functions that answer bool answer false for keys that are no valid points, for a
// key agreement that yields zero and for boxes and signatures that do not verify; their outputs are
// then unspecified.
#include "Nubo/core/ext/ipp/secure_wipe.h"
#include "Nubo/core/os/sec/data_block.h"
#include "Nubo/core/rt/string.h"

#include <cstdint>

namespace jxq
{
// Secret bytes, overwritten with zeros when the block ends.
template <uint32_t N> struct SecretBlock : sec::DataBlock<N, true>
{
    ~SecretBlock() { ext::ipp::SecureWipe(this->Bytes, N); }
};

// The identity of a user, a tiny group or a community.
struct PublicKey : sec::DataBlock<32>
{
    // "#" and CRC-32 of the key (zlib's, byte order reversed) mod 100000000 in decimal.
    void GetDefaultName(rt::String& out) const;
};

// The public key that owns a user's replicated values: the data key pairs are derived so that its
// last byte is 0 (mrc_root_seed.h).
struct MrcDataKey : PublicKey
{
};

struct EC_PublicKey : sec::DataBlock<32>
{
};
struct EC_PrivateKey : SecretBlock<32>
{
};
constexpr uint32_t SIGNATURE_SIZE = 64;
constexpr uint32_t BOX_NONCE_SIZE = 24;
constexpr uint32_t BOX_MAC_SIZE = 16;
constexpr uint32_t SEALED_BOX_OVERHEAD = 48;

// An Ed25519 secret key as libsodium holds it: the seed, then the public key.
struct ED_PrivateKey : SecretBlock<64>
{
    const PublicKey& GetPublicKey() const { return *reinterpret_cast<const PublicKey*>(Bytes + 32); }
    void Sign(const void* data, uint32_t len, uint8_t signature[SIGNATURE_SIZE]) const;
    // Both halves in X25519 form.
    bool ToX25519(EC_PublicKey& public_key, EC_PrivateKey& private_key) const;
};

// A key pair derived from a seed (mrc_root_seed.h).
struct MrcKeyPair : ED_PrivateKey
{
};

bool VerifySignature(const PublicKey& key, const void* data, uint32_t len,
                     const uint8_t signature[SIGNATURE_SIZE]);
bool ToX25519(const PublicKey& key, EC_PublicKey& out);

// 32 bytes both sides of a pair compute alike: X25519(own, peer), XORed with the own public key
// and with the peer's.
struct EC_SharedSecret : SecretBlock<32>
{
    bool Compute(const EC_PublicKey& peer, const EC_PrivateKey& own);
};

// The box key of one peer (crypto_box_beforenm), for boxes of a 16-byte authenticator followed by
// the ciphertext.
struct EC_Cryptography : SecretBlock<32>
{
    bool Init(const EC_PublicKey& peer, const EC_PrivateKey& own);
    // out: BOX_MAC_SIZE + len bytes.
    void Encrypt(const uint8_t nonce[BOX_NONCE_SIZE], const void* data, uint32_t len, uint8_t* out) const;
    // data: the authenticator, then len - 16 bytes of ciphertext; out: len - 16 bytes. False for a
    // box that does not open (or len below 16).
    bool Decrypt(const uint8_t nonce[BOX_NONCE_SIZE], const void* data, uint64_t len, uint8_t* out) const;
};

// An anonymous sealed box (crypto_box_seal) to an X25519 key: SEALED_BOX_OVERHEAD + len bytes.
bool SealToKey(const EC_PublicKey& to, const void* data, uint32_t len, uint8_t* out);
bool OpenSealed(const EC_PublicKey& own_public, const EC_PrivateKey& own, const void* data, uint32_t len,
                uint8_t* out);
} // namespace jxq
