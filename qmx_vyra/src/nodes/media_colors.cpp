/*
 * Averages the colour of an image region and scales a colour until it stands apart from a
 * background. Both functions work on bytes in red, green, blue, alpha order and return them packed
 * with red lowest. The averaging uses integers throughout; the suggestion solves a quadratic in
 * floating point under the weighted distance, and the alpha passes through it unchanged.
 */
#include "qmx_vyra/src/nodes/media_colors.h"

#include <algorithm>
#include <cmath>

namespace osn
{
namespace
{
constexpr float WEIGHTS[3] = {0.299f, 0.587f, 0.114f};
constexpr float DISTINCT_ENOUGH = 3268;
constexpr float TARGET_DISTANCE = 3439.82275f;
// The largest component that still fits a byte after Pack adds 0.5 and truncates: 255.999 becomes
// 255.
constexpr float COMPONENT_MAX = 255.499f;
constexpr uint32_t CHANNELS = 4;

// An average of 100 becomes (100 x 80 + 255 x 20) / 100 = 131 at lightness 20, and 80 at -20.
// Clamping to 100 either way keeps the unsigned subtraction from wrapping.
uint32_t Moved(uint32_t average, int32_t lightness)
{
    if(lightness >= 0)
    {
        const uint32_t l = uint32_t(std::min(lightness, 100));
        return (average * (100 - l) + 255 * l) / 100;
    }
    const uint32_t f = lightness <= -100 ? 0 : uint32_t(lightness + 100);
    return average * f / 100;
}

float Distance(const float a[3], const float b[3])
{
    float d = 0;
    for(int i = 0; i < 3; i++)
        d += WEIGHTS[i] * (a[i] - b[i]) * (a[i] - b[i]);
    return d;
}

uint32_t Pack(const float rgb[3], uint8_t alpha)
{
    uint32_t packed = uint32_t(alpha) << 24;
    for(int i = 0; i < 3; i++)
        packed |= uint32_t(std::max(rgb[i], 0.0f) + 0.5f) << (8 * i); // a negative part is black
    return packed;
}
} // namespace

uint32_t AverageColor(const MediaImage& image, const MediaRegion& region, int32_t lightness)
{
    // The sums are made in 64 bits so that a large x + width cannot wrap round. Once the empty
    // cases have returned, count is at least 1 and can be divided by.
    const uint64_t rows_end = std::min<uint64_t>(uint64_t(region.y) + region.height, image.height);
    const uint64_t columns_end = std::min<uint64_t>(uint64_t(region.x) + region.width, image.width);
    if(rows_end <= region.y || columns_end <= region.x || !image.pixels)
        return 0;
    const uint64_t count = (rows_end - region.y) * (columns_end - region.x);
    // Pixels narrower than four bytes leave the remaining sums at 0, so three-byte pixels give an
    // alpha of 0.
    const uint32_t bytes = std::min(image.bytes_per_pixel, CHANNELS);
    uint64_t sums[CHANNELS] = {};
    for(uint64_t y = region.y; y < rows_end; y++)
    {
        const uint8_t* row = image.pixels + y * image.bytes_per_row;
        for(uint64_t x = region.x; x < columns_end; x++)
            for(uint32_t c = 0; c < bytes; c++)
                sums[c] += row[x * image.bytes_per_pixel + c];
    }
    uint32_t packed = uint32_t(sums[3] / count) << 24;
    for(uint32_t c = 0; c < 3; c++)
        packed |= Moved(uint32_t(sums[c] / count), lightness) << (8 * c);
    return packed;
}

uint32_t SuggestColor(const uint8_t color[4], const uint8_t background[4])
{
    const float c[3] = {float(color[0]), float(color[1]), float(color[2])};
    const float b[3] = {float(background[0]), float(background[1]), float(background[2])};
    const uint32_t unchanged =
        uint32_t(color[0]) | uint32_t(color[1]) << 8 | uint32_t(color[2]) << 16 | uint32_t(color[3]) << 24;
    // The distance is truncated to a whole number before the comparison, so 3267.9 still counts as
    // too close.
    if(float(int64_t(Distance(c, b))) >= DISTINCT_ENOUGH)
        return unchanged;
    // Solves Distance(k x colour, background) = TARGET_DISTANCE for k, that is a2 k² - 2 ab k + cc
    // = 0. For grey 100 on grey 120 the factors are about 0.61 and 1.79, giving greys 61.35 and
    // 178.65; the first lies nearer to 100, so the result is grey 61. Black gives a discriminant
    // of 0 and comes back unchanged.
    float a2 = 0, ab = 0, b2 = 0;
    for(int i = 0; i < 3; i++)
        a2 += WEIGHTS[i] * c[i] * c[i], ab += WEIGHTS[i] * c[i] * b[i], b2 += WEIGHTS[i] * b[i] * b[i];
    const float cc = b2 - TARGET_DISTANCE;
    const float discriminant = 4 * ab * ab - 4 * a2 * cc;
    if(discriminant <= 0)
        return unchanged;
    const float s = std::sqrt(discriminant);
    const float factors[2] = {2 * cc / (2 * ab + s), 2 * cc / (2 * ab - s)};
    float candidates[2][3];
    bool valid[2];
    for(int k = 0; k < 2; k++)
    {
        // Only the upper limit is tested. On a dark background cc is negative and one factor can
        // be too; that candidate counts as valid and Pack would turn it black.
        valid[k] = true;
        for(int i = 0; i < 3; i++)
        {
            candidates[k][i] = factors[k] * c[i];
            valid[k] = valid[k] && candidates[k][i] <= COMPONENT_MAX;
        }
    }
    int taken = 0;
    if(!valid[0])
        taken = 1;
    else if(valid[1] && Distance(candidates[1], c) < Distance(candidates[0], c))
        taken = 1;
    return Pack(candidates[taken], color[3]);
}
} // namespace osn
