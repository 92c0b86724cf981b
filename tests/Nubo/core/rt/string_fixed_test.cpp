/*
 * Checks how a fixed-capacity string appends: a piece is taken whole or refused, and a text must
 * leave the last place free while a single character may fill it.
 */
#include "Nubo/core/rt/string_fixed.h"

#include <gtest/gtest.h>

#include <string>

TEST(StringFixed, AppendsOnlyWhatFits)
{
    rt::StringFixed<8> s;
    EXPECT_TRUE(s += "abcdef");
    EXPECT_FALSE(s += "gh"); // a text may take the length to 7 at most
    EXPECT_TRUE(s += "g");
    EXPECT_TRUE(s += 'h'); // a character to 8
    EXPECT_FALSE(s += 'i');
    // Even an empty text is refused here, because the length of 8 is already past the limit of 7
    // for texts.
    EXPECT_FALSE(s += "");
    EXPECT_FALSE(s += "i");
    EXPECT_EQ(std::string(s.Begin(), s.GetLength()), "abcdefgh");
    EXPECT_EQ(s.Begin()[8], '\0');
    rt::StringFixed<1024> big;
    EXPECT_TRUE(big += std::string(1023, 'x'));
    EXPECT_FALSE(big += "y");
    EXPECT_TRUE(big += 'z');
    EXPECT_EQ(big.GetLength(), 1024u);
}
