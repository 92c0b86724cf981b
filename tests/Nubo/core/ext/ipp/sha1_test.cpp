/*
 * Compares Sha1 with published digests, from the empty message to a million bytes, after turning
 * the raw digest into lower-case hex.
 */
#include "Nubo/core/ext/ipp/sha1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
std::string Hex(const uint8_t* d)
{
    std::string s;
    // Room for two digits and the terminator snprintf adds. The format keeps leading zeros, so a
    // byte of 9 becomes "09" and the text is always 40 characters long.
    char two[3];
    for(uint32_t i = 0; i < ext::ipp::SHA1_SIZE; i++)
        std::snprintf(two, sizeof(two), "%02x", d[i]), s += two;
    return s;
}

// The FIPS 180 examples, with the empty message and a message of a million bytes (many blocks).
TEST(IppSha1, StandardVectors)
{
    struct Case
    {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for(const Case& c : cases)
    {
        uint8_t d[ext::ipp::SHA1_SIZE];
        ASSERT_TRUE(ext::ipp::Sha1(c.message.data(), c.message.size(), d));
        EXPECT_EQ(Hex(d), c.digest) << c.message.size();
    }
}
} // namespace
