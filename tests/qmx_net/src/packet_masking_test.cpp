#include "qmx_net/src/packet_masking.h"

#include "qmx_net/src/net_address.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <vector>

namespace
{
// The masking rule as written: whole little-endian words, then the last bytes one by one.
std::vector<uint8_t> MaskedByTheRule(std::vector<uint8_t> data, uint32_t key)
{
    size_t i = 0;
    for(; i + 4 <= data.size(); i += 4)
        for(int k = 0; k < 4; k++)
            data[i + k] ^= uint8_t(key >> (8 * k));
    for(int k = 0; i < data.size(); i++, k++)
        data[i] ^= uint8_t(key >> (8 * k));
    return data;
}

// Every short length, and those about each block size and where the short form gives way to the
// long one.
std::vector<uint32_t> Lengths()
{
    std::vector<uint32_t> lengths;
    for(uint32_t n = 0; n <= 40; n++)
        lengths.push_back(n);
    for(uint32_t edge : {64u, 128u, 256u, 320u, 1400u})
        for(uint32_t n = edge - 5; n <= edge + 5; n++)
            lengths.push_back(n);
    return lengths;
}

TEST(PacketMasking, FollowsTheRuleAtEveryLength)
{
    const uint32_t key = 0xA1B2C3D4;
    for(uint32_t n : Lengths())
    {
        std::vector<uint8_t> data(n);
        for(uint32_t i = 0; i < n; i++)
            data[i] = uint8_t(i * 37 + 1);
        std::vector<uint8_t> masked = data;
        jxq::MaskBytes(masked.data(), n, key);
        EXPECT_EQ(masked, MaskedByTheRule(data, key)) << n;
        jxq::MaskBytes(masked.data(), n, key);
        EXPECT_EQ(masked, data) << n;
    }
}

TEST(PacketMasking, ShortPacketsAreMaskedByteByByte)
{
    uint8_t three[3] = {0, 0, 0};
    jxq::MaskBytes(three, 3, 0x44332211);
    EXPECT_EQ(three[0], 0x11);
    EXPECT_EQ(three[1], 0x22);
    EXPECT_EQ(three[2], 0x33);
}

// The key functions are wire format: a node with other constants cannot read its peers.
TEST(PacketMasking, KeyFunctionsArePinned)
{
    EXPECT_EQ(jxq::MaskingLengthKey(5), 0xC3A5C85Cu ^ (5u * 0x9E3779B1u));
    EXPECT_EQ(jxq::MaskingLengthKey(1400), 0xFCC4B7A4u);
    EXPECT_EQ(jxq::MaskingPortKey(5000), 0x27D4EB2Fu ^ (5000u * 0x85EBCA77u));
    EXPECT_EQ(jxq::MaskingPortKey(80), 0xFE7BAE1Fu);

    jxq::IPv4 v4;
    inet_pton(AF_INET, "1.2.3.4", &v4.IP);
    v4.Port = htons(80);
    EXPECT_EQ(jxq::AddressSignatureOf(v4), 0x04030201u ^ jxq::MaskingPortKey(80));
    EXPECT_EQ(jxq::NetworkAddress(v4).GetAddressSignature(), jxq::AddressSignatureOf(v4));

    jxq::IPv6 v6;
    inet_pton(AF_INET6, "102:304:506:708:90a:b0c:d0e:f10", v6.IP);
    v6.Port = htons(443);
    uint32_t words = 0x04030201u ^ 0x08070605u ^ 0x0C0B0A09u ^ 0x100F0E0Du;
    EXPECT_EQ(jxq::AddressSignatureOf(v6), words ^ jxq::MaskingPortKey(443));
    EXPECT_EQ(jxq::NetworkAddress(v6).GetAddressSignature(), jxq::AddressSignatureOf(v6));
}
} // namespace
