#pragma once
// Pixel copies between interleaved 8-bit images of the same size; rows are `step` bytes apart.
#include <cstdint>

namespace ext::ipp
{
// Three-channel rows, copied as they are.
void CopyRgb(const uint8_t* src, int src_step, uint8_t* dst, int dst_step, int width, int height);
// One grey plane spread to red, green and blue.
void CopyGreyToRgb(const uint8_t* src, int src_step, uint8_t* dst, int dst_step, int width, int height);
// Four-channel pixels without their alpha byte.
void CopyRgbaToRgb(const uint8_t* src, int src_step, uint8_t* dst, int dst_step, int width, int height);
} // namespace ext::ipp
