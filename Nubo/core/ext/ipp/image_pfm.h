#pragma once
// PFM, the portable float map: a short text header ("PF" colour or "Pf" grey, the size, the scale)
// and raw little-endian floats, bottom row first.
//
// Threads: a header and its file are used by one thread at a time.
// On failure: false, and nothing is logged. A failed write may leave a partial file; a failed read
// may leave part of the pixels written; a failed open may leave the header's file open.
#include "Nubo/core/os/file.h"

#include <cstdint>

namespace ipp::image_codec
{
struct _PFM_Header
{
    os::File file;
    int width = 0;
    int height = 0;
    int channels = 0;
};

// Rows of `step` bytes, top row first in memory; one channel is written as grey, any other count
// as colour.
[[nodiscard]] bool _Write_PFM(const char* path, const float* pixels, uint32_t channels, uint32_t width,
                              uint32_t height, uint32_t step);
// Opens the file and reads its header; the file is left at the first sample.
[[nodiscard]] bool _Open_PFM(const char* path, _PFM_Header& header);
// Reads the samples into rows of `step` bytes, top row first, with 1 or 3 channels: colour is read
// as grey by averaging, grey as colour by replication.
[[nodiscard]] bool _Read_PFM(_PFM_Header& header, float* pixels, uint32_t channels, uint32_t step);
} // namespace ipp::image_codec
