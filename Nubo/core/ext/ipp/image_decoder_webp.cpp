// WebP reading through libwebp; animations are refused.
#include "Nubo/core/ext/ipp/image_decoder.h"

#include <webp/decode.h>

#include <cstring>

namespace ipp
{
namespace
{
// The library's output, released on every path.
struct WebPOutput
{
    WebPDecoderConfig config;
    WebPOutput() { WebPInitDecoderConfig(&config); }
    ~WebPOutput() { WebPFreeDecBuffer(&config.output); }
};
} // namespace

// When the decoder's buffer holds the picture already, the library writes the rows straight into
// it. Otherwise it decodes into memory of its own, which it sizes only once the headers and
// partitions have checked out (a header claiming a huge picture on a few bytes costs nothing), and
// the rows are copied into the grown buffer.
bool ImageDecoder::DecodeWEBP(const uint8_t* data, uint32_t len)
{
    WebPOutput out;
    WebPBitstreamFeatures& features = out.config.input;
    if(WebPGetFeatures(data, len, &features) != VP8_STATUS_OK || features.has_animation ||
       features.width <= 0 || features.height <= 0 ||
       uint64_t(features.width) * uint64_t(features.height) > MAX_PIXELS)
        return false;
    int channels = features.has_alpha ? 4 : 3;
    uint64_t row_bytes = uint64_t(features.width) * channels;
    auto set_geometry = [&]
    { return SetGeometry(uint32_t(features.width), uint32_t(features.height), channels, row_bytes, 1); };
    bool in_place = _pixels.GetSize() >= StepFor(row_bytes) * uint64_t(features.height);
    if(in_place && !set_geometry())
        return false;

    WebPDecBuffer& output = out.config.output;
    output.colorspace = channels == 4 ? MODE_RGBA : MODE_RGB;
    if(in_place)
    {
        output.is_external_memory = 1;
        output.u.RGBA.rgba = GetImage();
        output.u.RGBA.stride = _step;
        output.u.RGBA.size = size_t(_step) * size_t(_height);
    }
    if(WebPDecode(data, len, &out.config) != VP8_STATUS_OK || (!in_place && !set_geometry()))
        return false;
    for(int y = 0; y < _height; y++)
    {
        uint8_t* row = GetImage() + uint64_t(y) * _step;
        if(!in_place)
            std::memcpy(row, output.u.RGBA.rgba + uint64_t(y) * output.u.RGBA.stride, row_bytes);
        std::memset(row + row_bytes, 0, _step - row_bytes);
    }
    return true;
}
} // namespace ipp
