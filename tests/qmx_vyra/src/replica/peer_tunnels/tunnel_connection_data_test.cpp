/*
 * Checks how connection data is sealed and read back, and how a tunnel's identifier and key are
 * derived, without a network or a contact book. Most tests start from a Sealed, which seals fixed
 * inputs in its constructor; they then open the body with the key, read the clear part without it,
 * or first spoil the length, a byte or the key. The last test builds the SHA-256 input by hand and
 * compares digests.
 */
#include "qmx_vyra/src/replica/peer_tunnels/tunnel_connection_data.h"

#include "Nubo/core/ext/ipp/sha256.h"
#include "qmx_net/src/mrc/contact_point.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>

using namespace osn;

namespace
{
struct Sealed
{
    uint8_t key[32], secret[32], nonce[24];
    // The 8 spare bytes let a test pass a longer length and stay inside the buffer.
    uint8_t data[CONNECTION_DATA_SIZE + 8];
    ConnectionBody body;

    Sealed()
    {
        std::memset(key, 7, 32);
        std::memset(secret, 9, 32);
        std::memset(nonce, 3, 24);
        // The filler is nonzero, so the bytes after the sealed data differ from fresh zeroed
        // memory.
        std::memset(data, 0xEE, sizeof(data));
        body.scenario = TUNNEL_SCENARIO_FILE_TRANSFER;
        std::memset(body.sender.Bytes, 0xA1, 20);
        std::memset(body.target.Bytes, 0xB2, 20);
        SealConnectionData(key, secret, nonce, 1'700'000'000'000, body, data);
    }
};

std::string Digest(const std::string& bytes)
{
    uint8_t out[32];
    EXPECT_TRUE(ext::ipp::Sha256(bytes.data(), bytes.size(), out));
    return std::string(reinterpret_cast<char*>(out), 32);
}
} // namespace

TEST(TunnelConnectionData, OpensWithTheBoxKeyAndCarriesTheClearPart)
{
    Sealed sealed;
    ConnectionBody body;
    ASSERT_TRUE(OpenConnectionBody(sealed.key, sealed.data, CONNECTION_DATA_SIZE, body));
    EXPECT_EQ(body.scenario, TUNNEL_SCENARIO_FILE_TRANSFER);
    EXPECT_EQ(body.sender, sealed.body.sender);
    EXPECT_EQ(body.target, sealed.body.target);

    ConnectionClearPart clear;
    ASSERT_TRUE(ReadConnectionClearPart(sealed.data, CONNECTION_DATA_SIZE, clear));
    EXPECT_EQ(clear.time, 1'700'000'000'000);
    bool found = false; // the sender picks one of the epoch's subbands
    for(uint32_t subband = 0; subband < jxq::CONTACT_POINT_SUBBANDS; subband++)
        found |= clear.contact_point == jxq::GetContactPointByEpochWithSubband(
                                            sealed.secret, 32, ContactPointEpoch(1'700'000'000'000), subband);
    EXPECT_TRUE(found);
}

TEST(TunnelConnectionData, ShortDataIsRefusedAndLongerDataReadToItsFirstHundredBytes)
{
    Sealed sealed;
    ConnectionBody body;
    ConnectionClearPart clear;
    EXPECT_FALSE(OpenConnectionBody(sealed.key, sealed.data, CONNECTION_DATA_SIZE - 1, body));
    EXPECT_FALSE(ReadConnectionClearPart(sealed.data, CONNECTION_DATA_SIZE - 1, clear));
    EXPECT_TRUE(OpenConnectionBody(sealed.key, sealed.data, CONNECTION_DATA_SIZE + 8, body));
}

TEST(TunnelConnectionData, AChangedByteOrAnotherKeyDoesNotOpen)
{
    // The offsets run from the first byte to the last, 99, so a change in the clear part must also
    // stop the body from opening.
    for(uint32_t at : {0u, 40u, 56u, 99u})
    {
        // Sealing afresh in each round keeps it to one changed byte at a time.
        Sealed sealed;
        sealed.data[at] ^= 1;
        ConnectionBody body;
        EXPECT_FALSE(OpenConnectionBody(sealed.key, sealed.data, CONNECTION_DATA_SIZE, body)) << at;
    }
    Sealed sealed;
    sealed.key[0] ^= 1;
    ConnectionBody body;
    EXPECT_FALSE(OpenConnectionBody(sealed.key, sealed.data, CONNECTION_DATA_SIZE, body));
}

TEST(TunnelConnectionData, TheTunnelValuesAreTheDigestsOfTheSecretAndScenario)
{
    uint8_t secret[32];
    for(int i = 0; i < 32; i++)
        secret[i] = uint8_t(i * 5);
    const std::string s(reinterpret_cast<char*>(secret), 32);
    // Four different bytes make the byte order matter: the digest takes the scenario as it lies in
    // memory, 04 03 02 01 on a little-endian machine.
    const TunnelScenario scenario = 0x01020304;
    const std::string n(reinterpret_cast<const char*>(&scenario), 4);
    sec::DataBlock<32> uid;
    sec::DataBlock<32, true> key;
    DeriveTunnelUid(secret, scenario, uid);
    DeriveTunnelSecret(secret, scenario, key);
    // The identifier hashes 32 + 4 + 32 = 68 bytes and the key 4 + 32 + 4 + 32 + 4 = 76, so one
    // secret and scenario give two separate values.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(uid.Bytes), 32), Digest(s + n + s));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key.Bytes), 32), Digest(n + s + n + s + n));
}
