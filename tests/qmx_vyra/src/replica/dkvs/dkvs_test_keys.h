#pragma once
// Owner key pairs for the replicated store's tests: data key pairs (public key ending in 0) grown
// from a seed of one repeated byte, so each test names its owners by a small number. Free of the
// test framework, for benchmarks too.
#include "qmx_net/src/mrc/mrc_root_seed.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_key.h"

#include <cstdlib>
#include <cstring>

namespace dkvs_test
{
inline jxq::MrcKeyPair OwnerKeyPair(uint8_t which)
{
    jxq::MrcRootSecretSeed seed;
    std::memset(seed.Bytes, which, sizeof(seed.Bytes));
    jxq::MrcKeyPair pair;
    if(!seed.DeriveDataKeypair("PublicData", pair))
        std::abort(); // every seed has one: the derivation itself is broken
    return pair;
}

inline jxq::MrcDataKey OwnerOf(const jxq::ED_PrivateKey& key)
{
    jxq::MrcDataKey owner;
    std::memcpy(owner.Bytes, key.GetPublicKey().Bytes, 32);
    return owner;
}
} // namespace dkvs_test
