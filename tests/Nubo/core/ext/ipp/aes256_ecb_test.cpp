/*
 * Tests one-call AES-256-ECB encryption and decryption against a published vector and against the
 * openssl program. Since calls on one thread may follow others with a different mode, direction or
 * key, one test interleaves them and expects the standard answers regardless. The rest covers
 * lengths that are not whole blocks, the empty input and several threads at once. In-place use is
 * checked by passing the same pointer as input and output.
 */
#include "Nubo/core/ext/ipp/aes256_ecb.h"

#include "tests/support/openssl_enc.h"

#include "tests/Nubo/core/ext/ipp/cipher_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

namespace
{
using cipher_test::Bytes;
using cipher_test::FromHex;

// NIST SP 800-38A, F.1.5 and F.1.6 (ECB-AES256), first two blocks.
const Bytes KEY = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Bytes PLAIN = FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
const Bytes CIPHER = FromHex("f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870");

// Repeatable filler: each step advances the seed modulo 2^32 and keeps its top byte, since the low
// bits of such a generator repeat quickly. Seed 1 becomes 0x41C67EA6, so the first character is
// 0x41, 'A'.
std::string Pattern(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    for(size_t i = 0; i < n; i++)
        s[i] = char((seed = seed * 1103515245u + 12345u) >> 24);
    return s;
}

TEST(IppAes256Ecb, StandardVectorBothWaysAndInPlace)
{
    Bytes out(PLAIN.size());
    ASSERT_TRUE(ext::ipp::Aes256EcbEncrypt(KEY.data(), PLAIN.data(), out.data(), 32));
    EXPECT_EQ(out, CIPHER);
    ASSERT_TRUE(ext::ipp::Aes256EcbDecrypt(KEY.data(), CIPHER.data(), out.data(), 32));
    EXPECT_EQ(out, PLAIN);

    // One buffer goes through both directions, so the decryption starts from what the encryption
    // left in it.
    Bytes in_place = PLAIN;
    ASSERT_TRUE(ext::ipp::Aes256EcbEncrypt(KEY.data(), in_place.data(), in_place.data(), 32));
    EXPECT_EQ(in_place, CIPHER);
    ASSERT_TRUE(ext::ipp::Aes256EcbDecrypt(KEY.data(), in_place.data(), in_place.data(), 32));
    EXPECT_EQ(in_place, PLAIN);
    // Each block on its own: the second block alone gives the second ciphertext block.
    ASSERT_TRUE(ext::ipp::Aes256EcbEncrypt(KEY.data(), PLAIN.data() + 16, out.data(), 16));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Bytes(CIPHER.begin() + 16, CIPHER.end()));
}

// The openssl program's ciphertext of many blocks under two keys, read back and made again.
TEST(IppAes256Ecb, AgreesWithTheOpensslProgramBothWays)
{
    for(uint32_t seed : {1u, 2u})
    {
        // The text is 4144 bytes, exactly 259 blocks. The key comes from another seed, 7 or 14, so
        // that it is not simply the start of the text.
        const std::string key = Pattern(32, seed * 7), plain = Pattern(4096 + 48, seed);
        const auto* k = reinterpret_cast<const uint8_t*>(key.data());
        const std::string reference = testing_support::OpensslEncrypt("aes-256-ecb", plain, k);
        // An empty result ends the whole test as skipped, including the seeds not yet tried.
        if(reference.empty())
            GTEST_SKIP() << "no openssl program";
        // With a padding block the size would be 4160. The check must stop the test on a mismatch,
        // because the decryption below reads out.size() bytes from reference.
        ASSERT_EQ(reference.size(), plain.size()) << "no padding block";
        std::string out(plain.size(), '\0');
        ASSERT_TRUE(ext::ipp::Aes256EcbEncrypt(k, plain.data(), out.data(), uint32_t(out.size())));
        EXPECT_EQ(out, reference) << seed;
        ASSERT_TRUE(ext::ipp::Aes256EcbDecrypt(k, reference.data(), out.data(), uint32_t(out.size())));
        EXPECT_EQ(out, plain) << seed;
    }
}

// A thread's contexts of the other mode, direction or key change nothing: the tunnels' CBC and
// the files' ECB run on the same threads under the same keys.
TEST(IppAes256Ecb, OtherModesDirectionsAndKeysOnTheThreadLeaveNoTrace)
{
    const Bytes iv(16, 0), other_key(32, 0x11);
    Bytes out(32), scratch(32);
    // Gives the thread a CBC encryption under the same key immediately before the ECB one, so
    // reuse decided by the key alone would show.
    ASSERT_TRUE(ext::ipp::Aes256CbcEncrypt(KEY.data(), iv.data(), PLAIN.data() + 16, scratch.data(), 16));
    ASSERT_TRUE(ext::ipp::Aes256EcbEncrypt(KEY.data(), PLAIN.data(), out.data(), 32));
    EXPECT_EQ(out, CIPHER);
    // Two decryptions come first, one in the other mode and one under the other key; the ECB
    // decryption under KEY after them must match neither.
    ASSERT_TRUE(ext::ipp::Aes256CbcDecrypt(KEY.data(), iv.data(), CIPHER.data(), scratch.data(), 32));
    ASSERT_TRUE(ext::ipp::Aes256EcbDecrypt(other_key.data(), CIPHER.data(), scratch.data(), 32));
    EXPECT_NE(scratch, PLAIN);
    ASSERT_TRUE(ext::ipp::Aes256EcbDecrypt(KEY.data(), CIPHER.data(), out.data(), 32));
    EXPECT_EQ(out, PLAIN);

    // A key changed in place, at the same address, is keyed afresh.
    Bytes key = KEY;
    key[0] ^= 1;
    ASSERT_TRUE(ext::ipp::Aes256EcbEncrypt(key.data(), PLAIN.data(), out.data(), 32));
    EXPECT_NE(out, CIPHER);
    // Flipping the same bit again restores the key, and the standard ciphertext must return with
    // it.
    key[0] ^= 1;
    ASSERT_TRUE(ext::ipp::Aes256EcbEncrypt(key.data(), PLAIN.data(), out.data(), 32));
    EXPECT_EQ(out, CIPHER);
}

TEST(IppAes256Ecb, PartialBlocksAreRefusedAndNothingIsFine)
{
    // The output has room for more than any length tried, and the lengths stay below the 32 bytes
    // of input, so a call that did not refuse would still keep within the buffers.
    Bytes out(48);
    for(uint32_t len : {1u, 15u, 17u, 31u})
    {
        EXPECT_FALSE(ext::ipp::Aes256EcbEncrypt(KEY.data(), PLAIN.data(), out.data(), len)) << len;
        EXPECT_FALSE(ext::ipp::Aes256EcbDecrypt(KEY.data(), CIPHER.data(), out.data(), len)) << len;
    }
    // Zero is a whole number of blocks, so it succeeds where 1 or 15 fails.
    EXPECT_TRUE(ext::ipp::Aes256EcbDecrypt(KEY.data(), CIPHER.data(), out.data(), 0));
}

TEST(IppAes256Ecb, ThreadsAtOnce)
{
    EXPECT_TRUE(cipher_test::HoldsOnThreadsAtOnce(
        []
        {
            // The output is local to each call; the threads share just the constant vectors.
            Bytes out(32);
            return ext::ipp::Aes256EcbDecrypt(KEY.data(), CIPHER.data(), out.data(), 32) && out == PLAIN;
        }));
}
} // namespace
