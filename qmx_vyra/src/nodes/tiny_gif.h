#pragma once
// osn::EncodeTinyGif: the tiny thumbnail a picture message carries, a GIF file of the pixels
// quantised to a palette of 2 to 256 colours: the highest power of two, from 256 down to 2, among
// the bits of quality × 256 / 100 (2 when none of them is set). Pixels are 3 bytes (red, green,
// blue), 4 (the fourth ignored) or 1 grey byte by pixel format 3, 4 or 8; rows start every
// bytes-per-row bytes.
//
// Threads: pure.
// On failure: an empty result for another pixel format, a zero size, memory that cannot be had or
// any step giflib refuses.
#include <cstdint>
#include <string>

namespace osn
{
uint32_t TinyGifPaletteSize(int32_t quality);
std::string EncodeTinyGif(uint32_t width, uint32_t height, uint32_t bytes_per_row, int32_t pixel_format,
                          const uint8_t* pixels, int32_t quality);
} // namespace osn
