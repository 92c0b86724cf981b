#include "Nubo/core/ext/ipp/aes256_cbc.h"

#include "tests/Nubo/core/ext/ipp/cipher_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
using cipher_test::Bytes;

using namespace cipher_test::nist_cbc256;

TEST(IppAes256Cbc, StandardVectorBothWaysAndInPlace)
{
    Bytes out(PLAIN.size());
    ASSERT_TRUE(ext::ipp::Aes256CbcEncrypt(KEY.data(), IV.data(), PLAIN.data(), out.data(), 32));
    EXPECT_EQ(out, CIPHER);
    ASSERT_TRUE(ext::ipp::Aes256CbcDecrypt(KEY.data(), IV.data(), CIPHER.data(), out.data(), 32));
    EXPECT_EQ(out, PLAIN);

    Bytes in_place = PLAIN;
    ASSERT_TRUE(ext::ipp::Aes256CbcEncrypt(KEY.data(), IV.data(), in_place.data(), in_place.data(), 32));
    EXPECT_EQ(in_place, CIPHER);
    ASSERT_TRUE(ext::ipp::Aes256CbcDecrypt(KEY.data(), IV.data(), in_place.data(), in_place.data(), 32));
    EXPECT_EQ(in_place, PLAIN);
}

// A context left from a call with another key or direction changes nothing, and no padding block
// is added or expected.
TEST(IppAes256Cbc, CallsDoNotLeakStateAndAddNoPadding)
{
    Bytes other_key(32, 0x11), out(32), scratch(48);
    ASSERT_TRUE(ext::ipp::Aes256CbcDecrypt(other_key.data(), IV.data(), CIPHER.data(), scratch.data(), 32));
    ASSERT_TRUE(ext::ipp::Aes256CbcEncrypt(KEY.data(), IV.data(), PLAIN.data(), out.data(), 16));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Bytes(CIPHER.begin(), CIPHER.begin() + 16));
    EXPECT_TRUE(ext::ipp::Aes256CbcEncrypt(KEY.data(), IV.data(), PLAIN.data(), out.data(), 0));
}

// A thread keeps the key of its last call per direction: only the same bytes reuse it (a key
// changed in place, at the same address, is keyed afresh), and every call chains from its own IV.
TEST(IppAes256Cbc, AKeptKeyServesOnlyItsOwnBytesAndEachCallStartsAtItsIv)
{
    const Bytes first(CIPHER.begin(), CIPHER.begin() + 16), second(CIPHER.begin() + 16, CIPHER.end());
    Bytes key = KEY, out(32), back(16);
    ASSERT_TRUE(ext::ipp::Aes256CbcEncrypt(key.data(), IV.data(), PLAIN.data(), out.data(), 32));
    // The second block alone, with the first ciphertext block as its IV.
    ASSERT_TRUE(ext::ipp::Aes256CbcEncrypt(key.data(), first.data(), PLAIN.data() + 16, out.data(), 16));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), second);
    ASSERT_TRUE(ext::ipp::Aes256CbcDecrypt(key.data(), IV.data(), CIPHER.data(), out.data(), 32));
    ASSERT_TRUE(ext::ipp::Aes256CbcDecrypt(key.data(), first.data(), second.data(), back.data(), 16));
    EXPECT_EQ(back, Bytes(PLAIN.begin() + 16, PLAIN.end()));

    key[31] ^= 1;
    ASSERT_TRUE(ext::ipp::Aes256CbcEncrypt(key.data(), IV.data(), PLAIN.data(), out.data(), 16));
    EXPECT_NE(Bytes(out.begin(), out.begin() + 16), first);
    ASSERT_TRUE(ext::ipp::Aes256CbcDecrypt(key.data(), IV.data(), CIPHER.data(), back.data(), 16));
    EXPECT_NE(back, Bytes(PLAIN.begin(), PLAIN.begin() + 16));
    key[31] ^= 1;
    ASSERT_TRUE(ext::ipp::Aes256CbcEncrypt(key.data(), IV.data(), PLAIN.data(), out.data(), 16));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), first);
}

TEST(IppAes256Cbc, PartialBlocksAreRefused)
{
    Bytes out(48);
    for(uint32_t len : {1u, 15u, 17u, 31u})
    {
        EXPECT_FALSE(ext::ipp::Aes256CbcEncrypt(KEY.data(), IV.data(), PLAIN.data(), out.data(), len)) << len;
        EXPECT_FALSE(ext::ipp::Aes256CbcDecrypt(KEY.data(), IV.data(), CIPHER.data(), out.data(), len))
            << len;
    }
}

// Every thread has a context of its own: many at once still give the standard answer.
TEST(IppAes256Cbc, ThreadsAtOnce)
{
    EXPECT_TRUE(cipher_test::HoldsOnThreadsAtOnce(
        []
        {
            Bytes out(32);
            return ext::ipp::Aes256CbcEncrypt(KEY.data(), IV.data(), PLAIN.data(), out.data(), 32) &&
                   out == CIPHER;
        }));
}
} // namespace
