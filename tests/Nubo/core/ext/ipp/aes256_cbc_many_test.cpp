/*
 * Tests the call that enciphers many separate AES-256-CBC buffers under one key, taking the
 * one-at-a-time cipher and a published vector as references. Batch builds random buffers with
 * their descriptors, either in place or with separate outputs, and the tests pass these to
 * Aes256CbcEncryptMany and compare each result. A batch is accepted or refused as a whole.
 */
#include "Nubo/core/ext/ipp/aes256_cbc_many.h"

#include "tests/Nubo/core/ext/ipp/cipher_test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using cipher_test::Bytes;

using namespace cipher_test::nist_cbc256;

// Buffers of their own lengths, IVs and contents.
struct Batch
{
    // The descriptors in buffers hold raw pointers into these vectors, so they must not be resized
    // afterwards, and a copied Batch would still point into the original.
    std::vector<Bytes> ivs, ins, outs;
    std::vector<ext::ipp::CbcBuffer> buffers;

    Batch(std::mt19937& random, const std::vector<uint32_t>& lengths, bool in_place)
    {
        for(uint32_t len : lengths)
        {
            ivs.emplace_back(16), ins.emplace_back(len), outs.emplace_back(len);
            for(uint8_t& b : ivs.back())
                b = uint8_t(random());
            for(uint8_t& b : ins.back())
                b = uint8_t(random());
        }
        for(size_t i = 0; i < lengths.size(); i++)
        {
            // For in-place work the result lands in ins, and outs stays unused at its initial
            // zeros.
            uint8_t* out = in_place ? ins[i].data() : outs[i].data();
            buffers.push_back({ivs[i].data(), ins[i].data(), out, lengths[i]});
        }
    }
};

TEST(IppAes256CbcMany, TheStandardVectorInEveryLane)
{
    // Eleven descriptors share one input and IV, but each has its own output, so a wrong lane
    // shows by itself.
    std::vector<Bytes> outs(11, Bytes(32));
    std::vector<ext::ipp::CbcBuffer> buffers;
    for(Bytes& out : outs)
        buffers.push_back({IV.data(), PLAIN.data(), out.data(), 32});
    ASSERT_TRUE(ext::ipp::Aes256CbcEncryptMany(KEY.data(), buffers.data(), uint32_t(buffers.size())));
    for(const Bytes& out : outs)
        EXPECT_EQ(out, CIPHER);
}

// Each buffer gets the bytes the one-at-a-time cipher gives it, whatever the count (under, at
// and past a group of lanes), the mix of lengths, and whether it is enciphered in place.
TEST(IppAes256CbcMany, EachBufferMatchesTheOneAtATimeCipher)
{
    std::mt19937 random(57);
    // 1296 bytes are 81 blocks. The mixed case makes neighbours end at very different points, and
    // {0, 16, 0} puts empty buffers around a single block.
    const std::vector<std::vector<uint32_t>> cases = {
        {16},
        {1296, 1296, 1296},
        {1296, 1296, 1296, 1296, 1296, 1296, 1296, 1296},
        {1296, 16, 2048, 32, 1296, 48, 1296, 64, 1296},
        {0, 16, 0},
        std::vector<uint32_t>(64, 1296),
    };
    for(bool in_place : {false, true})
        for(const auto& lengths : cases)
        {
            Batch batch(random, lengths, in_place);
            std::vector<Bytes> expected;
            // The expected bytes must be computed before the batch runs, because in-place
            // encryption overwrites the inputs.
            for(size_t i = 0; i < lengths.size(); i++)
            {
                expected.emplace_back(lengths[i]);
                ASSERT_TRUE(ext::ipp::Aes256CbcEncrypt(KEY.data(), batch.ivs[i].data(), batch.ins[i].data(),
                                                       expected.back().data(), lengths[i]));
            }
            ASSERT_TRUE(ext::ipp::Aes256CbcEncryptMany(KEY.data(), batch.buffers.data(),
                                                       uint32_t(batch.buffers.size())));
            for(size_t i = 0; i < lengths.size(); i++)
                EXPECT_EQ(in_place ? batch.ins[i] : batch.outs[i], expected[i])
                    << "buffer " << i << " of " << lengths.size() << (in_place ? ", in place" : "");
        }
}

TEST(IppAes256CbcMany, APartialBlockAnywhereRefusesTheBatchAndWritesNothing)
{
    std::mt19937 random(7);
    // 1300 is 81 blocks and 4 bytes over. As the bad length comes last, the two good buffers
    // before it stay untouched only if all lengths are checked before any writing.
    Batch batch(random, {1296, 1296, 1300}, false);
    ASSERT_FALSE(ext::ipp::Aes256CbcEncryptMany(KEY.data(), batch.buffers.data(), 3));
    for(const Bytes& out : batch.outs)
        EXPECT_EQ(out, Bytes(out.size(), 0));
    // With a count of 0 the null list is accepted.
    EXPECT_TRUE(ext::ipp::Aes256CbcEncryptMany(KEY.data(), nullptr, 0));
}
} // namespace
