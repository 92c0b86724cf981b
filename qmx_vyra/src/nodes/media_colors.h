#pragma once
// The pages' colour helpers. Colours are four bytes, red, green, blue, alpha; as a uint32_t red is
// the low byte.
//   AverageColor: the average of each of the first four bytes of the pixels of a region clipped to
//     the image (0 for an empty one), the colour bytes then moved towards white (lightness above
//     0) or black (below 0) by up to 100 per cent; the alpha average is kept.
//   SuggestColor: the colour unchanged when it stands apart enough from the background (a weighted
//     squared distance of 3268 or more), else scaled lighter or darker to the distance the pages
//     ask for, whichever candidate stays in range and lies nearer to the colour.
//
// Threads: pure.
// On failure: nothing fails.
#include <cstdint>

namespace osn
{
#pragma pack(push, 1)
struct MediaImage
{
    const uint8_t* pixels;
    uint32_t width;
    uint32_t height;
    uint32_t bytes_per_row;
    uint32_t bytes_per_pixel;
};

struct MediaRegion
{
    uint32_t x, y, width, height;
};
#pragma pack(pop)

uint32_t AverageColor(const MediaImage& image, const MediaRegion& region, int32_t lightness);
uint32_t SuggestColor(const uint8_t color[4], const uint8_t background[4]);
} // namespace osn
