#include "qmx_vyra/src/base/zobrist_obfuscate.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string Scrambled(std::string bytes, const std::string& key)
{
    osn::ZobristObfuscate(bytes.data(), bytes.size(), key.data(), key.size());
    return bytes;
}

TEST(ZobristObfuscate, TheSameKeyRestoresTheBytesAndAnotherKeyScramblesOtherwise)
{
    const std::string plain(1000, 'a'); // a run shows whether each position is scrambled
    for(const std::string key : {"", "k", "a longer key of several bytes"})
    {
        const std::string once = Scrambled(plain, key);
        EXPECT_NE(once, plain) << key;
        EXPECT_EQ(Scrambled(once, key), plain) << key;
        EXPECT_EQ(Scrambled(plain, key), once) << key; // one key, one result
        size_t unchanged = 0;
        for(size_t i = 0; i < plain.size(); i++)
            unchanged += once[i] == plain[i];
        EXPECT_LT(unchanged, 20u) << key;
    }
    EXPECT_NE(Scrambled(plain, "key one"), Scrambled(plain, "key two"));
    // The scramble of a position does not depend on the length after it.
    EXPECT_EQ(Scrambled(plain, "k").substr(0, 10), Scrambled(plain.substr(0, 10), "k"));
}

TEST(ZobristObfuscate, NothingToScrambleIsLeftAlone)
{
    osn::ZobristObfuscate(nullptr, 0, nullptr, 0);
    std::string one = "x";
    osn::ZobristObfuscate(one.data(), 0, "key", 3);
    EXPECT_EQ(one, "x");
}
} // namespace
