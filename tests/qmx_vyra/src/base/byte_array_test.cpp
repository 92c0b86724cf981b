#include "qmx_vyra/src/base/byte_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

// Every placement of a reversed copy inside one buffer: apart, the same range, and overlapping by
// each amount in both directions. Bytes outside the destination must keep their values.
TEST(CopyReverse, AnyOverlapGivesTheReversedSource)
{
    const std::string original = "abcdefghijklmnopqrstuvwxyz";
    const size_t n = 8;
    for(size_t from = 0; from + n <= original.size(); from++)
        for(size_t to = 0; to + n <= original.size(); to++)
        {
            std::string buffer = original;
            osn::ByteArray::CopyReverse(buffer.data() + from, buffer.data() + to, n);
            std::string expected = original;
            for(size_t i = 0; i < n; i++)
                expected[to + i] = original[from + n - 1 - i];
            EXPECT_EQ(buffer, expected) << "from " << from << " to " << to;
        }
}

TEST(CopyReverse, InPlaceAtOddAndTinyLengths)
{
    for(size_t n : {0, 1, 2, 3, 7})
    {
        std::string buffer = "0123456789";
        osn::ByteArray::CopyReverse(buffer.data(), buffer.data(), n);
        std::string expected = "0123456789";
        std::reverse(expected.begin(), expected.begin() + n);
        EXPECT_EQ(buffer, expected) << n;
    }
}
