/*
 * Builds, reads and opens the record an outgoing peer tunnel carries, and derives the tunnel's uid
 * and secret. The receiver works in two steps: ReadConnectionClearPart gives the contact point and
 * time while the sender is still unknown, and OpenConnectionBody needs the box key of the pair
 * once it is known. No state is kept between calls.
 */
#include "qmx_vyra/src/replica/peer_tunnels/tunnel_connection_data.h"

#include "Nubo/core/ext/ipp/sha256.h"
#include "qmx_net/src/mrc/contact_point.h"
#include "qmx_net/src/mrc/mrc_keys.h"
#include "qmx_net/src/mrc/net_timestamp.h"

#include <sodium.h>

#include <cstring>

namespace osn
{
namespace
{
// Each offset is the end of the field before it: 24 + 8 + 8 + 16 = 56, and 56 + 44 = 100. The tag
// must stay directly before the box, because OpenConnectionBody passes both as one run.
constexpr uint32_t NONCE_AT = 0, POINT_AT = 24, TIME_AT = 32, TAG_AT = 40, BOX_AT = 56;
constexpr uint32_t BODY_SIZE = 44;
static_assert(BOX_AT + BODY_SIZE == CONNECTION_DATA_SIZE);

void PackBody(const ConnectionBody& body, uint8_t out[BODY_SIZE])
{
    std::memcpy(out, &body.scenario, 4);
    std::memcpy(out + 4, body.sender.Bytes, 20);
    std::memcpy(out + 24, body.target.Bytes, 20);
}
} // namespace

uint32_t ContactPointEpoch(int64_t network_ms)
{
    // Shifting as unsigned brings zero bits into a negative time, not copies of its sign.
    return uint32_t(uint64_t(network_ms) >> jxq::CONTACT_POINT_EPOCH_SHIFT) & jxq::NetTimestamp::EPOCH_MASK;
}

void SealConnectionData(const uint8_t box_key[32], const uint8_t secret[32], const uint8_t nonce[24],
                        int64_t network_ms, const ConnectionBody& body, uint8_t out[CONNECTION_DATA_SIZE])
{
    uint8_t plain[BODY_SIZE];
    PackBody(body, plain);
    std::memcpy(out + NONCE_AT, nonce, 24);
    // The point comes from the same network_ms that is written below, so the receiver can
    // recompute it from the clear time.
    const uint64_t point = jxq::GetContactPointByEpoch(secret, 32, ContactPointEpoch(network_ms));
    std::memcpy(out + POINT_AT, &point, 8);
    std::memcpy(out + TIME_AT, &network_ms, 8);
    // A nonce must not be used twice under one box key.
    crypto_box_detached_afternm(out + BOX_AT, out + TAG_AT, plain, BODY_SIZE, nonce, box_key);
    sodium_memzero(plain, sizeof(plain));
}

bool ReadConnectionClearPart(const void* data, uint32_t length, ConnectionClearPart& out)
{
    if(length < CONNECTION_DATA_SIZE)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::memcpy(&out.contact_point, bytes + POINT_AT, 8);
    std::memcpy(&out.time, bytes + TIME_AT, 8);
    return true;
}

bool OpenConnectionBody(const uint8_t box_key[32], const void* data, uint32_t length, ConnectionBody& out)
{
    if(length < CONNECTION_DATA_SIZE)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    jxq::EC_Cryptography box;
    std::memcpy(box.Bytes, box_key, 32);
    uint8_t plain[BODY_SIZE];
    // The length is 100 - 40 = 60: the 16-byte tag and the 44-byte box. On failure out keeps its
    // old values.
    if(!box.Decrypt(bytes + NONCE_AT, bytes + TAG_AT, CONNECTION_DATA_SIZE - TAG_AT, plain))
        return false;
    std::memcpy(&out.scenario, plain, 4);
    std::memcpy(out.sender.Bytes, plain + 4, 20);
    std::memcpy(out.target.Bytes, plain + 24, 20);
    return true;
}

void DeriveTunnelUid(const uint8_t secret[32], TunnelScenario scenario, sec::DataBlock<32>& out)
{
    ext::ipp::Sha256Stream sha;
    sha.Update(secret, 32);
    sha.Update(&scenario, 4);
    sha.Update(secret, 32);
    (void)sha.Finalize(out.Bytes);
}

void DeriveTunnelSecret(const uint8_t secret[32], TunnelScenario scenario, sec::DataBlock<32, true>& out)
{
    ext::ipp::Sha256Stream sha;
    // Two rounds and the closing scenario hash 76 bytes, against the uid's 68 in another order, so
    // the uid does not give away the secret.
    for(int i = 0; i < 2; i++)
    {
        sha.Update(&scenario, 4);
        sha.Update(secret, 32);
    }
    sha.Update(&scenario, 4);
    (void)sha.Finalize(out.Bytes);
}
} // namespace osn
