/*
 * Checks ImageDecoder through its public calls: telling formats apart, decoding stored fixtures,
 * refusing broken input and reusing one decoder for several pictures. Most tests load a fixture as
 * a string, hand its bytes to Decode and then compare size, channel count and samples, with Pixels
 * flattening the padded rows into a plain list. Where a fixture would not do, the input is built
 * in the test, by cutting ImageEncoder output short or by patching header bytes. A decoder keeps
 * its buffer between calls, so several tests decode more than once with the same object on
 * purpose.
 */
#include "Nubo/core/ext/ipp/image_decoder.h"
#include "Nubo/core/ext/ipp/image_encoder.h"
#include "tests/support/image_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using ipp::ImageDecoder;
using testing_support::LoadImageFixture;

namespace
{
// Takes width * channels bytes from each row and moves on by GetStep, so padding never enters a
// comparison. A 4 x 3 RGB picture gives 3 * 12 = 36 values.
std::vector<int> Pixels(const ImageDecoder& d, int frame = 0)
{
    std::vector<int> out;
    const uint8_t* base = d.GetFrame(frame);
    for(int y = 0; y < d.GetHeight(); y++)
        for(int x = 0; x < d.GetWidth() * d.GetChannels(); x++)
            out.push_back(base[y * d.GetStep() + x]);
    return out;
}

// With codec left at 0 the decoder finds the format from the data. The file's bytes live only
// until this returns, so what a test reads afterwards has to be held by the decoder itself. The
// check is an EXPECT because gtest's ASSERT macros need a function returning void.
bool DecodeFixture(ImageDecoder& d, const std::string& name, uint32_t codec = 0)
{
    std::string file = LoadImageFixture(name);
    EXPECT_FALSE(file.empty()) << name;
    return d.Decode(file.data(), uint32_t(file.size()), codec);
}

// Twelve different colours in three rows of four. They fit a GIF colour table, so the PNG,
// lossless WebP and GIF fixtures can all be compared with it exactly.
const std::vector<int> RGB_FIXTURE = {255, 0,  0,  0,  255, 0,  0,   0,   255, 255, 255, 255,
                                      10,  20, 30, 40, 50,  60, 70,  80,  90,  100, 110, 120,
                                      0,   0,  0,  64, 64,  64, 128, 128, 128, 192, 192, 192};
} // namespace

TEST(ImageDecoder, RecognisesFormatsByTheirFirstBytes)
{
    struct Case
    {
        // Heads with zero bytes inside need the explicit length: built from the bare literal, the
        // RIFF ones would end after five characters.
        std::string head;
        int codec;
    } cases[] = {
        {std::string("\xFF\xD8\xFF", 3), ipp::IMAGE_CODEC_JPEG},
        {"\x89PNG\r\n\x1A\n", ipp::IMAGE_CODEC_PNG},
        {"GIF87a", ipp::IMAGE_CODEC_GIF},
        {"GIF89a", ipp::IMAGE_CODEC_GIF},
        {"GIF8xb", ipp::IMAGE_CODEC_UNKNOWN},
        {std::string("RIFF\x10\0\0\0WEBP", 12), ipp::IMAGE_CODEC_WEBP},
        {std::string("RIFF\x10\0\0\0WAVE", 12), ipp::IMAGE_CODEC_UNKNOWN},
        {"PF\n", ipp::IMAGE_CODEC_PFM},
        {"Pf\n", ipp::IMAGE_CODEC_PFM},
        {"PF ", ipp::IMAGE_CODEC_UNKNOWN},
        {"hello", ipp::IMAGE_CODEC_UNKNOWN},
    };
    for(auto& c : cases)
    {
        std::string data = c.head;
        // Padding brings each head to 16 bytes, the shortest length that is recognised here. The
        // same bytes announced as 15 must come back as unknown, whatever their head.
        data.resize(16, 'x');
        EXPECT_EQ(ImageDecoder::DecodeFormat(data.data(), 16), c.codec) << c.head;
        EXPECT_EQ(ImageDecoder::DecodeFormat(data.data(), 15), ipp::IMAGE_CODEC_UNKNOWN) << c.head;
    }
    // Being recognised is not enough for Decode: these 22 bytes are long enough to be identified
    // as PFM above, yet they are refused.
    std::string pfm = "PF\n4 4\n-1.0\n0123456789";
    ImageDecoder d;
    EXPECT_FALSE(d.Decode(pfm.data(), uint32_t(pfm.size())));
}

