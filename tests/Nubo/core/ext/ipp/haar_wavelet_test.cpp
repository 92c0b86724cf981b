/*
 * Checks one level of the 2D Haar transform, forward and inverse, for 8-bit and float images. The
 * forward call splits an image into four quadrants of one plane, averages at the top left and
 * three kinds of detail around them, and the inverse rebuilds the image from that plane. Small
 * blocks fix the exact rounding, round trips cover strides, and the last test covers refused
 * arguments.
 */
#include "Nubo/core/ext/ipp/haar_wavelet.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace ipp;
using namespace ipp::ipp_cpp;

TEST(HaarWavelet, EightBitBlocksGiveTheirAverageAndDetails)
{
    // For 10, 20, 30, 40 the average is 100 / 4 = 25. The details are stored with 128 added: right
    // (10 - 20 + 30 - 40) / 4 = -5 gives 123, lower (10 + 20 - 30 - 40) / 4 = -10 gives 118, and
    // diagonal 0 gives 128.
    struct Case
    {
        uint8_t a, b, c, d;
        uint8_t average, right, lower, diagonal;
    } cases[] = {
        {90, 90, 90, 90, 90, 128, 128, 128},
        {10, 20, 30, 40, 25, 123, 118, 128},
        // (0 - 255 + 127 - 127) >> 1 rounds toward negative infinity.
        {0, 255, 255, 0, 127, 128, 128, 0},
    };
    for(auto& c : cases)
    {
        uint8_t src[4] = {c.a, c.b, c.c, c.d}, plane[4];
        ASSERT_EQ(ippiHaarWTFwd_C1R(src, 2, plane, 2, {2, 2}), ippStsNoErr);
        EXPECT_EQ(std::vector<int>(plane, plane + 4),
                  (std::vector<int>{c.average, c.right, c.lower, c.diagonal}));
    }
}

TEST(HaarWavelet, InverseRestoresTheImage)
{
    // A flat 8-bit image survives exactly, with every detail at 128.
    std::vector<uint8_t> flat(6 * 4, 77), plane(6 * 4), back(6 * 4);
    ASSERT_EQ(ippiHaarWTFwd_C1R(flat.data(), 6, plane.data(), 6, {6, 4}), ippStsNoErr);
    EXPECT_EQ(plane[0], 77);
    // The quadrants are 3 wide and 2 high: index 3 opens the right one, and row 2, column 4 lies
    // in the diagonal one.
    EXPECT_EQ(plane[3], 128);
    EXPECT_EQ(plane[6 * 2 + 4], 128);
    ASSERT_EQ(ippiHaarWTInv_C1R(plane.data(), 6, back.data(), 6, {6, 4}), ippStsNoErr);
    EXPECT_EQ(back, flat);

    // Float samples round-trip any image; the quadrants use the plane's own step.
    std::mt19937 random(3);
    // Plane rows hold 12 floats for an image 8 wide. Steps are counted in bytes, hence the factor
    // 4 in the calls.
    std::vector<float> image(8 * 6), wide_plane(12 * 6), restored(8 * 6);
    for(float& v : image)
        v = float(random() % 1000) / 7.0f;
    ASSERT_EQ(ippiHaarWTFwd_C1R(image.data(), 8 * 4, wide_plane.data(), 12 * 4, {8, 6}), ippStsNoErr);
    ASSERT_EQ(ippiHaarWTInv_C1R(wide_plane.data(), 12 * 4, restored.data(), 8 * 4, {8, 6}), ippStsNoErr);
    for(size_t i = 0; i < image.size(); i++)
        EXPECT_NEAR(restored[i], image[i], 1e-3) << i;
}

TEST(HaarWavelet, RefusesNullPointersAndBadSizes)
{
    uint8_t buf[16] = {};
    float fbuf[16] = {};
    EXPECT_EQ(ippiHaarWTFwd_C1R(buf, 4, nullptr, 4, {4, 4}), ippStsNullPtrErr);
    EXPECT_EQ(ippiHaarWTInv_C1R(static_cast<const uint8_t*>(nullptr), 4, buf, 4, {4, 4}), ippStsNullPtrErr);
    // An odd width cannot be split into pairs; zero and negative heights are refused too.
    EXPECT_EQ(ippiHaarWTFwd_C1R(buf, 4, buf, 4, {3, 4}), ippStsSizeErr);
    EXPECT_EQ(ippiHaarWTFwd_C1R(buf, 4, buf, 4, {4, 0}), ippStsSizeErr);
    EXPECT_EQ(ippiHaarWTInv_C1R(fbuf, 16, fbuf, 16, {4, -2}), ippStsSizeErr);
    // A plane step of 0 leaves nothing to do.
    buf[0] = 9;
    // The 9 makes any written result nonzero, so a 0 at buf[8] shows that the plane was left
    // alone.
    EXPECT_EQ(ippiHaarWTFwd_C1R(buf, 4, buf + 8, 0, {2, 2}), ippStsNoErr);
    EXPECT_EQ(buf[8], 0);
}
