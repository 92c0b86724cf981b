/*
 * Compares Crc32 with the standard check value, also when one piece's result seeds the next.
 */
#include "Nubo/core/ext/ipp/primitives/crc32.h"

#include <gtest/gtest.h>

TEST(IppCrc32, StandardValueInOneGoAndInPieces)
{
    EXPECT_EQ(ext::ipp::Crc32("123456789", 9, 0), 0xCBF43926u);
    EXPECT_EQ(ext::ipp::Crc32("56789", 5, ext::ipp::Crc32("1234", 4, 0)), 0xCBF43926u);
    EXPECT_EQ(ext::ipp::Crc32(nullptr, 0, 0), 0u);
}
