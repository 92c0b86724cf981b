/*
 * Splits an image into four half-size quadrants, the average and three details, and rebuilds it
 * from them, for byte and float samples. The public overloads pick the sample type; the templates
 * check arguments through Prepare, then walk the image in 2x2 cells, one Forward or Inverse per
 * cell. Source and destination must not overlap, since each pass writes rows and columns it has
 * yet to read.
 */
#include "Nubo/core/ext/ipp/haar_wavelet.h"

#include <algorithm>

namespace ipp::ipp_cpp
{
namespace
{
// One 2x2 cell, row digit first: neighbouring pixels on the image side, one sample from each
// quadrant on the transform side.
template <typename T> struct Block
{
    T p00, p01, p10, p11;
};

// Forward: a b / c d of the image give the average and the three details.
Block<uint8_t> Forward(int a, int b, int c, int d)
{
    // Details are stored around 128, which means zero. For 10 20 / 30 40: h 15, l 35, m 25, giving
    // 25, 123, 118, 128. The shifts drop halves, so 1 0 / 0 0 comes back as all zeros.
    int h = (a + b) >> 1, l = (c + d) >> 1, m = (h + l) >> 1;
    return {uint8_t(m), uint8_t(((a + c) >> 1) - m + 128), uint8_t(h - m + 128),
            uint8_t(((a - c + l - h) >> 1) + 128)};
}

Block<float> Forward(float a, float b, float c, float d)
{
    // Float details stay signed, with no offset and no dropped halves.
    float h = (a + b) * 0.5f, l = (c + d) * 0.5f, m = (h + l) * 0.5f;
    return {m, (a + c) * 0.5f - m, h - m, ((a - h) - (c - l)) * 0.5f};
}

uint8_t Clamp(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// Inverse: the average A and the details B, C, D give the image's a b / c d.
Block<uint8_t> Inverse(int A, int B, int C, int D)
{
    // Here h is the top row's mean, v the left column's and s the top-left pixel. From 25, 123,
    // 118, 128 they are 15, 20 and 10, which restores 10 20 / 30 40.
    int h = A + C - 128, v = A + B - 128, s = (B - 128) + (D - 128) + h;
    return {Clamp(s), Clamp(2 * h - s), Clamp(2 * v - s), Clamp(s - 2 * (h + v - 2 * A))};
}

Block<float> Inverse(float A, float B, float C, float D)
{
    float h = A + C, v = A + B, s = B + D + h;
    return {s, 2 * h - s, 2 * v - s, s - 2 * (h + v - 2 * A)};
}

// Strides in samples and the quadrants' size, after the common checks; `work` is false when there
// is nothing to do. `plane_step` is the step of the transform plane.
struct Layout
{
    int src, dst, half_w, half_h;
    bool work;
};

template <typename T>
IppStatus Prepare(const T* src, int src_step, T* dst, int dst_step, int plane_step, IppiSize size, Layout& l)
{
    if(!src || !dst)
        return ippStsNullPtrErr;
    if(size.width <= 0 || size.height <= 0 || size.width % 2 || size.height % 2)
        return ippStsSizeErr;
    int n = int(sizeof(T));
    l = {src_step / n, dst_step / n, size.width / 2, size.height / 2, false};
    // A zero or negative step of the transform plane ends in success with nothing written.
    l.work = int64_t(l.half_h) * (plane_step / n) > 0;
    return ippStsNoErr;
}

template <typename T> IppStatus HaarForward(const T* src, int src_step, T* dst, int dst_step, IppiSize size)
{
    Layout l;
    IppStatus status = Prepare(src, src_step, dst, dst_step, dst_step, size, l);
    // Status is tested first because a failed Prepare leaves the layout unset.
    for(int r = 0; status == ippStsNoErr && l.work && r < l.half_h; r++)
    {
        // Steps may be negative; the 64-bit product keeps large row offsets from overflowing.
        const T* s0 = src + int64_t(2 * r) * l.src;
        const T* s1 = s0 + l.src;
        T* top = dst + int64_t(r) * l.dst;
        T* low = dst + int64_t(r + l.half_h) * l.dst;
        for(int i = 0; i < l.half_w; i++)
        {
            Block<T> q = Forward(s0[2 * i], s0[2 * i + 1], s1[2 * i], s1[2 * i + 1]);
            top[i] = q.p00, top[l.half_w + i] = q.p01, low[i] = q.p10, low[l.half_w + i] = q.p11;
        }
    }
    return status;
}

template <typename T> IppStatus HaarInverse(const T* src, int src_step, T* dst, int dst_step, IppiSize size)
{
    Layout l;
    IppStatus status = Prepare(src, src_step, dst, dst_step, src_step, size, l);
    for(int r = 0; status == ippStsNoErr && l.work && r < l.half_h; r++)
    {
        const T* top = src + int64_t(r) * l.src;
        const T* low = src + int64_t(r + l.half_h) * l.src;
        T* d0 = dst + int64_t(2 * r) * l.dst;
        T* d1 = d0 + l.dst;
        for(int i = 0; i < l.half_w; i++)
        {
            // The quadrants must be read in the order HaarForward stored them: average top left,
            // then top right, bottom left, bottom right.
            Block<T> p = Inverse(top[i], top[l.half_w + i], low[i], low[l.half_w + i]);
            d0[2 * i] = p.p00, d0[2 * i + 1] = p.p01, d1[2 * i] = p.p10, d1[2 * i + 1] = p.p11;
        }
    }
    return status;
}
} // namespace

IppStatus ippiHaarWTFwd_C1R(const uint8_t* src, int src_step, uint8_t* dst, int dst_step, IppiSize size)
{
    return HaarForward(src, src_step, dst, dst_step, size);
}
IppStatus ippiHaarWTFwd_C1R(const float* src, int src_step, float* dst, int dst_step, IppiSize size)
{
    return HaarForward(src, src_step, dst, dst_step, size);
}
IppStatus ippiHaarWTInv_C1R(const uint8_t* src, int src_step, uint8_t* dst, int dst_step, IppiSize size)
{
    return HaarInverse(src, src_step, dst, dst_step, size);
}
IppStatus ippiHaarWTInv_C1R(const float* src, int src_step, float* dst, int dst_step, IppiSize size)
{
    return HaarInverse(src, src_step, dst, dst_step, size);
}
} // namespace ipp::ipp_cpp
