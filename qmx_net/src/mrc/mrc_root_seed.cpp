#include "qmx_net/src/mrc/mrc_root_seed.h"

#include "Nubo/core/ext/ipp/sha256.h"

#include <sodium.h>

#include <cstring>

namespace jxq
{
namespace
{
// The pair of a 32-byte seed; its public key lands in the secret key's second half.
void _KeyPairOf(const SecretBlock<32>& seed, MrcKeyPair& out)
{
    PublicKey unused;
    crypto_sign_ed25519_seed_keypair(unused.Bytes, out.Bytes, seed.Bytes);
}
} // namespace

bool MrcRootSecretSeed::DeriveSocialIdKeypair(MrcKeyPair& out) const
{
    SecretBlock<32> seed32;
    if(!ext::ipp::Sha256(Bytes, KEY_BYTES, seed32.Bytes))
        return false;
    _KeyPairOf(seed32, out);
    return true;
}

bool MrcRootSecretSeed::DeriveDataKeypair(const rt::String_Ref& name, MrcKeyPair& out) const
{
    thread_local ext::ipp::Sha256Stream sha;
    sha.Update(Bytes, KEY_BYTES);
    sha.Update(name.Begin(), name.GetLength());
    sha.Update(Bytes, KEY_BYTES);
    SecretBlock<32> seed32;
    if(!sha.Finalize(seed32.Bytes))
        return false;
    for(;;)
    {
        _KeyPairOf(seed32, out);
        if(out.Bytes[63] == 0)
            return true;
        seed32.DWords[0]++; // the first four bytes as a little-endian number
    }
}
} // namespace jxq
