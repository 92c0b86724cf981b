#include "qmx_vyra/src/nodes/heavy_cipher.h"

#include "Nubo/core/ext/ipp/sha1.h"
#include "Nubo/core/os/sec/cipher_init_vec.h"
#include "tests/support/openssl_enc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
constexpr uint32_t VIEW_BLOCK = 262144;
const std::string KEY(32, 'k');

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> Seal(const std::string& key, const std::string& data, uint32_t rounds, uint32_t size)
{
    std::vector<uint8_t> out;
    EXPECT_TRUE(osn::HeavyEncrypt(key.data(), uint32_t(key.size()), out, data.data(), uint32_t(data.size()),
                                  rounds, size));
    return out;
}

bool Open(const std::string& key, const std::vector<uint8_t>& block, uint32_t rounds,
          std::vector<uint8_t>& out)
{
    return osn::HeavyDecrypt(key.data(), uint32_t(key.size()), out, block.data(), uint32_t(block.size()),
                             rounds);
}

const std::string RECORD = "twenty-eight seed bytes....!!v"; // 30 bytes, as a views chunk holds

// The plain block of a 30-byte record in a 256 KiB chunk: its length, its digest and the record
// from offset 8770 on with stride 8737, ending at the last byte.
TEST(HeavyCipher, PlainBlockLayoutOfAViewsChunk)
{
    ASSERT_EQ(RECORD.size(), 30u);
    auto block = Seal(KEY, RECORD, 0, VIEW_BLOCK);
    ASSERT_EQ(block.size(), VIEW_BLOCK);
    EXPECT_EQ(block[4] | block[5] << 8 | block[6] << 16 | block[7] << 24, 30);
    uint8_t digest[20];
    ASSERT_TRUE(ext::ipp::Sha1(RECORD.data(), RECORD.size(), digest));
    EXPECT_EQ(std::memcmp(&block[16], digest, 20), 0);
    for(uint32_t i = 0; i < 30; i++)
        EXPECT_EQ(block[8770 + i * 8737], uint8_t(RECORD[i])) << i;
    EXPECT_EQ(8770 + 29 * 8737, int(VIEW_BLOCK - 1));
}

// An independent sealing: the plain block laid out by hand and put through openssl's AES-256-CBC
// pass by pass opens with the sparse decryption, for a short block and a views-sized one.
TEST(HeavyCipher, OpensBlocksSealedByOpenssl)
{
    for(uint32_t size : {96u, VIEW_BLOCK})
    {
        SCOPED_TRACE(size);
        const std::string record = size == 96 ? std::string("abcdefghijklmnopqrstuvwxyz0123") : RECORD;
        std::string plain(size, '\0');
        for(uint32_t i = 0; i < size; i++)
            plain[i] = char(i * 7 + 3);
        uint32_t len = uint32_t(record.size()), stride = (size - 32) / len;
        for(uint32_t i = 0; i < len; i++)
            plain[size - 1 - i * stride] = record[len - 1 - i];
        plain[4] = char(len);
        plain[5] = plain[6] = plain[7] = 0;
        ASSERT_TRUE(ext::ipp::Sha1(record.data(), len, reinterpret_cast<uint8_t*>(&plain[16])));
        const uint32_t rounds = 3;
        std::string sealed = plain;
        for(uint32_t pass = 0; pass < rounds; pass++)
        {
            sec::_details::CipherInitVec<16> iv;
            iv.Init(pass);
            sealed = testing_support::OpensslEncrypt("aes-256-cbc", sealed,
                                                     reinterpret_cast<const uint8_t*>(KEY.data()),
                                                     reinterpret_cast<const uint8_t*>(iv.DWords));
            ASSERT_EQ(sealed.size(), size) << "openssl is needed for this vector";
        }
        std::vector<uint8_t> out;
        ASSERT_TRUE(Open(KEY, Bytes(sealed), rounds, out));
        EXPECT_EQ(out, Bytes(record));
        EXPECT_FALSE(Open(KEY, Bytes(sealed), rounds - 1, out)) << "one pass short";
    }
}

TEST(HeavyCipher, RoundTripsForKeysAndStrides)
{
    struct Case
    {
        std::string key;
        std::string data;
        uint32_t size;
    };
    const Case cases[] = {
        {KEY, RECORD, VIEW_BLOCK},
        {"a passcode of any length", RECORD, VIEW_BLOCK}, // hashed to the cipher key
        {"", "x", 48},                                    // one byte, smallest block
        {KEY, std::string(10, 'q'), 80},                  // stride 4, lowest byte 43: clear of the digest
        {KEY, std::string(1000, 'z'), 4096},              // dense: windows merge into one
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.data.size());
        auto block = Seal(c.key, c.data, 32, c.size);
        ASSERT_EQ(block.size(), c.size);
        std::vector<uint8_t> out;
        ASSERT_TRUE(Open(c.key, block, 32, out));
        EXPECT_EQ(out, Bytes(c.data));
        EXPECT_FALSE(Open(c.key + "!", block, 32, out));
        EXPECT_TRUE(out.empty());
    }
}

TEST(HeavyCipher, SealingRefusalsLeaveTheOutputUntouched)
{
    struct Case
    {
        const char* name;
        uint32_t len, size;
    };
    const Case cases[] = {
        {"size not a multiple of 16", 30, 262140},
        {"record too long for the block", 9, 48},
        {"empty record", 0, 64},
        {"stride 4 into the digest", 12, 80}, // lowest record byte at 35
        {"stride 2 into the digest", 8, 48},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out = {1, 2, 3};
        std::string data(c.len, 'd');
        EXPECT_FALSE(osn::HeavyEncrypt(KEY.data(), 32, out, data.data(), c.len, 32, c.size));
        EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
    }
}

TEST(HeavyCipher, OpeningRefusesDamagedBlocks)
{
    auto block = Seal(KEY, RECORD, 32, VIEW_BLOCK);
    std::vector<uint8_t> out;
    // A flipped bit in a record byte, in the header, or at the start: the digest no longer matches
    // or the length makes no sense.
    for(uint32_t at : {VIEW_BLOCK - 1, 8770u, 20u, 0u})
    {
        auto damaged = block;
        damaged[at] ^= 0x80;
        out = {9};
        EXPECT_FALSE(Open(KEY, damaged, 32, out)) << at;
        EXPECT_TRUE(out.empty());
    }
    auto cut = block;
    cut.resize(VIEW_BLOCK - 1);
    EXPECT_FALSE(Open(KEY, cut, 32, out));
    cut.resize(32);
    EXPECT_FALSE(Open(KEY, cut, 32, out)) << "too short for the header";
    cut.clear();
    EXPECT_FALSE(Open(KEY, cut, 32, out));
    EXPECT_FALSE(Open(KEY, block, 31, out)) << "passes must match";
}
} // namespace
