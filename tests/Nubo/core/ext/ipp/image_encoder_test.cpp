/*
 * Encodes generated pictures and judges the result mostly by decoding it again with ImageDecoder.
 * Gradient supplies smooth content that lossy codecs keep close, Noise supplies content that
 * hardly compresses, and RoundTrip reduces a whole encode and decode to one number. The remaining
 * tests cover refused input, output larger than expected, the quality setting and the mapping of
 * file names to codecs. One encoder usually serves all cases of a test, so its reuse across codecs
 * is exercised too.
 */
#include "Nubo/core/ext/ipp/image_decoder.h"
#include "Nubo/core/ext/ipp/image_encoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

using ipp::ImageDecoder;
using ipp::ImageEncoder;

namespace
{
// Rows start step bytes apart, and step may be larger than width * channels.
struct Picture
{
    int width, height, channels, step;
    std::vector<uint8_t> bytes;
};

// A smooth gradient (every codec keeps it close) with a ragged step, so rows are read step apart.
Picture Gradient(int width, int height, int channels)
{
    Picture p{width, height, channels, width * channels + 5, {}};
    // The padding gets a value of its own, so an encoder that ignored the step would take 0xEE
    // bytes for samples. A 13-pixel RGB row has 39 bytes in a step of 44.
    p.bytes.resize(size_t(p.step) * height, 0xEE);
    // At 13 x 9 the largest colour sample is 40 + 96 + 40 + 60 = 236 and alpha falls no lower than
    // 147, so nothing wraps. Larger pictures, such as 32 x 32, do pass 255 and wrap.
    for(int y = 0; y < height; y++)
        for(int x = 0; x < width; x++)
            for(int c = 0; c < channels; c++)
                p.bytes[y * p.step + x * channels + c] =
                    uint8_t(c == 3 ? 255 - 9 * x : 40 + 8 * x + 5 * y + 30 * c);
    return p;
}

// The fixed seed makes the same samples on every run, so the output sizes checked against a bound
// do not vary. The rows have no padding.
Picture Noise(int width, int height, int channels)
{
    Picture p{width, height, channels, width * channels, {}};
    std::mt19937 random(7);
    for(int i = 0; i < width * height * channels; i++)
        p.bytes.push_back(uint8_t(random()));
    return p;
}

// Encodes, decodes again and answers the largest difference of a sample.
int RoundTrip(ImageEncoder& enc, const Picture& p, uint32_t codec, int decoded_channels)
{
    // Failures are negative, -1 for the encode and -2 for a failed decode or a wrong shape, so
    // they cannot be mistaken for a difference.
    if(!enc.Encode(p.bytes.data(), p.channels, p.width, p.height, p.step, codec))
        return -1;
    ImageDecoder dec;
    if(!dec.Decode(enc.GetOutput(), enc.GetOutputSize()) || dec.GetWidth() != p.width ||
       dec.GetHeight() != p.height || dec.GetChannels() != decoded_channels)
        return -2;
    int worst = 0;
    for(int y = 0; y < p.height; y++)
        for(int x = 0; x < p.width; x++)
            for(int c = 0; c < decoded_channels; c++)
            {
                // A grey source has one sample per pixel, which is compared with each decoded
                // channel, as for a GIF that comes back as RGB. With four channels in and three
                // out, alpha is left out.
                int in = p.bytes[y * p.step + x * p.channels + (p.channels == 1 ? 0 : c)];
                int out = dec.GetImage()[y * dec.GetStep() + x * decoded_channels + c];
                worst = std::max(worst, std::abs(in - out));
            }
    return worst;
}
} // namespace

TEST(ImageEncoder, RoundTripsThroughEachCodec)
{
    struct Case
    {
        uint32_t codec;
        int channels, decoded_channels, tolerance;
    } cases[] = {
        {ipp::IMAGE_CODEC_PNG, 1, 1, 0},
        {ipp::IMAGE_CODEC_PNG, 2, 2, 0},
        {ipp::IMAGE_CODEC_PNG, 3, 3, 0},
        {ipp::IMAGE_CODEC_PNG, 4, 4, 0},
        {ipp::IMAGE_CODEC_JPEG, 1, 1, 6},
        {ipp::IMAGE_CODEC_JPEG, 3, 3, 10},
        // The GIF quantiser works on five bits per colour.
        {ipp::IMAGE_CODEC_GIF, 1, 3, 8},
        {ipp::IMAGE_CODEC_GIF, 3, 3, 8},
        {ipp::IMAGE_CODEC_GIF, 4, 3, 8},
        {ipp::IMAGE_CODEC_WEBP_LOSSLESS, 3, 3, 0},
        {ipp::IMAGE_CODEC_WEBP_LOSSLESS, 4, 4, 0},
        {ipp::IMAGE_CODEC_WEBP, 3, 3, 12},
        {ipp::IMAGE_CODEC_WEBP, 4, 4, 12},
    };
    ImageEncoder enc;
    for(auto& c : cases)
    {
        int worst = RoundTrip(enc, Gradient(13, 9, c.channels), c.codec, c.decoded_channels);
        // Needed beside the upper limit: -1 and -2 would pass the tolerance check alone.
        EXPECT_GE(worst, 0) << "codec " << c.codec << " channels " << c.channels;
        EXPECT_LE(worst, c.tolerance) << "codec " << c.codec << " channels " << c.channels;
    }
}

