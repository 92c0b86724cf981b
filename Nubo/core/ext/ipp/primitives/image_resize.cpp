/*
 * Resizes in fixed point with 8-bit weights. TapAt gives the two source neighbours and the weight
 * for a column or row; column taps are computed once and reused for every row.
 */
#include "Nubo/core/ext/ipp/primitives/image_resize.h"

#include <memory>

namespace ext::ipp
{
namespace
{
constexpr int WEIGHT_BITS = 8;
constexpr int ONE = 1 << WEIGHT_BITS;

// Where destination index i samples the source: the two neighbours and the weight of the second.
struct Tap
{
    int first, second, weight;
};

Tap TapAt(int i, int src_len, int dst_len)
{
    // The halves align pixel centres: from 4 pixels to 2, index 0 samples at 0.5, giving
    // neighbours 0 and 1 with weight 128.
    double at = (i + 0.5) * src_len / dst_len - 0.5;
    if(at <= 0)
        return {0, 0, 0};
    int first = int(at);
    // At or past the last pixel, both neighbours are that pixel, so no read leaves the source.
    if(first >= src_len - 1)
        return {src_len - 1, src_len - 1, 0};
    return {first, first + 1, int((at - first) * ONE + 0.5)};
}
} // namespace

void ResizeLinearRgb(const uint8_t* src, int src_step, int src_width, int src_height, uint8_t* dst,
                     int dst_step, int dst_width, int dst_height)
{
    if(src_width <= 0 || src_height <= 0 || dst_width <= 0 || dst_height <= 0)
        return;
    std::unique_ptr<Tap[]> columns(new(std::nothrow) Tap[size_t(dst_width)]);
    // Without the table the destination stays untouched.
    if(!columns)
        return;
    for(int x = 0; x < dst_width; x++)
    {
        columns[x] = TapAt(x, src_width, dst_width);
        // Turned into byte offsets of three-byte pixels.
        columns[x].first *= 3, columns[x].second *= 3;
    }
    for(int y = 0; y < dst_height; y++)
    {
        Tap row = TapAt(y, src_height, dst_height);
        const uint8_t* top = src + int64_t(row.first) * src_step;
        const uint8_t* bottom = src + int64_t(row.second) * src_step;
        uint8_t* out = dst + int64_t(y) * dst_step;
        for(int x = 0; x < dst_width; x++, out += 3)
        {
            const Tap& c = columns[x];
            for(int k = 0; k < 3; k++)
            {
                int upper = top[c.first + k] * (ONE - c.weight) + top[c.second + k] * c.weight;
                int lower = bottom[c.first + k] * (ONE - c.weight) + bottom[c.second + k] * c.weight;
                // Both blends scale by 256, so the sum is shifted by 16 after adding half; at most
                // 255 * 65536 + 32768, which fits an int.
                out[k] = uint8_t(
                    (upper * (ONE - row.weight) + lower * row.weight + (1 << (2 * WEIGHT_BITS - 1))) >>
                    (2 * WEIGHT_BITS));
            }
        }
    }
}
} // namespace ext::ipp