TEST(ImageDecoder, DecodesFixturesToTheirPixels)
{
    struct Case
    {
        const char* file;
        // Codecs are written as numbers, 1 for the PNG files, 3 for the GIFs and 6 for the WebP,
        // so renumbering the enumeration makes this test fail.
        int codec, width, height, channels;
        std::vector<int> pixels;
    } cases[] = {
        {"rgb.png", 1, 4, 3, 3, RGB_FIXTURE},
        {"rgb_lossless.webp", 6, 4, 3, 3, RGB_FIXTURE},
        {"grey.png", 1, 4, 2, 1, {0, 50, 100, 150, 200, 250, 255, 1}},
        // 16-bit samples are cut to their high byte.
        {"grey16.png", 1, 4, 2, 1, {0, 50, 100, 150, 200, 250, 255, 1}},
        {"ga.png", 1, 2, 1, 2, {100, 255, 200, 0}},
        {"rgba.png", 1, 4, 1, 4, {16, 32, 48, 0, 200, 100, 50, 128, 10, 20, 30, 255, 255, 0, 0, 255}},
        // A palette with a transparency chunk becomes RGBA.
        {"palette_trns.png", 1, 2, 1, 4, {255, 0, 0, 255, 0, 0, 255, 0}},
        {"first_frame.gif", 3, 4, 3, 3, RGB_FIXTURE},
        // Rows stored in the four interlace passes come out in their order.
        {"interlaced.gif", 3, 1, 10, 3, {0,   0,   0,   20,  20,  20,  40,  40,  40,  60,
                                         60,  60,  80,  80,  80,  100, 100, 100, 120, 120,
                                         120, 140, 140, 140, 160, 160, 160, 180, 180, 180}},
    };
    for(auto& c : cases)
    {
        ImageDecoder d;
        // An ASSERT, since Pixels would otherwise go on to read a picture that was not decoded.
        ASSERT_TRUE(DecodeFixture(d, c.file)) << c.file;
        EXPECT_EQ(d.GetCodec(), c.codec) << c.file;
        EXPECT_EQ(d.GetWidth(), c.width) << c.file;
        EXPECT_EQ(d.GetHeight(), c.height) << c.file;
        EXPECT_EQ(d.GetChannels(), c.channels) << c.file;
        // Rows begin at multiples of four bytes: interlaced.gif has one RGB pixel per row, 3
        // bytes, so its step must be at least 4.
        EXPECT_EQ(d.GetStep() % 4, 0) << c.file;
        EXPECT_EQ(Pixels(d), c.pixels) << c.file;
    }
}

TEST(ImageDecoder, LossyFormatsComeCloseToTheirSource)
{
    struct Case
    {
        const char* file;
        int channels;
        std::vector<int> pixel;
    } cases[] = {
        {"flat.jpg", 3, {200, 100, 50}},
        {"grey.jpg", 1, {90}},
        {"rgba_lossy.webp", 4, {200, 100, 50, 128}},
    };
    for(auto& c : cases)
    {
        ImageDecoder d;
        ASSERT_TRUE(DecodeFixture(d, c.file)) << c.file;
        EXPECT_EQ(d.GetChannels(), c.channels) << c.file;
        // Only the top left pixel is compared, alpha included. A source sample of 200 may come
        // back as anything from 196 to 204.
        for(int i = 0; i < c.channels; i++)
            EXPECT_LE(std::abs(d.GetImage()[i] - c.pixel[i]), 4) << c.file << " channel " << i;
    }
}

