// A 320 x 320 picture (the group avatar's canvas): decoding, encoding and bilinear resizing
// against libvips and libswscale. Wall time, since libvips works on threads of its own.
#include "Nubo/core/ext/ipp/image.h"
#include "Nubo/core/ext/ipp/image_decoder.h"
#include "Nubo/core/ext/ipp/image_encoder.h"
#include "tests/support/setup_step.h"

#include <benchmark/benchmark.h>
#include <vips/vips.h>

extern "C"
{
#include <libswscale/swscale.h>
}

#include <cmath>
#include <vector>

namespace
{
constexpr int SIDE = 320;
constexpr int SMALL = 144; // a member's place in the avatar, twice over

// A photo-like picture: smooth shading with some texture, so that codecs work as on real images.
std::vector<uint8_t> Picture()
{
    std::vector<uint8_t> rgb(SIDE * SIDE * 3);
    for(int y = 0; y < SIDE; y++)
        for(int x = 0; x < SIDE; x++)
            for(int c = 0; c < 3; c++)
                rgb[(y * SIDE + x) * 3 + c] = uint8_t(128 + 90 * std::sin(x * 0.03 + c) * std::cos(y * 0.02) +
                                                      ((x * 7 + y * 13 + c) % 11));
    return rgb;
}

const std::vector<uint8_t>& Pixels()
{
    static const std::vector<uint8_t> pixels = Picture();
    return pixels;
}

const std::vector<uint8_t>& Encoded(uint32_t codec)
{
    static std::vector<uint8_t> files[8];
    if(files[codec].empty())
    {
        ipp::ImageEncoder enc;
        bool encoded = enc.Encode(Pixels().data(), 3, SIDE, SIDE, SIDE * 3, codec);
        testing_support::RequireSetup(encoded, "encode the image");
        files[codec].assign(enc.GetOutput(), enc.GetOutput() + enc.GetOutputSize());
    }
    return files[codec];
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
    const std::vector<uint8_t>& file = Encoded(codec);
    ipp::ImageDecoder dec;
    for(auto _ : state)
        benchmark::DoNotOptimize(dec.Decode(file.data(), uint32_t(file.size())));
}

void Decode_Vips(benchmark::State& state, uint32_t codec)
{
    VipsStart();
    const std::vector<uint8_t>& file = Encoded(codec);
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
    ipp::ImageEncoder enc;
    enc.quality = 95;
    for(auto _ : state)
        benchmark::DoNotOptimize(enc.Encode(Pixels().data(), 3, SIDE, SIDE, SIDE * 3, codec));
}

void Encode_Vips(benchmark::State& state, uint32_t codec)
{
    VipsStart();
    for(auto _ : state)
    {
        VipsImage* img =
            vips_image_new_from_memory(Pixels().data(), Pixels().size(), SIDE, SIDE, 3, VIPS_FORMAT_UCHAR);
        void* out = nullptr;
        size_t len = 0;
        if(codec == ipp::IMAGE_CODEC_PNG)
            vips_pngsave_buffer(img, &out, &len, nullptr);
        else if(codec == ipp::IMAGE_CODEC_JPEG)
            vips_jpegsave_buffer(img, &out, &len, "Q", 95, nullptr);
        else
            vips_webpsave_buffer(img, &out, &len, "lossless", TRUE, nullptr);
        benchmark::DoNotOptimize(out);
        g_free(out);
        g_object_unref(img);
    }
}

void Resize_Quorvel(benchmark::State& state)
{
    ipp::Image_Ref<uint8_t, 3> src(const_cast<uint8_t*>(Pixels().data()), SIDE, SIDE, SIDE * 3);
    std::vector<uint8_t> out(SMALL * SMALL * 3);
    ipp::Image_Ref<uint8_t, 3> dst(out.data(), SMALL, SMALL, SMALL * 3);
    for(auto _ : state)
    {
        src.ResizeTo_Bilinear(dst);
        benchmark::DoNotOptimize(out.data());
    }
}

void Resize_Swscale(benchmark::State& state)
{
    SwsContext* sws = sws_getContext(SIDE, SIDE, AV_PIX_FMT_RGB24, SMALL, SMALL, AV_PIX_FMT_RGB24,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    std::vector<uint8_t> out(SMALL * SMALL * 3);
    const uint8_t* src[1] = {Pixels().data()};
    int src_stride[1] = {SIDE * 3};
    uint8_t* dst[1] = {out.data()};
    int dst_stride[1] = {SMALL * 3};
    for(auto _ : state)
    {
        sws_scale(sws, src, src_stride, 0, SIDE, dst, dst_stride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(sws);
}

void Resize_Vips(benchmark::State& state)
{
    VipsStart();
    for(auto _ : state)
    {
        VipsImage* img =
            vips_image_new_from_memory(Pixels().data(), Pixels().size(), SIDE, SIDE, 3, VIPS_FORMAT_UCHAR);
        VipsImage* small = nullptr;
        vips_resize(img, &small, double(SMALL) / SIDE, "kernel", VIPS_KERNEL_LINEAR, nullptr);
        size_t size = 0;
        void* pixels = vips_image_write_to_memory(small, &size);
        benchmark::DoNotOptimize(pixels);
        g_free(pixels);
        g_object_unref(small);
        g_object_unref(img);
    }
}
} // namespace

BENCHMARK_CAPTURE(Decode_Quorvel, png, ipp::IMAGE_CODEC_PNG)->UseRealTime();
BENCHMARK_CAPTURE(Decode_Vips, png, ipp::IMAGE_CODEC_PNG)->UseRealTime();
BENCHMARK_CAPTURE(Decode_Quorvel, jpeg, ipp::IMAGE_CODEC_JPEG)->UseRealTime();
BENCHMARK_CAPTURE(Decode_Vips, jpeg, ipp::IMAGE_CODEC_JPEG)->UseRealTime();
BENCHMARK_CAPTURE(Decode_Quorvel, webp_lossless, ipp::IMAGE_CODEC_WEBP_LOSSLESS)->UseRealTime();
BENCHMARK_CAPTURE(Decode_Vips, webp_lossless, ipp::IMAGE_CODEC_WEBP_LOSSLESS)->UseRealTime();
BENCHMARK_CAPTURE(Encode_Quorvel, png, ipp::IMAGE_CODEC_PNG)->UseRealTime();
BENCHMARK_CAPTURE(Encode_Vips, png, ipp::IMAGE_CODEC_PNG)->UseRealTime();
BENCHMARK_CAPTURE(Encode_Quorvel, jpeg, ipp::IMAGE_CODEC_JPEG)->UseRealTime();
BENCHMARK_CAPTURE(Encode_Vips, jpeg, ipp::IMAGE_CODEC_JPEG)->UseRealTime();
BENCHMARK_CAPTURE(Encode_Quorvel, webp_lossless, ipp::IMAGE_CODEC_WEBP_LOSSLESS)->UseRealTime();
BENCHMARK_CAPTURE(Encode_Vips, webp_lossless, ipp::IMAGE_CODEC_WEBP_LOSSLESS)->UseRealTime();
BENCHMARK(Resize_Quorvel)->UseRealTime();
BENCHMARK(Resize_Swscale)->UseRealTime();
BENCHMARK(Resize_Vips)->UseRealTime();
