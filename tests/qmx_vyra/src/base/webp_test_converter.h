#pragma once
// The tests' image converter over libwebp, in place of the image conversion library the application
// installs: it decodes the source, shrinks it to fit the side limits, writes it as lossless WebP
// and answers the library's statuses. Also the pictures the tests feed it.
#include "Nubo/core/ext/ipp/image.h"
#include "Nubo/core/ext/ipp/image_encoder.h"
#include "Nubo/core/os/file.h"
#include "qmx_vyra/src/base/sticker_converter.h"

#include <webp/decode.h>

#include <algorithm>
#include <string>

namespace testing_support
{
// A width x height picture of two colours split at the diagonal, encoded by codec.
inline std::string TwoColourPicture(int width, int height, uint32_t codec, uint8_t a = 200, uint8_t b = 30)
{
    std::string pixels(size_t(width) * height * 3, '\0');
    for(int y = 0; y < height; y++)
        for(int x = 0; x < width; x++)
            for(int c = 0; c < 3; c++)
                pixels[(size_t(y) * width + x) * 3 + c] = char(x * height > y * width ? a : b);
    ipp::ImageEncoder encoder;
    if(!encoder.Encode(pixels.data(), 3, width, height, width * 3, codec))
        return {};
    return std::string(reinterpret_cast<const char*>(encoder.GetOutput()), encoder.GetOutputSize());
}

// The size of a WebP image, or 0 x 0 when the bytes are no WebP.
struct WebpSize
{
    int width = 0, height = 0;
};
inline WebpSize WebpSizeOf(const std::string& bytes)
{
    WebpSize size;
    if(!WebPGetInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &size.width, &size.height))
        return {};
    return size;
}

inline int WebpTestConverter(rt::String_Ref source, rt::String_Ref destination, uint16_t max_width,
                             uint16_t max_height, uint64_t max_bytes)
{
    rt::String input;
    if(!os::File::LoadBinary(rt::String(source).Begin(), input))
        return 1;
    ipp::Image<uint8_t, 3> picture;
    if(!picture.Load(input.Begin(), uint32_t(input.GetLength()), rt::Vec<uint8_t, 3>{255, 255, 255}))
        return 5;
    const double scale =
        std::min({1.0, double(max_width) / picture.GetWidth(), double(max_height) / picture.GetHeight()});
    ipp::Image<uint8_t, 3> fitted;
    if(!fitted.SetSize(std::max(1u, uint32_t(picture.GetWidth() * scale)),
                       std::max(1u, uint32_t(picture.GetHeight() * scale))))
        return 6;
    picture.ResizeTo_Bilinear(fitted);
    ipp::ImageEncoder encoder;
    if(!encoder.Encode(fitted.GetPixels(), 3, int(fitted.GetWidth()), int(fitted.GetHeight()),
                       int(fitted.GetStep()), ipp::IMAGE_CODEC_WEBP_LOSSLESS))
        return 6;
    if(encoder.GetOutputSize() > max_bytes)
        return 7;
    const rt::String_Ref bytes(reinterpret_cast<const char*>(encoder.GetOutput()), encoder.GetOutputSize());
    return os::File::SaveBinary(rt::String(destination).Begin(), bytes) ? 0 : 2;
}

// Installs the converter while it lives.
class WebpConverterScope
{
public:
    explicit WebpConverterScope(osn::ConvertWebpFunction converter = &WebpTestConverter)
    {
        osn::SetStickerConverter(converter);
    }
    ~WebpConverterScope() { osn::SetStickerConverter(nullptr); }
    WebpConverterScope(const WebpConverterScope&) = delete;
    WebpConverterScope& operator=(const WebpConverterScope&) = delete;
};
} // namespace testing_support