TEST(ImageDecoder, AnimatedGifGivesEveryFrameOnTheFullScreen)
{
    ImageDecoder d;
    ASSERT_TRUE(DecodeFixture(d, "three_frames.gif", ipp::IMAGE_CODEC_GIF_ANIMATED));
    EXPECT_EQ(d.GetFrameCount(), 3);
    ASSERT_EQ(d.GetWidth(), 4);
    ASSERT_EQ(d.GetHeight(), 4);
    // Assumes three bytes per pixel. The size checks above are ASSERTs because the coordinates
    // used below are valid only on a 4 x 4 screen.
    auto colour = [&](int frame, int x, int y)
    {
        const uint8_t* p = d.GetFrame(frame) + y * d.GetStep() + x * 3;
        return std::vector<int>{p[0], p[1], p[2]};
    };
    const std::vector<int> red = {255, 0, 0}, blue = {0, 0, 255}, lime = {0, 255, 0};
    EXPECT_EQ(colour(0, 1, 1), red);
    // The later frames use their own colour tables and start from the frame before them.
    EXPECT_EQ(colour(1, 1, 1), blue);
    EXPECT_EQ(colour(1, 2, 2), blue);
    // Frame 1 paints blue over (1, 1) and (2, 2) but leaves (0, 0) red from frame 0. Frame 2 adds
    // lime at (3, 0) and still shows that blue at (2, 2) and red at (0, 3).
    EXPECT_EQ(colour(1, 0, 0), red);
    EXPECT_EQ(colour(2, 3, 0), lime);
    EXPECT_EQ(colour(2, 2, 2), blue);
    EXPECT_EQ(colour(2, 0, 3), red);

    // Without the animated codec the same file gives one frame, and the count of 3 from the decode
    // before must not linger.
    ASSERT_TRUE(DecodeFixture(d, "three_frames.gif"));
    EXPECT_EQ(d.GetFrameCount(), 1);
    EXPECT_EQ(d.GetCodec(), ipp::IMAGE_CODEC_GIF);
}

TEST(ImageDecoder, BufferOnlyGrows)
{
    ImageDecoder d;
    ASSERT_TRUE(DecodeFixture(d, "flat.jpg"));
    uint64_t large = d.GetBufferSize();
    ASSERT_TRUE(DecodeFixture(d, "ga.png"));
    // ga.png needs a single row of 4 bytes, so an unchanged size shows that the buffer was neither
    // shrunk nor replaced by a smaller one.
    EXPECT_EQ(d.GetBufferSize(), large);
}

TEST(ImageDecoder, RefusesCorruptTruncatedAndAnimatedData)
{
    const char* files[] = {"rgb.png", "flat.jpg", "three_frames.gif", "rgb_lossless.webp"};
    for(const char* name : files)
    {
        std::string file = LoadImageFixture(name);
        ImageDecoder d;
        // Sixteen bytes are enough for the format to be recognised, so the refusal has to come
        // from the decoding and not from the format check. Half the file gets past more of the
        // headers.
        for(size_t cut : {size_t(16), file.size() / 2})
            EXPECT_FALSE(d.Decode(file.data(), uint32_t(cut))) << name << " cut at " << cut;
    }
    ImageDecoder d;
    EXPECT_FALSE(DecodeFixture(d, "animated.webp"));
    std::string junk(64, '\x5A');
    // Naming the codec bypasses recognition, so each decoder gets the junk itself and must refuse
    // it. The number 99 must be refused as well.
    EXPECT_FALSE(d.Decode(junk.data(), uint32_t(junk.size()), ipp::IMAGE_CODEC_JPEG));
    EXPECT_FALSE(d.Decode(junk.data(), uint32_t(junk.size()), ipp::IMAGE_CODEC_PNG));
    EXPECT_FALSE(d.Decode(junk.data(), uint32_t(junk.size()), ipp::IMAGE_CODEC_PFM));
    EXPECT_FALSE(d.Decode(junk.data(), uint32_t(junk.size()), 99));
}

