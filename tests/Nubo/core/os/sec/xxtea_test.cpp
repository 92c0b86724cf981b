/*
 * Compares the block cipher with a second implementation kept in this file, then decrypts to get
 * the input back. A round trip alone would also pass if both directions shared the same mistake,
 * so the encrypted words are compared first. Sizes are passed in bytes, while the cipher works on
 * whole 32-bit words.
 */
#include "Nubo/core/os/sec/xxtea.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
const uint32_t KEY[4] = {0x01234567u, 0x89ABCDEFu, 0xFEDCBA98u, 0x76543210u};

// The published reference form of the cipher, written independently of the one under test.
#define MX (((z >> 5 ^ y << 2) + (y >> 3 ^ z << 4)) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z)))
void ReferenceEncode(uint32_t* v, int n, const uint32_t k[4])
{
    uint32_t y, z = v[n - 1], sum = 0, e;
    // Shorter blocks get more rounds: 2 words take 32, 13 words take 10.
    unsigned p, rounds = 6 + 52 / n;
    do
    {
        sum += 0x9E3779B9u;
        // The MX macro reads y, z, sum, p, e and k by name, so these locals must keep their names.
        e = (sum >> 2) & 3;
        for(p = 0; p < unsigned(n - 1); p++)
            y = v[p + 1], z = v[p] += MX;
        y = v[0];
        z = v[n - 1] += MX;
    } while(--rounds);
}
#undef MX
} // namespace

TEST(Xxtea, MatchesTheReferenceAndRoundTrips)
{
    for(uint32_t words : {2u, 3u, 6u, 13u})
    {
        uint32_t plain[13], data[13], expected[13];
        for(uint32_t i = 0; i < words; i++)
            plain[i] = 0x9E3779B9u * (i + 1);
        std::memcpy(data, plain, sizeof(plain));
        std::memcpy(expected, plain, sizeof(plain));
        ReferenceEncode(expected, int(words), KEY);
        os::xxtea_encode(KEY, data, words * 4);
        EXPECT_EQ(0, std::memcmp(data, expected, words * 4)) << words;
        os::xxtea_decode(KEY, data, words * 4);
        EXPECT_EQ(0, std::memcmp(data, plain, words * 4)) << words;
    }
}

TEST(Xxtea, LeavesShortBlocksAndTrailingBytesAlone)
{
    uint32_t one = 0xAABBCCDDu;
    os::xxtea_encode(KEY, &one, 4);
    // Seven bytes still hold only one whole word, and the cipher needs two.
    os::xxtea_decode(KEY, &one, 7);
    EXPECT_EQ(one, 0xAABBCCDDu);

    // 10 bytes: two words are ciphered, the two bytes after them stay.
    unsigned char block[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    os::xxtea_encode(KEY, reinterpret_cast<uint32_t*>(block), 10);
    EXPECT_EQ(block[8], 9);
    EXPECT_EQ(block[11], 12);
    os::xxtea_decode(KEY, reinterpret_cast<uint32_t*>(block), 10);
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[7], 8);
}
