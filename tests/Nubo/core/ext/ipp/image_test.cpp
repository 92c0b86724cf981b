/*
 * Exercises the three-channel 8-bit Image and its view type: size and step, loading with a
 * background colour, halving in place and bilinear resizing. Fill writes a pattern that depends on
 * position, so a shifted row or swapped channel shows up, and At reads one pixel as ints so that
 * failures print as numbers. Expected values are either listed in full or worked out from a copy
 * of the source pixels.
 */
#include "Nubo/core/ext/ipp/image.h"
#include "tests/support/image_fixture.h"

#include <gtest/gtest.h>

#include <vector>

using Image = ipp::Image<uint8_t, 3>;
using View = ipp::Image_Ref<uint8_t, 3>;
using Colour = rt::Vec<uint8_t, 3>;

namespace
{
std::vector<int> At(const View& img, uint32_t x, uint32_t y)
{
    const uint8_t* p = img.GetPixel(x, y);
    return {p[0], p[1], p[2]};
}

// Here x counts bytes, not pixels, so the channels of a pixel differ by 7. Values wrap at 256.
void Fill(Image& img, int seed)
{
    for(uint32_t y = 0; y < img.GetHeight(); y++)
        for(uint32_t x = 0; x < img.GetWidth() * 3; x++)
            img.GetPixel(0, y)[x] = uint8_t(seed + 7 * x + 31 * y);
}

// Collects pixels one by one through At, so the padding at the end of a row stays out of the list.
std::vector<int> LoadFixture(Image& img, const char* name, Colour bg, uint32_t* channels = nullptr)
{
    std::string file = testing_support::LoadImageFixture(name);
    EXPECT_TRUE(img.Load(file.data(), uint32_t(file.size()), bg, channels)) << name;
    std::vector<int> out;
    for(uint32_t y = 0; y < img.GetHeight(); y++)
        for(uint32_t x = 0; x < img.GetWidth(); x++)
            for(int v : At(img, x, y))
                out.push_back(v);
    return out;
}
} // namespace

TEST(Image, SetSizeSetsTheStepAndKeepsPixelsOfTheSameSize)
{
    Image img;
    ASSERT_TRUE(img.SetSize(10, 2));
    // 10 pixels take 30 bytes, rounded up to a multiple of four. The 24 bytes of 8 pixels need no
    // rounding.
    EXPECT_EQ(img.GetStep(), 32u);
    ASSERT_TRUE(img.SetSize(8, 2));
    EXPECT_EQ(img.GetStep(), 24u);
    Fill(img, 3);
    uint8_t* before = img.GetPixels();
    ASSERT_TRUE(img.SetSize(8, 2));
    // Setting the size it already has must neither move nor clear the pixels. Byte 5 of row 0
    // still holds Fill's 3 + 7 * 5.
    EXPECT_EQ(img.GetPixels(), before);
    EXPECT_EQ(img.GetPixels()[5], uint8_t(3 + 35));

    // With no width there is nothing to store, so the pointer is null, yet the call succeeds and
    // the height is kept.
    ASSERT_TRUE(img.SetSize(0, 5));
    EXPECT_EQ(img.GetWidth(), 0u);
    EXPECT_EQ(img.GetHeight(), 5u);
    EXPECT_EQ(img.GetStep(), 0u);
    EXPECT_EQ(img.GetPixels(), nullptr);
}

TEST(Image, LoadConvertsEveryChannelCountToRgb)
{
    const Colour bg(200, 100, 50), black(0, 0, 0);
    struct Case
    {
        const char* file;
        // Blended in where alpha is below 255. Alpha 128 with blue 50 over blue 200 gives (50 *
        // 128 + 200 * 127) / 255 = 124.7, rounded to 125.
        Colour background;
        uint32_t channels;
        std::vector<int> pixels;
    } cases[] = {
        {"grey.png", bg, 1, {0,   0,   0,   50,  50,  50,  100, 100, 100, 150, 150, 150,
                             200, 200, 200, 250, 250, 250, 255, 255, 255, 1,   1,   1}},
        {"rgb.png", bg, 3, {255, 0,  0,  0,  255, 0,  0,   0,   255, 255, 255, 255,
                            10,  20, 30, 40, 50,  60, 70,  80,  90,  100, 110, 120,
                            0,   0,  0,  64, 64,  64, 128, 128, 128, 192, 192, 192}},
        // Alpha 0 shows the background, 255 the colour, 128 about half of each.
        {"rgba.png", bg, 4, {200, 100, 50, 200, 100, 50, 10, 20, 30, 255, 0, 0}},
        {"rgba.png", Colour(0, 0, 0), 4, {16, 32, 48, 200, 100, 50, 10, 20, 30, 255, 0, 0}},
        {"rgba.png", Colour(0, 0, 200), 4, {0, 0, 200, 100, 50, 125, 10, 20, 30, 255, 0, 0}},
        // Grey and alpha is blended like RGBA, never left unset.
        {"ga.png", bg, 2, {100, 100, 100, 200, 100, 50}},
        {"ga.png", black, 2, {100, 100, 100, 200, 200, 200}},
    };
    for(auto& c : cases)
    {
        Image img;
        uint32_t channels = 0;
        EXPECT_EQ(LoadFixture(img, c.file, c.background, &channels), c.pixels) << c.file;
        EXPECT_EQ(channels, c.channels) << c.file;
    }
}