// A noisy image in each codec, cut in the middle of its pixel data (after the marker that starts
// it): the decode fails instead of showing what it got.
TEST(ImageDecoder, RefusesFilesCutInsideTheirPixelData)
{
    const int w = 64, h = 48;
    std::vector<uint8_t> pixels(size_t(w) * h * 3);
    uint32_t seed = 1;
    // The top byte of each step is used because the low bits of such a generator repeat after
    // short periods. The fixed seed gives the same picture on every run, and noise compresses
    // badly, which leaves plenty of pixel data to cut.
    for(uint8_t& p : pixels)
        p = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    struct Case
    {
        uint32_t codec;
        // Bytes that open the pixel data. The GIF marker is an image descriptor ending in the
        // width and height, low byte first: 0x40 is 64 and 0x30 is 48, so it must change along
        // with w and h.
        std::string data_marker;
    } cases[] = {{ipp::IMAGE_CODEC_JPEG, "\xFF\xDA"},
                 {ipp::IMAGE_CODEC_PNG, "IDAT"},
                 {ipp::IMAGE_CODEC_GIF, std::string("\x2C\0\0\0\0\x40\0\x30\0", 9)}, // the frame at 0, 0
                 {ipp::IMAGE_CODEC_WEBP_LOSSLESS, "VP8L"}};
    for(const Case& c : cases)
    {
        ipp::ImageEncoder enc;
        ASSERT_TRUE(enc.Encode(pixels.data(), 3, w, h, w * 3, c.codec)) << c.codec;
        std::string file(reinterpret_cast<const char*>(enc.GetOutput()), enc.GetOutputSize());
        size_t start = file.find(c.data_marker);
        ASSERT_NE(start, std::string::npos) << c.codec;
        // Halfway between the marker and the end: a marker at 600 in a file of 9600 bytes gives
        // 600 + 4500 = 5100. The next check demands more than 64 bytes between marker and cut.
        size_t cut = start + (file.size() - start) / 2;
        ASSERT_GT(cut, start + 64) << c.codec << ": the cut falls inside the pixel data";
        ImageDecoder d;
        // The whole file must decode first. That proves the cut alone causes the failure, and it
        // leaves a valid picture in d, whose width, height and channels the failed decode must
        // reset to 0.
        ASSERT_TRUE(d.Decode(file.data(), uint32_t(file.size()))) << c.codec;
        EXPECT_FALSE(d.Decode(file.data(), uint32_t(cut)))
            << c.codec << " cut at " << cut << " of " << file.size();
        EXPECT_EQ(d.GetWidth(), 0);
        EXPECT_EQ(d.GetHeight(), 0);
        EXPECT_EQ(d.GetChannels(), 0);
    }
}

TEST(ImageDecoder, WebPHeaderAloneAllocatesNothing)
{
    // 30 bytes: a key frame of 5000 x 6000 pixels whose first partition is missing.
    const unsigned char header[30] = {'R',  'I', 'F', 'F',  22,   0,    0,    0,    'W',  'E',
                                      'B',  'P', 'V', 'P',  '8',  ' ',  10,   0,    0,    0,
                                      0xB0, 0,   0,   0x9D, 0x01, 0x2A, 0x88, 0x13, 0x70, 0x17};
    ImageDecoder d;
    EXPECT_FALSE(d.Decode(header, sizeof(header)));
    // As RGB the claimed picture would take 5000 * 6000 * 3 = 90,000,000 bytes, so staying under 1
    // MiB shows that the size in the header was not enough to allocate it.
    EXPECT_LT(d.GetBufferSize(), 1u << 20);
    EXPECT_EQ(d.GetWidth(), 0);
    EXPECT_EQ(d.GetHeight(), 0);
}