TEST(ImageEncoder, RefusesWhatNoCodecTakes)
{
    struct Case
    {
        uint32_t codec;
        int channels, width, height;
    } cases[] = {
        {ipp::IMAGE_CODEC_PNG, 3, 0, 4},  {ipp::IMAGE_CODEC_PNG, 3, 4, 0},
        {ipp::IMAGE_CODEC_PNG, 5, 4, 4},  {ipp::IMAGE_CODEC_GIF_ANIMATED, 3, 4, 4},
        {ipp::IMAGE_CODEC_PFM, 3, 4, 4},  {ipp::IMAGE_CODEC_JPEG, 2, 4, 4},
        {ipp::IMAGE_CODEC_JPEG, 4, 4, 4}, {ipp::IMAGE_CODEC_GIF, 2, 4, 4},
        {ipp::IMAGE_CODEC_WEBP, 1, 4, 4}, {ipp::IMAGE_CODEC_WEBP_LOSSLESS, 2, 4, 4},
    };
    // 4 * 4 * 5 = 80 bytes, enough for the five-channel case, so each refusal concerns the
    // arguments and not a short buffer.
    std::vector<uint8_t> pixels(4 * 4 * 5, 100);
    ImageEncoder enc;
    for(auto& c : cases)
    {
        EXPECT_FALSE(enc.Encode(pixels.data(), c.channels, c.width, c.height, 4 * c.channels, c.codec))
            << "codec " << c.codec << " channels " << c.channels;
        EXPECT_EQ(enc.GetOutputSize(), 0u);
    }
}

TEST(ImageEncoder, OutputMayOutgrowItsFirstBound)
{
    // Noise does not compress: each codec's output exceeds the first guess of its size.
    struct Case
    {
        uint32_t codec;
        Picture picture;
        // The size to exceed: 4024 bytes for PNG, 5120 for JPEG, 11008 for GIF. The PNG picture is
        // one pixel wide because each of its 3000 rows then adds a filter byte to a single sample.
        uint32_t first_bound;
    } cases[] = {
        {ipp::IMAGE_CODEC_PNG, Noise(1, 3000, 1), 3000 + 1024},
        {ipp::IMAGE_CODEC_JPEG, Noise(64, 64, 1), 64 * 64 + 1024},
        // One index byte per pixel, 256 colours.
        {ipp::IMAGE_CODEC_GIF, Noise(96, 96, 3), 96 * 96 + 768 + 1024},
    };
    ImageEncoder enc;
    // A low quality would let JPEG discard the noise and stay under its bound.
    enc.quality = 100;
    for(auto& c : cases)
    {
        const Picture& p = c.picture;
        ASSERT_TRUE(enc.Encode(p.bytes.data(), p.channels, p.width, p.height, p.step, c.codec)) << c.codec;
        EXPECT_GT(enc.GetOutputSize(), c.first_bound) << c.codec;
        ImageDecoder dec;
        EXPECT_TRUE(dec.Decode(enc.GetOutput(), enc.GetOutputSize())) << c.codec;
        EXPECT_EQ(dec.GetWidth(), p.width);
    }
}

TEST(ImageEncoder, KeepsItsQualityAcrossEncodes)
{
    Picture p = Gradient(32, 32, 3);
    ImageEncoder enc;
    enc.quality = 40;
    ASSERT_TRUE(enc.Encode(p.bytes.data(), 3, 32, 32, p.step, ipp::IMAGE_CODEC_JPEG));
    // A copy, because the second Encode writes its output through the same encoder. Equal bytes
    // show that the first call left no trace in the settings.
    std::vector<uint8_t> first(enc.GetOutput(), enc.GetOutput() + enc.GetOutputSize());
    ASSERT_TRUE(enc.Encode(p.bytes.data(), 3, 32, 32, p.step, ipp::IMAGE_CODEC_JPEG));
    EXPECT_EQ(std::vector<uint8_t>(enc.GetOutput(), enc.GetOutput() + enc.GetOutputSize()), first);
    EXPECT_EQ(enc.quality, 40);
}

TEST(ImageEncoder, MapsExtensionsToCodecs)
{
    struct Case
    {
        // Case is ignored, a bare extension works with or without its dot, and in a path only what
        // follows the last dot of the file name counts. In "dir.png/x" the dot belongs to the
        // folder, so the answer is -1.
        const char* name;
        int codec;
    } cases[] = {
        {"png", 1},  {".png", 1},    {"photo.PNG", 1},  {"a/b.c/x.JPEG", 2}, {"x.jfif", 2},
        {"jpg", 2},  {"gif", 3},     {"y.pfm", 5},      {"z.WebP", 6},       {"", -1},
        {"bmp", -1}, {"photo.", -1}, {"dir.png/x", -1},
    };
    for(auto& c : cases)
        EXPECT_EQ(ImageEncoder::CodecFromExtName(c.name), c.codec) << c.name;
}
