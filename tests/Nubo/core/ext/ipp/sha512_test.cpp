/*
 * Hashes fixed messages in one call each, turns the raw digest into lowercase hex and compares
 * that text with the expected one.
 */
#include "Nubo/core/ext/ipp/sha512.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
// The FIPS 180 examples, the empty message and a million bytes.
TEST(IppSha512, StandardVectors)
{
    struct Case
    {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
             "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pqrstnopqrstu",
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
        {std::string(1000000, 'a'), "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
                                    "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
    for(const Case& c : cases)
    {
        uint8_t d[ext::ipp::SHA512_SIZE];
        ASSERT_TRUE(ext::ipp::Sha512(c.message.data(), c.message.size(), d));
        std::string hex;
        // Room for two hex digits and the zero that snprintf appends. The %02x keeps a leading
        // zero, so byte 0x0a becomes "0a" and the text stays at two characters per byte.
        char two[3];
        for(uint8_t byte : d)
            std::snprintf(two, sizeof(two), "%02x", byte), hex += two;
        // On a mismatch the message's length identifies the case; printing the message itself
        // would put a million characters in the log.
        EXPECT_EQ(hex, c.digest) << c.message.size();
    }
}
} // namespace
