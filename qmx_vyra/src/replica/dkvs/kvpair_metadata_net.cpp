/*
 * Signs and verifies the first 76 bytes and checksums all 160, so a new work time, day count or
 * nonce needs no new signature but still enters the checksum.
 */
#include "qmx_vyra/src/replica/dkvs/kvpair_metadata_net.h"

#include "Nubo/core/os/crc.h"

namespace osn
{
void KVPairMetadataNet::Sign(const jxq::ED_PrivateKey& owner)
{
    uint8_t made[jxq::SIGNATURE_SIZE];
    owner.Sign(Bytes(), SIGNED_SIZE, made);
    std::memcpy(signature, made, sizeof(made));
}

bool KVPairMetadataNet::VerifySignature() const
{
    jxq::PublicKey owner = key.GetOwner();
    uint8_t held[jxq::SIGNATURE_SIZE];
    std::memcpy(held, signature, sizeof(held));
    return jxq::VerifySignature(owner, Bytes(), SIGNED_SIZE, held);
}

uint32_t KVPairMetadataNet::GetTreeChecksum() const { return os::crc32(Bytes(), SIZE, 0); }
} // namespace osn