TEST(Image, LoadRefusesEmptyAndUndecodableData)
{
    Image img;
    std::string junk(100, 'j');
    EXPECT_FALSE(img.Load(junk.data(), 0, Colour()));
    EXPECT_FALSE(img.Load(junk.data(), uint32_t(junk.size()), Colour()));
}

TEST(Image, DownSizeAveragesBlocksIntoTheTopLeftQuarter)
{
    Image img;
    ASSERT_TRUE(img.SetSize(5, 5));
    Fill(img, 0);
    Image copy;
    ASSERT_TRUE(copy.SetSize(5, 5));
    // DownSize overwrites its own source, so the original is saved first. Rows are copied one at a
    // time, 15 bytes of pixels each, without the padding.
    for(uint32_t y = 0; y < 5; y++)
        std::copy(img.GetPixel(0, y), img.GetPixel(0, y) + 15, copy.GetPixel(0, y));

    img.DownSize();
    EXPECT_EQ(img.GetWidth(), 5u);
    // 5 / 2 gives 2 blocks each way; the fifth row and column belong to none. The sum is shifted,
    // so the average is rounded down: 0, 21, 31 and 52 give 104 >> 2 = 26.
    for(uint32_t i = 0; i < 2; i++)
        for(uint32_t j = 0; j < 2; j++)
            for(int c = 0; c < 3; c++)
            {
                int sum = copy.GetPixel(2 * j, 2 * i)[c] + copy.GetPixel(2 * j + 1, 2 * i)[c] +
                          copy.GetPixel(2 * j, 2 * i + 1)[c] + copy.GetPixel(2 * j + 1, 2 * i + 1)[c];
                EXPECT_EQ(img.GetPixel(j, i)[c], sum >> 2) << i << "," << j;
            }
    // Outside the quarter nothing changed.
    EXPECT_EQ(At(img, 4, 0), At(copy, 4, 0));
    EXPECT_EQ(At(img, 2, 3), At(copy, 2, 3));
    EXPECT_EQ(At(img, 0, 4), At(copy, 0, 4));
}

TEST(Image, BilinearResizeMapsPixelCentresAndRepeatsEdges)
{
    uint8_t two[6] = {0, 0, 0, 255, 255, 255};
    View src(two, 2, 1, 6);
    Image wide;
    ASSERT_TRUE(wide.SetSize(4, 1));
    // Target pixel x samples the source at (x + 0.5) / 2 - 0.5, that is -0.25, 0.25, 0.75 and
    // 1.25. The outer two are clamped to the edge pixels, the inner two give 63.75 and 191.25.
    src.ResizeTo_Bilinear(wide);
    EXPECT_EQ(At(wide, 0, 0), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(At(wide, 1, 0), (std::vector<int>{64, 64, 64}));
    EXPECT_EQ(At(wide, 2, 0), (std::vector<int>{191, 191, 191}));
    EXPECT_EQ(At(wide, 3, 0), (std::vector<int>{255, 255, 255}));

    Image img, same;
    ASSERT_TRUE(img.SetSize(7, 5));
    ASSERT_TRUE(same.SetSize(7, 5));
    Fill(img, 11);
    // At equal size each centre falls on a source centre, so the copy must be exact.
    img.ResizeTo_Bilinear(same);
    for(uint32_t y = 0; y < 5; y++)
        for(uint32_t x = 0; x < 7; x++)
            EXPECT_EQ(At(same, x, y), At(img, x, y));

    // Halving averages each 2 x 2 block.
    ASSERT_TRUE(img.SetSize(6, 4));
    Fill(img, 11);
    Image half;
    ASSERT_TRUE(half.SetSize(3, 2));
    img.ResizeTo_Bilinear(half);
    for(int c = 0; c < 3; c++)
    {
        // Target (1, 1) samples the source at (2.5, 2.5), midway between these four pixels, so
        // they weigh the same. The tolerance of 1 leaves room for rounding.
        int sum =
            img.GetPixel(2, 2)[c] + img.GetPixel(3, 2)[c] + img.GetPixel(2, 3)[c] + img.GetPixel(3, 3)[c];
        EXPECT_NEAR(half.GetPixel(1, 1)[c], sum / 4.0, 1.0);
    }
}
