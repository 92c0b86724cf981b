// WebP reading through libwebp, straight into the decoder's buffer; animations are refused.
#include "Nubo/core/ext/ipp/image_decoder.h"

#include <webp/decode.h>

#include <cstring>

namespace ipp
{
bool ImageDecoder::_DecodeWEBP(const uint8_t* data, uint32_t len)
{
    WebPBitstreamFeatures features;
    if(WebPGetFeatures(data, len, &features) != VP8_STATUS_OK || features.has_animation)
        return false;
    int channels = features.has_alpha ? 4 : 3;
    if(features.width <= 0 || features.height <= 0 ||
       !_SetGeometry(uint32_t(features.width), uint32_t(features.height), channels,
                     uint64_t(features.width) * channels, 1))
        return false;
    uint64_t size = uint64_t(_Step) * _Height;
    std::memset(GetImage(), 0, size);
    uint8_t* out = channels == 4 ? WebPDecodeRGBAInto(data, len, GetImage(), size, _Step)
                                 : WebPDecodeRGBInto(data, len, GetImage(), size, _Step);
    return out != nullptr;
}
} // namespace ipp
