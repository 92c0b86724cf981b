// The pages' media helpers: the tiny GIF that giflib reads back, the average colour of a clipped
// region, the colour suggested against a background, and the avatars' background level.
#include "qmx_vyra/src/base/identicon.h"
#include "qmx_vyra/src/nodes/lib_api_media.h"
#include "qmx_vyra/src/nodes/tiny_gif.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Feeds a GIF held in memory to giflib. It keeps only a reference, so the string must outlive the
// reader and stay unchanged while giflib reads.
struct Reader
{
    const std::string& gif;
    size_t at = 0;

    // giflib calls this for its input; UserData is the pointer given to DGifOpen. The count is
    // capped at what is left, so the position never passes the end, and a short or zero result
    // tells giflib that the data ran out.
    static int Read(GifFileType* file, GifByteType* out, int length)
    {
        auto* reader = static_cast<Reader*>(file->UserData);
        const size_t n = std::min(size_t(length), reader->gif.size() - reader->at);
        std::memcpy(out, reader->gif.data() + reader->at, n);
        reader->at += n;
        return int(n);
    }
};

TEST(TinyGif, ThePaletteIsTheHighestPowerOfTwoOfTheQuality)
{
    // The rows fit 256 * quality / 100 cut down to a power of two: 75 gives 192 and so 128, 10
    // gives 25 and so 16. Zero and negative qualities end at the minimum of 2 colours.
    const std::pair<int32_t, uint32_t> cases[] = {{100, 256}, {50, 128}, {10, 16}, {1, 2},
                                                  {0, 2},     {-5, 2},   {75, 128}};
    for(const auto& [quality, size] : cases)
        EXPECT_EQ(osn::TinyGifPaletteSize(quality), size) << quality;
}

TEST(TinyGif, ThePixelsOfEachFormatMakeAGifThatGiflibReadsBack)
{
    constexpr uint32_t W = 6, H = 4;
    for(int32_t format : {3, 4, 8})
    {
        // Format 8 has one byte per pixel; 3 and 4 are themselves the bytes per pixel.
        const uint32_t step = format == 8 ? 1 : uint32_t(format);
        // The three spare bytes make a row longer than its pixels, for instance 27 bytes instead
        // of 24 in format 4. An encoder that ignored the given row length would read a slanted
        // picture.
        const uint32_t row = W * step + 3; // rows with padding
        std::vector<uint8_t> pixels(size_t(row) * H, 0);
        for(uint32_t y = 0; y < H; y++)
            for(uint32_t x = 0; x < W; x++)
                for(uint32_t c = 0; c < step; c++)
                    pixels[y * row + x * step + c] = uint8_t(x < W / 2 ? 250 : 10);
        const std::string gif = osn::EncodeTinyGif(W, H, row, format, pixels.data(), 10);
        ASSERT_FALSE(gif.empty()) << format;
        EXPECT_EQ(gif.substr(0, 3), "GIF") << format;
        Reader reader{gif};
        int error = 0;
        GifFileType* file = DGifOpen(&reader, &Reader::Read, &error);
        ASSERT_NE(file, nullptr) << format;
        // These checks have to stop the test, because the lines after them read through the file
        // and its first saved image.
        ASSERT_EQ(DGifSlurp(file), GIF_OK) << format;
        EXPECT_EQ(file->SWidth, int(W));
        EXPECT_EQ(file->SHeight, int(H));
        ASSERT_EQ(file->ImageCount, 1);
        // The raster holds palette indexes, not colours. Index 0 is the first row's left end and W
        // - 1 its right end, one from each half.
        const GifColorType left = file->SColorMap->Colors[file->SavedImages[0].RasterBits[0]];
        const GifColorType right = file->SColorMap->Colors[file->SavedImages[0].RasterBits[W - 1]];
        // The bounds are loose on purpose: with quality 10 only 16 colours are left, so 250 and 10
        // need not come back exactly.
        EXPECT_GT(left.Red, 200) << format;
        EXPECT_LT(right.Red, 60) << format;
        DGifCloseFile(file, &error);
    }
    const uint8_t pixel[4] = {};
    EXPECT_TRUE(osn::EncodeTinyGif(1, 1, 4, 2, pixel, 50).empty()) << "an unknown pixel format";
    EXPECT_TRUE(osn_media_encode_tinyimage(1, 1, 4, 5, pixel, 50).data == nullptr);
    const osn_cdata one = osn_media_encode_tinyimage(1, 1, 4, 4, pixel, 50);
    EXPECT_GT(one.length, 0u);
    // The encoded block belongs to the caller. The cast is needed only because osn_cdata points to
    // const bytes.
    osn_free(const_cast<uint8_t*>(one.data));
}

