// Decoding, encoding and bilinear resizing of a 320 x 320 picture (the group avatar's canvas) and a
// 12-megapixel photo (4000 x 3000). The first peers are the raw codecs over the same libraries at
// the same settings: libpng's simplified API (its default row filters and compression, as ours),
// TurboJPEG (4:2:0 chroma subsampling, quality 95, the exact integer DCT, as ours) and libwebp's
// one-call forms; libvips over the same codecs is a second row. The resize peer with the same
// filter, 2 x 2 taps and no antialiasing with pixel centres mapped onto each other, is libvips'
// affine transform with its bilinear interpolator; libswscale's bilinear widens its taps when it
// shrinks (antialiasing), so it does more work. Wall time, since libvips works on threads of its
// own. Each side's output buffer is in memory before the timed loop: a first touch of 36 MB costs
// more than a decode on a virtual machine.
#include "Nubo/core/ext/ipp/image.h"
#include "Nubo/core/ext/ipp/image_decoder.h"
#include "Nubo/core/ext/ipp/image_encoder.h"
#include "tests/support/setup_step.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <turbojpeg.h>
#include <vips/vips.h>
#include <webp/decode.h>
#include <webp/encode.h>

extern "C"
{
#include <libswscale/swscale.h>
}

#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace
{
constexpr int SMALL_SIDE = 320;
constexpr int LARGE_WIDTH = 4000, LARGE_HEIGHT = 3000;
constexpr int QUALITY = 95;

// A photo-like picture: smooth shading with some texture, so that codecs work as on real images.
struct Picture
{
    int width, height;
    std::vector<uint8_t> rgb;

    Picture(int w, int h) : width(w), height(h), rgb(size_t(w) * h * 3)
    {
        for(int y = 0; y < h; y++)
            for(int x = 0; x < w; x++)
                for(int c = 0; c < 3; c++)
                    rgb[(size_t(y) * w + x) * 3 + c] = uint8_t(
                        128 + 90 * std::sin(x * 0.03 + c) * std::cos(y * 0.02) + ((x * 7 + y * 13 + c) % 11));
    }
    int Step() const { return width * 3; }
};

// The case argument is the picture's width: 320 or 4000.
const Picture& PictureOf(const benchmark::State& state)
{
    if(state.range(0) == SMALL_SIDE)
    {
        static const Picture small(SMALL_SIDE, SMALL_SIDE);
        return small;
    }
    static const Picture large(LARGE_WIDTH, LARGE_HEIGHT);
    return large;
}

const std::vector<uint8_t>& Encoded(const Picture& picture, uint32_t codec)
{
    static std::map<std::pair<const Picture*, uint32_t>, std::vector<uint8_t>> files;
    std::vector<uint8_t>& file = files[{&picture, codec}];
    if(file.empty())
    {
        ipp::ImageEncoder enc;
        enc.quality = QUALITY;
        bool encoded =
            enc.Encode(picture.rgb.data(), 3, picture.width, picture.height, picture.Step(), codec);
        testing_support::RequireSetup(encoded, "encode the image");
        file.assign(enc.GetOutput(), enc.GetOutput() + enc.GetOutputSize());
    }
    return file;
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(SMALL_SIDE)->Arg(LARGE_WIDTH)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

void VipsStart()
{
    static bool started = VIPS_INIT("image_bench") == 0;
    if(started)
    {
        vips_cache_set_max(0);
        vips_concurrency_set(1);
    }
}

void Decode_Quorvel(benchmark::State& state, uint32_t codec)
{
    const std::vector<uint8_t>& file = Encoded(PictureOf(state), codec);
    // The peers write into a vector filled before the loop; ours grows its buffer in a first decode.
    ipp::ImageDecoder dec;
    testing_support::RequireSetup(dec.Decode(file.data(), uint32_t(file.size())), "decode the image");
    for(auto _ : state)
        benchmark::DoNotOptimize(dec.Decode(file.data(), uint32_t(file.size())));
}

void Decode_LibPng(benchmark::State& state, uint32_t codec)
{
    const Picture& picture = PictureOf(state);
    const std::vector<uint8_t>& file = Encoded(picture, codec);
    std::vector<uint8_t> pixels(picture.rgb.size());
    for(auto _ : state)
    {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if(!png_image_begin_read_from_memory(&image, file.data(), file.size()))
            state.SkipWithError("png_image_begin_read_from_memory failed");
        image.format = PNG_FORMAT_RGB;
        benchmark::DoNotOptimize(
            png_image_finish_read(&image, nullptr, pixels.data(), picture.Step(), nullptr));
    }
}

void Decode_TurboJpeg(benchmark::State& state, uint32_t codec)
{
    const Picture& picture = PictureOf(state);
    const std::vector<uint8_t>& file = Encoded(picture, codec);
    std::vector<uint8_t> pixels(picture.rgb.size());
    tjhandle tj = tjInitDecompress();
    for(auto _ : state)
        benchmark::DoNotOptimize(tjDecompress2(tj, file.data(), file.size(), pixels.data(), picture.width,
                                               picture.Step(), picture.height, TJPF_RGB, 0));
    tjDestroy(tj);
}

void Decode_LibWebp(benchmark::State& state, uint32_t codec)
{
    const std::vector<uint8_t>& file = Encoded(PictureOf(state), codec);
    for(auto _ : state)
    {
        int width = 0, height = 0;
        uint8_t* pixels = WebPDecodeRGB(file.data(), file.size(), &width, &height);
        benchmark::DoNotOptimize(pixels);
        WebPFree(pixels);
    }
}

// The same library decoding into a buffer of the caller's, as ours does.
void Decode_LibWebpInto(benchmark::State& state, uint32_t codec)
{
    const Picture& picture = PictureOf(state);
    const std::vector<uint8_t>& file = Encoded(picture, codec);
    std::vector<uint8_t> pixels(picture.rgb.size());
    for(auto _ : state)
        benchmark::DoNotOptimize(
            WebPDecodeRGBInto(file.data(), file.size(), pixels.data(), pixels.size(), picture.Step()));
}

void Decode_Vips(benchmark::State& state, uint32_t codec)
{
    VipsStart();
    const std::vector<uint8_t>& file = Encoded(PictureOf(state), codec);
    for(auto _ : state)
    {
        VipsImage* img = vips_image_new_from_buffer(file.data(), file.size(), "", nullptr);
        size_t size = 0;
        void* pixels = vips_image_write_to_memory(img, &size);
        benchmark::DoNotOptimize(pixels);
        g_free(pixels);
        g_object_unref(img);
    }
}

void Encode_Quorvel(benchmark::State& state, uint32_t codec)
{
    const Picture& picture = PictureOf(state);
    ipp::ImageEncoder enc;
    enc.quality = QUALITY;
    auto encode = [&]
    { return enc.Encode(picture.rgb.data(), 3, picture.width, picture.height, picture.Step(), codec); };
    // As the peers' output buffers, ours is in memory before the loop.
    testing_support::RequireSetup(encode(), "encode the image");
    for(auto _ : state)
        benchmark::DoNotOptimize(encode());
}

void Encode_LibPng(benchmark::State& state, uint32_t)
{
    const Picture& picture = PictureOf(state);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(picture.width);
    image.height = uint32_t(picture.height);
    image.format = PNG_FORMAT_RGB;
    // The output buffer is sized once for the worst case, as our encoder reserves its own.
    std::vector<uint8_t> out(PNG_IMAGE_PNG_SIZE_MAX(image));
    for(auto _ : state)
    {
        png_alloc_size_t size = out.size();
        benchmark::DoNotOptimize(png_image_write_to_memory(&image, out.data(), &size, 0, picture.rgb.data(),
                                                           picture.Step(), nullptr));
    }
}

void Encode_TurboJpeg(benchmark::State& state, uint32_t)
{
    const Picture& picture = PictureOf(state);
    tjhandle tj = tjInitCompress();
    unsigned long bound = tjBufSize(picture.width, picture.height, TJSAMP_420);
    unsigned char* out = tjAlloc(int(bound));
    auto compress = [&]
    {
        unsigned long size = bound;
        return tjCompress2(tj, picture.rgb.data(), picture.width, picture.Step(), picture.height, TJPF_RGB,
                           &out, &size, TJSAMP_420, QUALITY, TJFLAG_ACCURATEDCT | TJFLAG_NOREALLOC);
    };
    testing_support::RequireSetup(compress() == 0, "compress the image");
    for(auto _ : state)
        benchmark::DoNotOptimize(compress());
    tjFree(out);
    tjDestroy(tj);
}

void Encode_LibWebp(benchmark::State& state, uint32_t)
{
    const Picture& picture = PictureOf(state);
    for(auto _ : state)
    {
        uint8_t* out = nullptr;
        benchmark::DoNotOptimize(
            WebPEncodeLosslessRGB(picture.rgb.data(), picture.width, picture.height, picture.Step(), &out));
        WebPFree(out);
    }
}

void Encode_Vips(benchmark::State& state, uint32_t codec)
{
    VipsStart();
    const Picture& picture = PictureOf(state);
    for(auto _ : state)
    {
        VipsImage* img = vips_image_new_from_memory(picture.rgb.data(), picture.rgb.size(), picture.width,
                                                    picture.height, 3, VIPS_FORMAT_UCHAR);
        void* out = nullptr;
        size_t len = 0;
        if(codec == ipp::IMAGE_CODEC_PNG)
            vips_pngsave_buffer(img, &out, &len, nullptr);
        else if(codec == ipp::IMAGE_CODEC_JPEG)
            vips_jpegsave_buffer(img, &out, &len, "Q", QUALITY, nullptr);
        else
            vips_webpsave_buffer(img, &out, &len, "lossless", TRUE, nullptr);
        benchmark::DoNotOptimize(out);
        g_free(out);
        g_object_unref(img);
    }
}

// The avatar shrinks to a member's place in it (144 x 144), the photo to 1600 x 1200.
std::pair<int, int> ResizedSize(const Picture& picture)
{
    return picture.width == SMALL_SIDE ? std::pair{144, 144} : std::pair{1600, 1200};
}

void Resize_Quorvel(benchmark::State& state)
{
    const Picture& picture = PictureOf(state);
    auto [width, height] = ResizedSize(picture);
    ipp::Image_Ref<uint8_t, 3> src(const_cast<uint8_t*>(picture.rgb.data()), uint32_t(picture.width),
                                   uint32_t(picture.height), uint32_t(picture.Step()));
    std::vector<uint8_t> out(size_t(width) * height * 3);
    ipp::Image_Ref<uint8_t, 3> dst(out.data(), uint32_t(width), uint32_t(height), uint32_t(width * 3));
    for(auto _ : state)
    {
        src.ResizeTo_Bilinear(dst);
        benchmark::DoNotOptimize(out.data());
    }
}

void Resize_VipsAffineBilinear(benchmark::State& state)
{
    VipsStart();
    const Picture& picture = PictureOf(state);
    auto [width, height] = ResizedSize(picture);
    double sx = double(width) / picture.width, sy = double(height) / picture.height;
    VipsInterpolate* bilinear = vips_interpolate_bilinear_static();
    for(auto _ : state)
    {
        VipsImage* img = vips_image_new_from_memory(picture.rgb.data(), picture.rgb.size(), picture.width,
                                                    picture.height, 3, VIPS_FORMAT_UCHAR);
        VipsImage* small = nullptr;
        VipsArrayInt* area = vips_array_int_newv(4, 0, 0, width, height);
        // Pixel centres onto pixel centres: out + 0.5 = s * (in + 0.5); the edges repeat.
        vips_affine(img, &small, sx, 0, 0, sy, "interpolate", bilinear, "oarea", area, "idx", 0.5, "idy", 0.5,
                    "odx", -0.5, "ody", -0.5, "extend", VIPS_EXTEND_COPY, nullptr);
        size_t size = 0;
        void* pixels = vips_image_write_to_memory(small, &size);
        benchmark::DoNotOptimize(pixels);
        g_free(pixels);
        vips_area_unref(VIPS_AREA(area));
        g_object_unref(small);
        g_object_unref(img);
    }
}

void Resize_SwscaleAntialiased(benchmark::State& state)
{
    const Picture& picture = PictureOf(state);
    auto [width, height] = ResizedSize(picture);
    SwsContext* sws = sws_getContext(picture.width, picture.height, AV_PIX_FMT_RGB24, width, height,
                                     AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    std::vector<uint8_t> out(size_t(width) * height * 3);
    const uint8_t* src[1] = {picture.rgb.data()};
    int src_stride[1] = {picture.Step()};
    uint8_t* dst[1] = {out.data()};
    int dst_stride[1] = {width * 3};
    for(auto _ : state)
    {
        sws_scale(sws, src, src_stride, 0, picture.height, dst, dst_stride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(sws);
}
} // namespace

BENCHMARK_CAPTURE(Decode_Quorvel, png, ipp::IMAGE_CODEC_PNG)->Apply(Sizes);
BENCHMARK_CAPTURE(Decode_LibPng, png, ipp::IMAGE_CODEC_PNG)->Apply(Sizes);
BENCHMARK_CAPTURE(Decode_Vips, png, ipp::IMAGE_CODEC_PNG)->Apply(Sizes);
BENCHMARK_CAPTURE(Decode_Quorvel, jpeg, ipp::IMAGE_CODEC_JPEG)->Apply(Sizes);
BENCHMARK_CAPTURE(Decode_TurboJpeg, jpeg, ipp::IMAGE_CODEC_JPEG)->Apply(Sizes);
BENCHMARK_CAPTURE(Decode_Vips, jpeg, ipp::IMAGE_CODEC_JPEG)->Apply(Sizes);
BENCHMARK_CAPTURE(Decode_Quorvel, webp_lossless, ipp::IMAGE_CODEC_WEBP_LOSSLESS)->Apply(Sizes);
BENCHMARK_CAPTURE(Decode_LibWebp, webp_lossless, ipp::IMAGE_CODEC_WEBP_LOSSLESS)->Apply(Sizes);
BENCHMARK_CAPTURE(Decode_LibWebpInto, webp_lossless, ipp::IMAGE_CODEC_WEBP_LOSSLESS)->Apply(Sizes);
BENCHMARK_CAPTURE(Decode_Vips, webp_lossless, ipp::IMAGE_CODEC_WEBP_LOSSLESS)->Apply(Sizes);
BENCHMARK_CAPTURE(Encode_Quorvel, png, ipp::IMAGE_CODEC_PNG)->Apply(Sizes);
BENCHMARK_CAPTURE(Encode_LibPng, png, ipp::IMAGE_CODEC_PNG)->Apply(Sizes);
BENCHMARK_CAPTURE(Encode_Vips, png, ipp::IMAGE_CODEC_PNG)->Apply(Sizes);
BENCHMARK_CAPTURE(Encode_Quorvel, jpeg, ipp::IMAGE_CODEC_JPEG)->Apply(Sizes);
BENCHMARK_CAPTURE(Encode_TurboJpeg, jpeg, ipp::IMAGE_CODEC_JPEG)->Apply(Sizes);
BENCHMARK_CAPTURE(Encode_Vips, jpeg, ipp::IMAGE_CODEC_JPEG)->Apply(Sizes);
BENCHMARK_CAPTURE(Encode_Quorvel, webp_lossless, ipp::IMAGE_CODEC_WEBP_LOSSLESS)->Apply(Sizes);
BENCHMARK_CAPTURE(Encode_LibWebp, webp_lossless, ipp::IMAGE_CODEC_WEBP_LOSSLESS)->Apply(Sizes);
BENCHMARK_CAPTURE(Encode_Vips, webp_lossless, ipp::IMAGE_CODEC_WEBP_LOSSLESS)->Apply(Sizes);
BENCHMARK(Resize_Quorvel)->Apply(Sizes);
BENCHMARK(Resize_VipsAffineBilinear)->Apply(Sizes);
BENCHMARK(Resize_SwscaleAntialiased)->Apply(Sizes);
