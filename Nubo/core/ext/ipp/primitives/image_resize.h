#pragma once
// Bilinear resize of an interleaved 8-bit RGB image into another of any size. Pixel centres are
// mapped onto each other, and samples outside the source repeat its edge pixels.
#include <cstdint>

namespace ext::ipp
{
void ResizeLinearRgb(const uint8_t* src, int src_step, int src_width, int src_height, uint8_t* dst,
                     int dst_step, int dst_width, int dst_height);
} // namespace ext::ipp
