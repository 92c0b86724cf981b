#include "Nubo/core/rt/hash_fnv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

TEST(HashFnv1aWords, KnownValues)
{
    EXPECT_EQ(rt::HashFnv1aWords("", 0), 0xcbf29ce484222325ull);
    EXPECT_EQ(rt::HashFnv1aWords("abc", 3), 0xce81dc4cbae1e68cull);
    // Two words: "abcdefgh" then "ij" zero-extended.
    uint64_t w1 = 0x6867666564636261ull, w2 = 0x6a69ull;
    uint64_t h = ((0xcbf29ce484222325ull ^ w1) * 0x100000001b3ull ^ w2) * 0x100000001b3ull;
    EXPECT_EQ(rt::HashFnv1aWords("abcdefghij", 10), h);
}

TEST(HashFnv1aWords, ReadsNothingBeyondTheKey)
{
    char a[16] = "abcdefghijXXXXX", b[16] = "abcdefghijYYYYY";
    for(uint64_t n = 0; n <= 10; n++)
        EXPECT_EQ(rt::HashFnv1aWords(a, n), rt::HashFnv1aWords(b, n)) << n;
}

namespace
{
// The hash as its definition reads: words assembled byte by byte, the last 1 to 7 bytes
// zero-extended.
uint64_t ReferenceHash(const uint8_t* p, uint64_t size)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for(uint64_t at = 0; at < size; at += 8)
    {
        uint64_t word = 0;
        for(uint64_t i = 0; i < 8 && at + i < size; i++)
            word |= uint64_t(p[at + i]) << (8 * i);
        h = (h ^ word) * 0x100000001b3ull;
    }
    return h;
}
} // namespace

// Random bytes at every length from 0 to 1100 and every offset within a 64-byte line, each key
// copied to the end of its own allocation so that ASan sees a read past its last byte.
TEST(HashFnv1aWords, AgreesWithTheDefinitionOnEveryLengthAndOffset)
{
    std::mt19937_64 random(11);
    std::vector<uint8_t> data(1100 + 64);
    for(auto& b : data)
        b = uint8_t(random());
    for(unsigned offset = 0; offset < 64; offset++)
        for(uint64_t size = 0; size <= 1100; size++)
        {
            auto key = std::make_unique<uint8_t[]>(size);
            std::memcpy(key.get(), data.data() + offset, size);
            ASSERT_EQ(rt::HashFnv1aWords(key.get(), size), ReferenceHash(data.data() + offset, size))
                << "offset " << offset << ", size " << size;
            ASSERT_EQ(rt::HashFnv1aWords(data.data() + offset, size), ReferenceHash(key.get(), size))
                << "offset " << offset << ", size " << size;
        }
}
