/*
 * Loads encoded pictures into an owned three-channel image. Load decodes with a local
 * ImageDecoder, sizes the image through SetSize, then converts by channel count: grey and RGB are
 * copied, while pictures with alpha are blended over the background unless it is black. SetSize
 * and Free manage the pixel block that the conversions write into.
 */
#include "Nubo/core/ext/ipp/image.h"
#include "Nubo/core/ext/ipp/image_decoder.h"
#include "Nubo/core/ext/ipp/primitives/image_copy.h"
#include "Nubo/core/rt/mem_alloc.h"

namespace ipp
{
namespace
{
const rt::Vec<uint8_t, 3> BLACK(0, 0, 0);

// Colour c over the background component, with alpha weighted 0 to 256.
uint8_t BlendOver(int c, int background, int alpha)
{
    // Stretches alpha from 0..255 to 0..256 so that an opaque pixel returns c exactly: 255 gives
    // 256, 128 gives 128. The product for 255 exceeds INT32_MAX, hence the unsigned arithmetic.
    // With c 200, background 100 and alpha 128 the result is (25600 + 12800) >> 8 = 150.
    int w = int((uint32_t(alpha) * 8421632u) >> 23);
    return uint8_t((background * 256 + (c - background) * w) >> 8);
}

void BlendRgbaInPlace(uint8_t* pixels, int step, int width, int height, const rt::Vec<uint8_t, 3>& bg)
{
    for(int y = 0; y < height; y++)
    {
        uint8_t* p = pixels + int64_t(y) * step;
        for(int x = 0; x < width; x++, p += 4)
            for(int c = 0; c < 3; c++)
                p[c] = BlendOver(p[c], bg[c], p[3]);
    }
}

// Over black the grey stays as decoded, as colours of four-channel images do.
void BlendGreyAlphaToRgb(const uint8_t* src, int src_step, uint8_t* dst, int dst_step, int width, int height,
                         const rt::Vec<uint8_t, 3>& bg)
{
    bool blend = !(bg == BLACK);
    for(int y = 0; y < height; y++)
    {
        const uint8_t* in = src + int64_t(y) * src_step;
        uint8_t* out = dst + int64_t(y) * dst_step;
        for(int x = 0; x < width; x++, in += 2, out += 3)
            for(int c = 0; c < 3; c++)
                out[c] = blend ? BlendOver(in[0], bg[c], in[1]) : in[0];
    }
}
} // namespace

Image<uint8_t, 3>::~Image() { Free(); }

void Image<uint8_t, 3>::Free()
{
    rt::_details::Free32AL(_pixels);
    _pixels = nullptr;
}

bool Image<uint8_t, 3>::SetSize(uint32_t width, uint32_t height)
{
    // The same size keeps the block and its old pixels, so the caller has to overwrite them.
    if(width == _width && height == _height)
        return true;
    Free();
    _width = width;
    _height = height;
    if(!width || !height)
    {
        _step = 0;
        return true;
    }
    // Width 5 needs 15 bytes and gets a step of 16.
    _step = uint32_t((uint64_t(width) * 3 + 7) & ~uint64_t(7));
    _pixels = static_cast<uint8_t*>(rt::_details::Malloc32AL(uint64_t(_step) * height));
    // Without this reset, a retry with the same size would take the early return and report
    // success with no pixels.
    if(!_pixels)
        _width = _height = _step = 0;
    return _pixels != nullptr;
}

bool Image<uint8_t, 3>::Load(const void* data, uint32_t len, const rt::Vec<uint8_t, 3>& background,
                             uint32_t* channels)
{
    ImageDecoder dec;
    if(len == 0 || !dec.Decode(data, len) || !SetSize(uint32_t(dec.GetWidth()), uint32_t(dec.GetHeight())))
        return false;
    int ch = dec.GetChannels();
    if(channels)
        *channels = uint32_t(ch);
    int w = dec.GetWidth(), h = dec.GetHeight();
    int step = dec.GetStep() ? dec.GetStep() : w * ch;
    switch(ch)
    {
    case 1: ext::ipp::CopyGreyToRgb(dec.GetImage(), step, _pixels, int(_step), w, h); return true;
    case 2: BlendGreyAlphaToRgb(dec.GetImage(), step, _pixels, int(_step), w, h, background); return true;
    case 3: ext::ipp::CopyRgb(dec.GetImage(), step, _pixels, int(_step), w, h); return true;
    case 4:
        // Blending rewrites the decoder's buffer, which is local to this call, so the copy below
        // can ignore alpha.
        if(!(background == BLACK))
            BlendRgbaInPlace(dec.GetImage(), step, w, h, background);
        ext::ipp::CopyRgbaToRgb(dec.GetImage(), step, _pixels, int(_step), w, h);
        return true;
    default: return false;
    }
}
} // namespace ipp
