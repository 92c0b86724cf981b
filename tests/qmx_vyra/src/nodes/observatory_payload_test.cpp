// The push payload: the device record's layout, the recipients' push targets, and the sealed box
// that the push service's key opens; no token means no device record, no keys no payload.
#include "qmx_vyra/src/nodes/observatory_payload.h"

#include "qmx_vyra/src/base/contact_user.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>

namespace
{
// Plays the push service that receives a sealed payload. Its Ed25519 pair is new for each test,
// and the fixture installs the public half in every key slot, so the payload opens whichever slot
// was used. Open turns the pair into X25519 keys, skips the byte in front of the box and returns
// the plain records. The tests append records, seal them with Finalize, and compare the opened
// bytes with the layout by offset.
struct ServiceKey
{
    uint8_t ed_public[crypto_sign_PUBLICKEYBYTES], ed_secret[crypto_sign_SECRETKEYBYTES];
    ServiceKey() { crypto_sign_keypair(ed_public, ed_secret); }

    // The sub-records the payload sealed, or empty when it does not open.
    std::string Open(const osn::SealedObservatoryPayload& payload) const
    {
        uint8_t x_public[32], x_secret[32];
        // The size is checked before the subtraction below: under 49 bytes (1 in front and 48 of
        // the seal), the unsigned length would wrap around.
        if(crypto_sign_ed25519_pk_to_curve25519(x_public, ed_public) != 0 ||
           crypto_sign_ed25519_sk_to_curve25519(x_secret, ed_secret) != 0 ||
           payload.GetSize() < 1 + crypto_box_SEALBYTES)
            return {};
        std::string out(payload.GetSize() - 1 - crypto_box_SEALBYTES, '\0');
        if(crypto_box_seal_open(reinterpret_cast<uint8_t*>(out.data()), payload.GetData() + 1,
                                payload.GetSize() - 1, x_public, x_secret) != 0)
            return {};
        return out;
    }
};

class ObservatoryPayload : public ::testing::Test
{
protected:
    ServiceKey key;
    // The keys are shared by the whole process, so the earlier ones are kept here and put back in
    // TearDown.
    std::array<jxq::PublicKey, osn::OBSERVATORY_KEYS> before{};

    void SetUp() override
    {
        for(uint32_t i = 0; i < osn::OBSERVATORY_KEYS; i++)
            before[i] = osn::GetObservatoryPublicKey(i);
        std::array<jxq::PublicKey, osn::OBSERVATORY_KEYS> keys{};
        for(jxq::PublicKey& k : keys)
            std::memcpy(k.Bytes, key.ed_public, 32);
        osn::SetObservatoryPublicKeys(keys);
    }
    void TearDown() override { osn::SetObservatoryPublicKeys(before); }
};

TEST_F(ObservatoryPayload, TheDeviceRecordAndPushTargetsAreSealedToTheServiceKey)
{
    osn::ObservatoryDevice device;
    device.push_token = "tok3n";
    device.location = 0x1234;
    device.locale = 7;
    device.model = 9;
    std::memset(device.own_push_target, 0xAB, sizeof(device.own_push_target));
    osn::SealedObservatoryPayload payload(device);
    payload.AppendDeviceData(true, false);
    osn::ContactUser* person = osn::ContactUser::Allocate("p", {}, 0);
    std::memset(person->Address, 0x42, 32);
    payload.AppendPushData(*person);
    uint8_t target[20];
    // Computed before the contact is freed, for the comparison with the opened record.
    person->ComputePushTarget(target);
    osn::Contact::Free(person);
    const uint32_t plain = payload.GetSize();
    // Tag 1, fixed part 33, token 5, then tag 1 and push target 20: 60 bytes in all.
    EXPECT_EQ(plain, 1u + 33 + 5 + 1 + 20);
    ASSERT_TRUE(payload.Finalize());
    EXPECT_TRUE(payload.IsFinalized());
    // Sealing adds 48 bytes for the box and one in front of it, so 60 become 109.
    EXPECT_EQ(payload.GetSize(), plain + 49);
    EXPECT_LT(payload.GetData()[0], 16);

    const std::string records = key.Open(payload);
    ASSERT_EQ(records.size(), plain);
    const auto* at = reinterpret_cast<const uint8_t*>(records.data());
    EXPECT_EQ(at[0], osn::SealedObservatoryPayload::DEVICE_DATA);
    uint32_t magic;
    // Copied out, because a field at an odd offset cannot be read through a wider pointer.
    std::memcpy(&magic, at + 1, 4);
    EXPECT_EQ(magic, 0x2E23D00u);
    // Offset 4 of the record holds the flags: 8 for true and false here, 4 for true and true in
    // the next test.
    EXPECT_EQ(at[1 + 4], 8) << "the second flag was false";
    uint16_t location, token_length;
    std::memcpy(&location, at + 1 + 7, 2);
    std::memcpy(&token_length, at + 1 + 31, 2);
    EXPECT_EQ(location, 0x1234);
    EXPECT_EQ(at[1 + 9], 7);
    EXPECT_EQ(std::string(records, 1 + 10, 20), std::string(20, '\xAB'));
    EXPECT_EQ(at[1 + 30], 9);
    EXPECT_EQ(token_length, 5);
    EXPECT_EQ(records.substr(1 + 33, 5), "tok3n");
    // 1 + 33 + 5 = 39, directly behind the token: the length of the token decides where the next
    // record starts.
    EXPECT_EQ(at[39], osn::SealedObservatoryPayload::PUSH_DATA);
    EXPECT_EQ(std::string(records, 40, 20), std::string(reinterpret_cast<const char*>(target), 20));

    osn::ContactAddress service;
    std::memcpy(service.Bytes, key.ed_public, 32);
    // Every slot holds the same key and the lookup gives the first match. One flipped bit is
    // enough for -1.
    EXPECT_EQ(osn::LookupObservatoryPublicKey(service), 0);
    service.Bytes[0] ^= 1;
    EXPECT_EQ(osn::LookupObservatoryPublicKey(service), -1);
}

TEST_F(ObservatoryPayload, NoTokenMeansNoDeviceRecordAndNoKeysNoPayload)
{
    osn::SealedObservatoryPayload payload(osn::ObservatoryDevice{});
    payload.AppendDeviceData(true, true);
    // Not even the tag is written, so Finalize finds nothing to seal.
    EXPECT_EQ(payload.GetSize(), 0u);
    EXPECT_FALSE(payload.Finalize()) << "nothing to seal";

    osn::ObservatoryDevice device;
    device.push_token = "t";
    osn::SealedObservatoryPayload second(device);
    second.AppendDeviceData(true, true);
    EXPECT_EQ(second.GetSize(), 1u + 33 + 1);
    EXPECT_EQ(second.GetData()[1 + 4], 4);
    // Cleared after the record was appended, so it is Finalize that needs the keys.
    osn::SetObservatoryPublicKeys({});
    EXPECT_FALSE(second.Finalize()) << "a build that sets no keys";
    EXPECT_FALSE(second.IsFinalized());
}
} // namespace
