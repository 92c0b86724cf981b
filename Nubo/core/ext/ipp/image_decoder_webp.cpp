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

// The library decodes into memory of its own, which it sizes only once the headers and partitions
// have checked out: a header claiming a huge picture on a few bytes costs nothing. The rows are
// then copied into the decoder's buffer.
bool ImageDecoder::DecodeWEBP(const uint8_t* data, uint32_t len)
{
    WebPOutput out;
    WebPBitstreamFeatures& features = out.config.input;
    if(WebPGetFeatures(data, len, &features) != VP8_STATUS_OK || features.has_animation ||
       features.width <= 0 || features.height <= 0 ||
       uint64_t(features.width) * uint64_t(features.height) > MAX_PIXELS)
        return false;
    int channels = features.has_alpha ? 4 : 3;
    out.config.output.colorspace = channels == 4 ? MODE_RGBA : MODE_RGB;
    if(WebPDecode(data, len, &out.config) != VP8_STATUS_OK)
        return false;
    const WebPRGBABuffer& rows = out.config.output.u.RGBA;
    uint64_t row_bytes = uint64_t(features.width) * channels;
    if(!SetGeometry(uint32_t(features.width), uint32_t(features.height), channels, row_bytes, 1))
        return false;
    for(int y = 0; y < _height; y++)
    {
        uint8_t* row = GetImage() + uint64_t(y) * _step;
        std::memcpy(row, rows.rgba + uint64_t(y) * rows.stride, row_bytes);
        std::memset(row + row_bytes, 0, _step - row_bytes);
    }
    return true;
}
} // namespace ipp
