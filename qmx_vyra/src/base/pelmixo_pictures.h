#pragma once
// The partner chat's two pictures, drawn by the node itself rather than shipped: blob 0 the picture
// of a partner-service sender (a cool disc with a ring), blob 1 the partner chat's own (a warm
// one), each a 512 by 512 PNG with an alpha channel, made once on first use. The partner profile
// (pelmixo.h) hands out copies.
//
// Threads: any; the images are made once and then only read.
// On failure: an image the encoder cannot make is empty.
#include <cstdint>
#include <vector>

namespace osn::_details
{
struct Blobs
{
    static constexpr int PELMIXO_SIDE = 512;
    // The peer avatar first, then the partner chat's picture.
    static const std::vector<std::vector<uint8_t>>& Pelmixo();
};
} // namespace osn::_details
