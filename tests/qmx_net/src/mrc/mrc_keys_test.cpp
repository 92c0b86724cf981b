// Keys: what the seed's bytes derive, the pair secret and boxes between two users, signatures,
// masked secrets and the default names of keys.
#include "qmx_net/src/mrc/hidden_bytes.h"
#include "qmx_net/src/mrc/mrc_keys.h"
#include "qmx_net/src/mrc/mrc_root_seed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

namespace
{
using namespace jxq;

// Byte i is fill + 7 * i modulo 256, so Seed(1) starts 1, 8, 15. The same fill gives the same seed
// in each run, and two different fills differ in every byte.
MrcRootSecretSeed Seed(uint8_t fill)
{
    MrcRootSecretSeed s;
    for(uint32_t i = 0; i < s.LEN; i++)
        s.Bytes[i] = uint8_t(fill + 7 * i);
    return s;
}

struct User
{
    MrcKeyPair id;
    EC_PublicKey x_public;
    EC_PrivateKey x_private;
    explicit User(uint8_t fill)
    {
        // A constructor cannot hold the fatal ASSERT macros, which return from the function, so a
        // failed derivation is reported here and the test goes on.
        EXPECT_TRUE(Seed(fill).DeriveSocialIdKeypair(id));
        EXPECT_TRUE(id.ToX25519(x_public, x_private));
    }
};

// The explicit length keeps zero bytes, which would end a C string early in a key or signature.
std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

TEST(MrcRootSeed, OnlyTheFirst27BytesDeriveKeys)
{
    MrcRootSecretSeed a = Seed(1), checked = Seed(1), other = Seed(1);
    // Index 26 is the last of the 27 bytes that count and index 27 the first that does not.
    // Turning over all of byte 27 must change nothing, while one bit of byte 26 must change both
    // the identity and the data keys.
    checked.Bytes[27] ^= 0xFF;
    other.Bytes[26] ^= 0x01;
    MrcKeyPair ka, kc, ko, da, dc, dout;
    ASSERT_TRUE(a.DeriveSocialIdKeypair(ka) && checked.DeriveSocialIdKeypair(kc) &&
                other.DeriveSocialIdKeypair(ko));
    EXPECT_EQ(Bytes(ka.Bytes, 64), Bytes(kc.Bytes, 64));
    EXPECT_NE(ka.GetPublicKey(), ko.GetPublicKey());
    ASSERT_TRUE(a.DeriveDataKeypair("PublicData", da) && checked.DeriveDataKeypair("PublicData", dc) &&
                other.DeriveDataKeypair("PublicData", dout));
    EXPECT_EQ(Bytes(da.Bytes, 64), Bytes(dc.Bytes, 64));
    EXPECT_NE(da.GetPublicKey(), dout.GetPublicKey());
}

TEST(MrcRootSeed, DataKeysEndInZeroAndNamesGiveUnrelatedPairs)
{
    for(uint8_t fill : {0, 1, 2, 77, 200})
    {
        MrcRootSecretSeed seed = Seed(fill);
        MrcKeyPair identity, public_data, other, again;
        ASSERT_TRUE(seed.DeriveSocialIdKeypair(identity));
        ASSERT_TRUE(seed.DeriveDataKeypair("PublicData", public_data));
        ASSERT_TRUE(seed.DeriveDataKeypair("PrivateInfo", other));
        ASSERT_TRUE(seed.DeriveDataKeypair("PublicData", again));
        EXPECT_EQ(public_data.GetPublicKey().Bytes[31], 0);
        EXPECT_EQ(other.GetPublicKey().Bytes[31], 0);
        // The derivation has no random part: the same seed and name must give the same pair again,
        // or a user could not get the data keys back from the seed.
        EXPECT_EQ(public_data.GetPublicKey(), again.GetPublicKey());
        EXPECT_NE(public_data.GetPublicKey(), other.GetPublicKey());
        EXPECT_NE(public_data.GetPublicKey(), identity.GetPublicKey());
        // Each secret key is the one of its public key.
        for(const MrcKeyPair* pair : {&identity, &public_data, &other})
        {
            uint8_t sig[SIGNATURE_SIZE];
            pair->Sign("statement", 9, sig);
            EXPECT_TRUE(VerifySignature(pair->GetPublicKey(), "statement", 9, sig));
        }
    }
}

TEST(MrcKeys, SignaturesVerifyOnlyForTheirKeyAndBytes)
{
    User a(1), b(2);
    // The text has 31 characters, so the 32 bytes signed below include its closing zero. The check
    // with length 31 leaves out just that zero, and still has to fail.
    const char text[] = "a content key of 32 bytes here!";
    uint8_t sig[SIGNATURE_SIZE];
    a.id.Sign(text, 32, sig);
    EXPECT_TRUE(VerifySignature(a.id.GetPublicKey(), text, 32, sig));
    EXPECT_FALSE(VerifySignature(b.id.GetPublicKey(), text, 32, sig));
    EXPECT_FALSE(VerifySignature(a.id.GetPublicKey(), text, 31, sig));
    sig[5] ^= 1;
    EXPECT_FALSE(VerifySignature(a.id.GetPublicKey(), text, 32, sig));
}

TEST(MrcKeys, TheSharedSecretIsTheSameOnBothSides)
{
    User a(1), b(2), c(3);
    EC_SharedSecret ab, ba, ac;
    // Each side joins the other's public key with its own private key. Both orders must meet in
    // one value, since a box made by one side is opened with the other side's result.
    ASSERT_TRUE(ab.Compute(b.x_public, a.x_private));
    ASSERT_TRUE(ba.Compute(a.x_public, b.x_private));
    ASSERT_TRUE(ac.Compute(c.x_public, a.x_private));
    EXPECT_EQ(ab, ba);
    EXPECT_NE(ab, ac);
    EXPECT_FALSE(ab.IsZero());
    // A point of small order (here zero) yields no secret.
    EC_PublicKey zero = {};
    EC_SharedSecret none;
    EXPECT_FALSE(none.Compute(zero, a.x_private));
}

TEST(MrcKeys, BoxesOpenOnlyForTheirPairNonceAndBytes)
{
    User a(1), b(2), c(3);
    // The first letter names the user whose private key is used and the second the one whose
    // public key is. So ca is what C can compute towards A, which differs from the secret of A and
    // B.
    EC_Cryptography ab, ba, ca;
    ASSERT_TRUE(ab.Init(b.x_public, a.x_private) && ba.Init(a.x_public, b.x_private) &&
                ca.Init(a.x_public, c.x_private));
    uint8_t nonce[BOX_NONCE_SIZE];
    for(uint32_t i = 0; i < BOX_NONCE_SIZE; i++)
        nonce[i] = uint8_t(i);
    const uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t box[BOX_MAC_SIZE + 32], out[32];
    ab.Encrypt(nonce, key, 32, box);
    ASSERT_TRUE(ba.Decrypt(nonce, box, sizeof(box), out));
    EXPECT_EQ(Bytes(out, 32), Bytes(key, 32));
    EXPECT_FALSE(ca.Decrypt(nonce, box, sizeof(box), out)) << "another pair's box";
    nonce[0] ^= 1;
    EXPECT_FALSE(ba.Decrypt(nonce, box, sizeof(box), out));
    // The nonce is restored first, so that the next refusal can only come from the changed byte of
    // the box.
    nonce[0] ^= 1;
    box[BOX_MAC_SIZE + 3] ^= 0x40;
    EXPECT_FALSE(ba.Decrypt(nonce, box, sizeof(box), out));
    EXPECT_FALSE(ba.Decrypt(nonce, box, BOX_MAC_SIZE - 1, out));
}

TEST(MrcKeys, ASealedBoxOpensOnlyForItsRecipient)
{
    User b(2), c(3);
    const uint8_t key[32] = {9, 8, 7};
    uint8_t sealed[SEALED_BOX_OVERHEAD + 32], out[32];
    // Sealing takes no key of a sender, only the recipient's public key; opening needs both halves
    // of the recipient's pair.
    ASSERT_TRUE(SealToKey(b.x_public, key, 32, sealed));
    ASSERT_TRUE(OpenSealed(b.x_public, b.x_private, sealed, sizeof(sealed), out));
    EXPECT_EQ(Bytes(out, 32), Bytes(key, 32));
    EXPECT_FALSE(OpenSealed(c.x_public, c.x_private, sealed, sizeof(sealed), out));
    EXPECT_FALSE(OpenSealed(b.x_public, b.x_private, sealed, SEALED_BOX_OVERHEAD - 1, out));
}

TEST(MrcHiddenBytes, MaskedSecretsRoundTripAndMoveAtAssignment)
{
    MrcRootSecretSeed seed = Seed(42);
    HiddenBytes<MrcRootSecretSeed> a;
    // The output starts with a known value, so that the failed Reveal can be seen to leave it
    // alone.
    MrcRootSecretSeed out = Seed(0);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_FALSE(a.Reveal(out));
    EXPECT_EQ(out, Seed(0)) << "an empty holder writes nothing";

    a.Hide(seed);
    ASSERT_TRUE(a.Reveal(out));
    EXPECT_EQ(out, seed);
    // A snapshot of the holder's raw memory, mask included. Later comparisons with it show whether
    // the stored bytes changed although the hidden value is the same.
    const std::string held = Bytes(&a, sizeof(a));
    EXPECT_EQ(held.find(Bytes(seed.Bytes, 8)), std::string::npos)
        << "the plain value lies nowhere in the holder";

    HiddenBytes<MrcRootSecretSeed> b;
    b = a;
    EXPECT_NE(Bytes(&b, sizeof(b)), held) << "another run of the mask";
    ASSERT_TRUE(b.Reveal(out));
    EXPECT_EQ(out, seed);
    a.Hide(seed);
    EXPECT_NE(Bytes(&a, sizeof(a)), held) << "hiding again moves too";
    {
        Unmasked<MrcRootSecretSeed> plain(a);
        ASSERT_TRUE(plain.ok());
        EXPECT_EQ(*plain, seed);
    }
    HiddenBytes<ED_PrivateKey> empty, copy;
    copy = empty;
    EXPECT_TRUE(copy.IsEmpty());
    a.Clear();
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_FALSE(Unmasked<MrcRootSecretSeed>(a).ok());
}

TEST(MrcKeys, DefaultNamesAreAHashAndOneToEightDigits)
{
    PublicKey zero = {}, counting;
    for(uint32_t i = 0; i < 32; i++)
        counting.Bytes[i] = uint8_t(i);
    rt::String name;
    zero.GetDefaultName(name);
    // The bytes reversed are 0xAD550A19, which is 2908031513. The name keeps the last eight
    // decimal digits, 08031513, and drops the leading zero.
    EXPECT_EQ(std::string(name.Begin(), name.GetLength()), "#8031513"); // CRC-32 0x190A55AD, reversed
    counting.GetDefaultName(name);
    // The CRC-32 here is 0x91267E8A; reversed it is 0x8A7E2691, or 2323523217, and the last eight
    // digits remain.
    EXPECT_EQ(std::string(name.Begin(), name.GetLength()), "#23523217");
    for(uint8_t fill = 0; fill < 50; fill++)
    {
        User u(fill);
        u.id.GetPublicKey().GetDefaultName(name);
        // A number never starts with zero, except that a remainder of zero would be written as #0.
        EXPECT_TRUE(
            std::regex_match(std::string(name.Begin(), name.GetLength()), std::regex("#[1-9][0-9]{0,7}|#0")))
            << name.Begin();
    }
}
} // namespace
