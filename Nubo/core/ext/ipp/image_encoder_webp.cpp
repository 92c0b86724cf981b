// WebP writing through libwebp, which allocates its own output; it is copied once.
#include "Nubo/core/ext/ipp/image_encoder.h"

#include <webp/encode.h>

namespace ipp
{
bool ImageEncoder::EncodeWEBP(const uint8_t* pixels, int channels, int width, int height, int step,
                              bool lossless)
{
    // Grey images are refused here, before anything is allocated.
    if(channels != 3 && channels != 4)
        return false;
    // Stays null when encoding fails, which WebPFree accepts.
    uint8_t* out = nullptr;
    size_t len;
    float q = float(quality);
    if(lossless)
        len = channels == 3 ? WebPEncodeLosslessRGB(pixels, width, height, step, &out)
                            : WebPEncodeLosslessRGBA(pixels, width, height, step, &out);
    else
        len = channels == 3 ? WebPEncodeRGB(pixels, width, height, step, q, &out)
                            : WebPEncodeRGBA(pixels, width, height, step, q, &out);
    // A length of 0 is libwebp's failure answer, and Append is then skipped. The library's buffer
    // is released either way, after the copy.
    bool ok = len != 0 && Append(out, len);
    WebPFree(out);
    return ok;
}
} // namespace ipp
