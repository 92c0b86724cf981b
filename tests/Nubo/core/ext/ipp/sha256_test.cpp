#include "Nubo/core/ext/ipp/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
// The FIPS 180 examples and the empty message.
TEST(IppSha256, StandardVectors)
{
    struct Case
    {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for(const Case& c : cases)
    {
        uint8_t d[ext::ipp::SHA256_SIZE];
        ASSERT_TRUE(ext::ipp::Sha256(c.message.data(), c.message.size(), d));
        std::string hex;
        char two[3];
        for(uint8_t byte : d)
            std::snprintf(two, sizeof(two), "%02x", byte), hex += two;
        EXPECT_EQ(hex, c.digest) << c.message.size();
    }
}
} // namespace
