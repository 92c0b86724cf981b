#pragma once
// jxq::MrcRootSecretSeed: the 28 bytes an identity grows from. Its first 27 bytes derive every key
// pair of a user (or of a tiny group or community) and are what the recovery words carry; the 28th
// is a check byte that takes part in no key.
//
// The identity key pair is the Ed25519 pair of SHA-256(seed); a named data key pair ("PublicData"
// is the one greetings carry) is the first Ed25519 pair, from SHA-256(seed, name, seed) counted up
// in its first four bytes (little-endian), whose public key ends in a zero byte, so a key that does
// not end in zero is never a data key.
//
// Threads: a value; the derivations are pure and may run on any number of threads at once.
// On failure (OpenSSL cannot hash): false, and the key pair is unspecified.
#include "Nubo/core/os/sec/data_block.h"
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/mrc/mrc_keys.h"

namespace jxq
{
struct MrcRootSecretSeed : SecretBlock<28>
{
    static constexpr uint32_t KEY_BYTES = 27; // the 28th is the check byte

    bool DeriveSocialIdKeypair(MrcKeyPair& out) const;
    bool DeriveDataKeypair(const rt::String_Ref& name, MrcKeyPair& out) const;
};
} // namespace jxq
