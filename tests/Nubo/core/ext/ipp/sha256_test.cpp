#include "Nubo/core/ext/ipp/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
std::string Hex(const uint8_t (&d)[ext::ipp::SHA256_SIZE])
{
    std::string hex;
    char two[3];
    for(uint8_t byte : d)
        std::snprintf(two, sizeof(two), "%02x", byte), hex += two;
    return hex;
}

struct Case
{
    std::string message;
    const char* digest;
};

// The FIPS 180 examples and the empty message.
const Case CASES[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

TEST(IppSha256, StandardVectors)
{
    for(const Case& c : CASES)
    {
        uint8_t d[ext::ipp::SHA256_SIZE];
        ASSERT_TRUE(ext::ipp::Sha256(c.message.data(), c.message.size(), d));
        EXPECT_EQ(Hex(d), c.digest) << c.message.size();
    }
}

// Split at every point, into three pieces with an empty one among them, one stream giving digest
// after digest: each is the one-call digest, so Finalize starts the next one clean.
TEST(IppSha256, AStreamOverPiecesGivesTheOneCallDigest)
{
    ext::ipp::Sha256Stream stream;
    for(const Case& c : CASES)
        for(size_t cut = 0; cut <= c.message.size(); cut++)
        {
            stream.Update(c.message.data(), cut);
            stream.Update(c.message.data() + cut, 0);
            stream.Update(c.message.data() + cut, c.message.size() - cut);
            uint8_t d[ext::ipp::SHA256_SIZE];
            ASSERT_TRUE(stream.Finalize(d));
            EXPECT_EQ(Hex(d), c.digest) << c.message.size() << " cut at " << cut;
        }
    // A million bytes in odd pieces: many blocks, pieces across block ends.
    const std::string a(1000, 'a');
    for(int i = 0; i < 1000; i++)
        stream.Update(a.data(), 1000);
    uint8_t d[ext::ipp::SHA256_SIZE];
    ASSERT_TRUE(stream.Finalize(d));
    EXPECT_EQ(Hex(d), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}
} // namespace