TEST(ImageDecoder, RefusesImagesOverThePixelLimit)
{
    // Each header claims 65535 x 65535 pixels; nothing that size is allocated.
    auto patch_png = [](std::string f)
    {
        // IHDR width and height, then its CRC is left wrong: libpng checks the size first only when
        // the CRC is right, so fix it with zlib's polynomial.
        f.replace(16, 8, std::string("\0\0\xFF\xFF\0\0\xFF\xFF", 8));
        uint32_t crc = 0xFFFFFFFFu;
        // A PNG chunk's CRC covers its type and data but not its length field: 4 + 13 bytes for
        // IHDR, from 12 to 28. The CRC itself follows at 29.
        for(int i = 12; i < 29; i++)
        {
            crc ^= uint8_t(f[i]);
            // 0u - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the
            // polynomial is mixed in only for a set bit, without a branch.
            for(int k = 0; k < 8; k++)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
        crc = ~crc;
        // PNG stores the CRC high byte first, so the shifts run 24, 16, 8, 0.
        for(int i = 0; i < 4; i++)
            f[29 + i] = char(crc >> (24 - 8 * i));
        return f;
    };
    std::string gif = LoadImageFixture("first_frame.gif");
    std::string huge_screen = gif;
    // The screen's width and height are the four bytes right after the six-byte signature.
    huge_screen.replace(6, 4, "\xFF\xFF\xFF\xFF");
    // A frame descriptor at (0, 0) claiming 65535 x 65535 pixels on the 4 x 3 screen.
    std::string huge_frame = gif;
    size_t frame = huge_frame.find(std::string("\x2C\0\0\0\0", 5));
    ASSERT_NE(frame, std::string::npos);
    huge_frame.replace(frame + 5, 4, "\xFF\xFF\xFF\xFF");
    std::string png = patch_png(LoadImageFixture("rgb.png"));
    ImageDecoder d;
    EXPECT_FALSE(d.Decode(huge_screen.data(), uint32_t(huge_screen.size())));
    EXPECT_FALSE(d.Decode(huge_frame.data(), uint32_t(huge_frame.size())));
    EXPECT_FALSE(d.Decode(png.data(), uint32_t(png.size())));
    // One check after all three decodes is enough: the buffer does not shrink, so a large
    // allocation by an earlier one would still show.
    EXPECT_LT(d.GetBufferSize(), 1u << 20);
}

// A decoder whose buffer already holds the picture (after a larger one) writes it in place: the
// same rows as a fresh decoder, and a WebP row's padding is still cleared.
TEST(ImageDecoder, ReusedBufferGivesTheSameRows)
{
    auto noise = [](int w, int h, int channels, uint32_t seed)
    {
        std::vector<uint8_t> pixels(size_t(w) * h * channels);
        for(uint8_t& p : pixels)
            p = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
        return pixels;
    };
    struct Case
    {
        uint32_t codec;
        int channels;
    } cases[] = {{ipp::IMAGE_CODEC_PNG, 3},
                 {ipp::IMAGE_CODEC_JPEG, 3},
                 {ipp::IMAGE_CODEC_WEBP_LOSSLESS, 3},
                 {ipp::IMAGE_CODEC_WEBP_LOSSLESS, 4}};
    for(const Case& c : cases)
    {
        const int w = 5, h = 3; // 15-byte RGB rows in 16-byte steps
        ipp::ImageEncoder enc;
        ASSERT_TRUE(
            enc.Encode(noise(64, 48, c.channels, 3).data(), c.channels, 64, 48, 64 * c.channels, c.codec));
        // Copied out before the same encoder runs again, since GetOutput points at the encoder's
        // own output.
        std::string large(reinterpret_cast<const char*>(enc.GetOutput()), enc.GetOutputSize());
        ASSERT_TRUE(enc.Encode(noise(w, h, c.channels, 9).data(), c.channels, w, h, w * c.channels, c.codec));
        std::string small(reinterpret_cast<const char*>(enc.GetOutput()), enc.GetOutputSize());

        ImageDecoder fresh, reused;
        ASSERT_TRUE(fresh.Decode(small.data(), uint32_t(small.size()))) << c.codec;
        // The 64 x 48 picture goes first, so that the buffer is large enough and full of old
        // samples when the 5 x 3 one is written into it.
        ASSERT_TRUE(reused.Decode(large.data(), uint32_t(large.size()))) << c.codec;
        ASSERT_TRUE(reused.Decode(small.data(), uint32_t(small.size()))) << c.codec;
        ASSERT_EQ(reused.GetStep(), fresh.GetStep());
        EXPECT_EQ(Pixels(reused), Pixels(fresh)) << c.codec << " channels " << c.channels;
        if(c.codec != ipp::IMAGE_CODEC_WEBP_LOSSLESS)
            continue;
        // Looks at the bytes behind each row's pixels. For RGB that is byte 15 of a 16-byte step,
        // which still held noise from the larger picture.
        for(int y = 0; y < h; y++)
            for(int x = w * c.channels; x < reused.GetStep(); x++)
                EXPECT_EQ(reused.GetImage()[y * reused.GetStep() + x], 0) << "row " << y << " byte " << x;
    }
}
