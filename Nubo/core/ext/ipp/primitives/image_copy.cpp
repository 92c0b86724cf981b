/*
 * Copies images row by row into three-channel rows, finding each row from its index and the step
 * of its own image. Only the pixels are written, so padding between destination rows keeps its
 * content.
 */
#include "Nubo/core/ext/ipp/primitives/image_copy.h"

#include <cstring>

namespace ext::ipp
{
void CopyRgb(const uint8_t* src, int src_step, uint8_t* dst, int dst_step, int width, int height)
{
    // The index is widened first: row 50000 at a step of 60000 is past the range of int.
    for(int y = 0; y < height; y++)
        std::memcpy(dst + int64_t(y) * dst_step, src + int64_t(y) * src_step, size_t(width) * 3);
}

void CopyGreyToRgb(const uint8_t* src, int src_step, uint8_t* dst, int dst_step, int width, int height)
{
    for(int y = 0; y < height; y++)
    {
        const uint8_t* in = src + int64_t(y) * src_step;
        uint8_t* out = dst + int64_t(y) * dst_step;
        for(int x = 0; x < width; x++, out += 3)
            out[0] = out[1] = out[2] = in[x];
    }
}

void CopyRgbaToRgb(const uint8_t* src, int src_step, uint8_t* dst, int dst_step, int width, int height)
{
    for(int y = 0; y < height; y++)
    {
        const uint8_t* in = src + int64_t(y) * src_step;
        uint8_t* out = dst + int64_t(y) * dst_step;
        for(int x = 0; x < width; x++, in += 4, out += 3)
            out[0] = in[0], out[1] = in[1], out[2] = in[2];
    }
}
} // namespace ext::ipp
