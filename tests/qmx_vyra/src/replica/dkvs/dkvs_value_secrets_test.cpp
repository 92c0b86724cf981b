// The private shadow and the per-version tag secrets: the shadow is fixed by the key and the two
// labels (pinned, since every device must derive the same), the tag secret by the slot, the shadow
// and the timestamp, with the slot's low byte in byte 31.
#include "qmx_vyra/src/replica/dkvs/dkvs_value_secrets.h"

#include "Nubo/core/ext/ipp/sha256.h"
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_test_keys.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using osn::DkvsValueSecrets;
using osn::PrivateShadow;
using osn::TagSecret;

std::string Hex(const uint8_t* p, uint32_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for(uint32_t i = 0; i < n; i++)
        s += digits[p[i] >> 4], s += digits[p[i] & 15];
    return s;
}

TEST(DkvsValueSecrets, TheShadowIsPinnedByTheKeyAndTheLabels)
{
    jxq::ED_PrivateKey key;
    for(uint32_t i = 0; i < 64; i++)
        key.Bytes[i] = uint8_t(i);
    PrivateShadow shadow;
    DkvsValueSecrets::DerivePrivateShadow(key, shadow);
    // SHA-256("qv", bytes 0 to 63, "shadow"): a stored and replicated format.
    uint8_t message[72];
    std::memcpy(message, "qv", 2);
    std::memcpy(message + 2, key.Bytes, 64);
    std::memcpy(message + 66, "shadow", 6);
    uint8_t expected[32];
    ASSERT_TRUE(ext::ipp::Sha256(message, sizeof(message), expected));
    EXPECT_EQ(Hex(shadow.bytes, 32), Hex(expected, 32));

    key.Bytes[63] ^= 1; // the public half counts too
    PrivateShadow other;
    DkvsValueSecrets::DerivePrivateShadow(key, other);
    EXPECT_NE(Hex(other.bytes, 32), Hex(shadow.bytes, 32));
}

TEST(DkvsValueSecrets, TagSecretsOfSlotTimestampAndShadow)
{
    const jxq::MrcKeyPair owner = dkvs_test::OwnerKeyPair(3);
    PrivateShadow shadow;
    DkvsValueSecrets::DerivePrivateShadow(owner, shadow);
    auto tag = [&](int slot, long long timestamp)
    {
        TagSecret t;
        DkvsValueSecrets::DeriveSecretFromShadow(slot, shadow, timestamp, t);
        return Hex(t.Bytes, 32);
    };
    // SHA-256(slot LE32, shadow, timestamp LE64), byte 31 replaced by the slot's low byte.
    uint8_t message[44];
    const int32_t slot = 2;
    const int64_t timestamp = 1700000000123;
    std::memcpy(message, &slot, 4);
    std::memcpy(message + 4, shadow.bytes, 32);
    std::memcpy(message + 36, &timestamp, 8);
    uint8_t expected[32];
    ASSERT_TRUE(ext::ipp::Sha256(message, sizeof(message), expected));
    expected[31] = 2;
    EXPECT_EQ(tag(2, timestamp), Hex(expected, 32));

    EXPECT_NE(tag(2, timestamp + 1), tag(2, timestamp));
    EXPECT_NE(tag(1, timestamp), tag(2, timestamp));
    // A save of slot 258 derives from 258; its key's byte 31 says 2, so a load derives another
    // secret and cannot read it. Only byte 31 agrees.
    const std::string saved = tag(258, timestamp), loaded = tag(2, timestamp);
    EXPECT_NE(saved.substr(0, 62), loaded.substr(0, 62));
    EXPECT_EQ(saved.substr(62), "02");

    TagSecret direct;
    DkvsValueSecrets::DeriveSecret(2, owner, timestamp, direct);
    EXPECT_EQ(Hex(direct.Bytes, 32), tag(2, timestamp));
}
} // namespace