TEST(MediaColors, TheAverageOfAClippedRegionMovesTowardsWhiteOrBlack)
{
    // A 2 x 2 image of 4-byte pixels: (100, 0, 40, 255) on the left, (200, 100, 40, 55) on the right.
    const uint8_t pixels[] = {100, 0, 40, 255, 200, 100, 40, 55, 100, 0, 40, 255, 200, 100, 40, 55};
    const osn::MediaImage image{pixels, 2, 2, 8, 4};
    // Red sits in the lowest byte and alpha in the highest, as in the value the call returns.
    const auto color = [](uint32_t r, uint32_t g, uint32_t b, uint32_t a)
    { return r | g << 8 | b << 16 | a << 24; };
    // The whole image averages to (150, 50, 40, 155). Lightness 50 moves each colour half of its
    // way to 255, so 150 becomes 202.5 and is cut to 202; -50 halves it to 75. Values past 100 act
    // like 100, and alpha never moves. A region without pixels inside the image gives 0.
    struct Case
    {
        const char* name;
        osn::MediaRegion region;
        int32_t lightness;
        uint32_t expected;
    } cases[] = {{"whole", {0, 0, 2, 2}, 0, color(150, 50, 40, 155)},
                 {"clipped to the image", {1, 0, 50, 50}, 0, color(200, 100, 40, 55)},
                 {"outside", {2, 0, 1, 1}, 0, 0},
                 {"empty", {0, 0, 0, 2}, 0, 0},
                 {"white", {0, 0, 2, 2}, 100, color(255, 255, 255, 155)},
                 {"beyond white", {0, 0, 2, 2}, 300, color(255, 255, 255, 155)},
                 {"black", {0, 0, 2, 2}, -100, color(0, 0, 0, 155)},
                 {"half lighter", {0, 0, 2, 2}, 50, color(202, 152, 147, 155)},
                 {"half darker", {0, 0, 2, 2}, -50, color(75, 25, 20, 155)}};
    for(const Case& c : cases)
        EXPECT_EQ(osn_media_average_color(&image, &c.region, c.lightness), c.expected) << c.name;
    EXPECT_EQ(osn_media_average_color(nullptr, &cases[0].region, 0), 0u);
}

TEST(MediaColors, ASuggestedColourStandsApartFromTheBackground)
{
    const auto rgb = [](uint32_t packed) {
        return std::vector<uint32_t>{packed & 0xFF, packed >> 8 & 0xFF, packed >> 16 & 0xFF, packed >> 24};
    };
    // Far enough already: unchanged.
    const uint8_t red[4] = {255, 0, 0, 200}, white[4] = {255, 255, 255, 255};
    // Alpha 200 is 0xC8 in the top byte, and red 255 is 0xFF in the lowest.
    EXPECT_EQ(osn_media_suggest_color(red, white), 0xC80000FFu);
    // Equal to a mid-grey background: scaled to the wanted distance, the nearer candidate in range.
    const uint8_t grey[4] = {128, 128, 128, 77};
    const std::vector<uint32_t> moved = rgb(osn_media_suggest_color(grey, grey));
    EXPECT_EQ(moved[0], moved[1]);
    EXPECT_EQ(moved[1], moved[2]);
    EXPECT_EQ(moved[3], 77u) << "the colour's own alpha";
    const double distance = double(moved[0]) - 128;
    // Squaring lets the colour move either way. The root of 3439.82 is about 58.65, and the
    // tolerance admits exactly the whole steps 58 (3364) and 59 (3481); 57 and 60 fall outside.
    EXPECT_NEAR(distance * distance, 3439.82, 130.0);
    // Near white on white: the lighter candidate leaves the range, so the darker one is taken.
    const uint8_t near_white[4] = {250, 250, 250, 255};
    const std::vector<uint32_t> darker = rgb(osn_media_suggest_color(near_white, white));
    EXPECT_LT(darker[0], 250u);
    // Black on black: nothing to scale.
    const uint8_t black[4] = {0, 0, 0, 9};
    EXPECT_EQ(osn_media_suggest_color(black, black), 0x09000000u);
}

TEST(MediaColors, TheAvatarBackgroundIsClamped)
{
    // The level is shared by the whole process, so it is saved here and put back at the end for
    // the tests that follow. The checks between don't stop the test, so a failed one can't skip
    // the restore.
    const int before = osn::GetIdenticonBackground();
    const std::pair<int32_t, int> cases[] = {{300, 255}, {-5, 0}, {100, 100}};
    for(const auto& [level, stored] : cases)
    {
        osn_media_set_identicon_background(level);
        EXPECT_EQ(osn::GetIdenticonBackground(), stored) << level;
    }
    osn::SetIdenticonBackground(before);
}
} // namespace
