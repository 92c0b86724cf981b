#include "Nubo/core/rt/hash_fnv.h"

#include <gtest/gtest.h>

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
