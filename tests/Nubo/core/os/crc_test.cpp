#include "Nubo/core/os/crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

namespace
{
const char CHECK[] = "123456789";
}

TEST(Crc, CheckValues)
{
    EXPECT_EQ(os::crc32c(CHECK, 9, 0), 0xE3069283u);
    EXPECT_EQ(os::crc32(CHECK, 9, 0), 0x2639F4CBu);
    EXPECT_EQ(os::crc64(CHECK, 9, 0), 0x2B9C7EE4E2780C8Aull);
}

TEST(Crc, ContinuesFromAPreviousValue)
{
    EXPECT_EQ(os::crc32c(CHECK + 4, 5, os::crc32c(CHECK, 4, 0)), os::crc32c(CHECK, 9, 0));
    EXPECT_EQ(os::crc32(CHECK + 4, 5, os::crc32(CHECK, 4, 0)), os::crc32(CHECK, 9, 0));
    EXPECT_EQ(os::crc64(CHECK + 4, 5, os::crc64(CHECK, 4, 0)), os::crc64(CHECK, 9, 0));
}

TEST(Crc, EmptyAndZeroInput)
{
    EXPECT_EQ(os::crc64(nullptr, 0, 0x1234567890ull), 0x1234567890ull);
    EXPECT_EQ(os::crc64("\0", 1, 0), 0u);
    EXPECT_EQ(os::crc32c(nullptr, 0, 0), 0u);
    EXPECT_EQ(os::crc32(nullptr, 0, 0), 0u);
}

TEST(Crc, Crc32IsZlibsWithItsBytesReversed)
{
    unsigned char data[1000];
    for(unsigned i = 0; i < sizeof(data); i++)
        data[i] = uint8_t(i * 7 + 3);
    uint32_t expected = __builtin_bswap32(uint32_t(crc32(0, data, sizeof(data))));
    EXPECT_EQ(os::crc32(data, sizeof(data), 0), expected);
}

TEST(Crc, EightByteStepsAgreeWithByteSteps)
{
    unsigned char data[67];
    for(unsigned i = 0; i < sizeof(data); i++)
        data[i] = uint8_t(i * 151 + 7);
    for(unsigned start = 0; start < 3; start++)
        for(unsigned len = 0; len + start <= sizeof(data); len += 5)
        {
            uint32_t c = 0, k = 0;
            uint64_t w = 0;
            for(unsigned i = 0; i < len; i++)
            {
                c = os::crc32c(data + start + i, 1, c);
                k = os::crc32(data + start + i, 1, k);
                w = os::crc64(data + start + i, 1, w);
            }
            EXPECT_EQ(os::crc32c(data + start, len, 0), c) << start << "+" << len;
            EXPECT_EQ(os::crc32(data + start, len, 0), k) << start << "+" << len;
            EXPECT_EQ(os::crc64(data + start, len, 0), w) << start << "+" << len;
        }
}
