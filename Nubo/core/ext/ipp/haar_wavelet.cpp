#include "Nubo/core/ext/ipp/haar_wavelet.h"

#include <algorithm>

namespace ipp::ipp_cpp
{
namespace
{
template <typename T> struct Block
{
    T p00, p01, p10, p11;
};

// Forward: a b / c d of the image give the average and the three details.
Block<uint8_t> Forward(int a, int b, int c, int d)
{
    int h = (a + b) >> 1, l = (c + d) >> 1, m = (h + l) >> 1;
    return {uint8_t(m), uint8_t(((a + c) >> 1) - m + 128), uint8_t(h - m + 128),
            uint8_t(((a - c + l - h) >> 1) + 128)};
}

Block<float> Forward(float a, float b, float c, float d)
{
    float h = (a + b) * 0.5f, l = (c + d) * 0.5f, m = (h + l) * 0.5f;
    return {m, (a + c) * 0.5f - m, h - m, ((a - h) - (c - l)) * 0.5f};
}

uint8_t Clamp(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// Inverse: the average A and the details B, C, D give the image's a b / c d.
Block<uint8_t> Inverse(int A, int B, int C, int D)
{
    int h = A + C - 128, v = A + B - 128, s = (B - 128) + (D - 128) + h;
    return {Clamp(s), Clamp(2 * h - s), Clamp(2 * v - s), Clamp(s - 2 * (h + v - 2 * A))};
}

Block<float> Inverse(float A, float B, float C, float D)
{
    float h = A + C, v = A + B, s = B + D + h;
    return {s, 2 * h - s, 2 * v - s, s - 2 * (h + v - 2 * A)};
}

// The common checks; `work` is false when there is nothing to do.
template <typename T> IppStatus Check(const T* src, T* dst, IppiSize size, int plane_stride, bool& work)
{
    if(!src || !dst)
        return ippStsNullPtrErr;
    if(size.width <= 0 || size.height <= 0 || size.width % 2 || size.height % 2)
        return ippStsSizeErr;
    work = int64_t(size.height / 2) * plane_stride > 0;
    return ippStsNoErr;
}

template <typename T> IppStatus HaarForward(const T* src, int src_step, T* dst, int dst_step, IppiSize size)
{
    int ss = src_step / int(sizeof(T)), ds = dst_step / int(sizeof(T));
    bool work = false;
    IppStatus status = Check(src, dst, size, ds, work);
    if(status != ippStsNoErr || !work)
        return status;
    int half_w = size.width / 2, half_h = size.height / 2;
    for(int r = 0; r < half_h; r++)
    {
        const T* s0 = src + int64_t(2 * r) * ss;
        const T* s1 = s0 + ss;
        T* top = dst + int64_t(r) * ds;
        T* low = dst + int64_t(r + half_h) * ds;
        for(int i = 0; i < half_w; i++)
        {
            Block<T> q = Forward(s0[2 * i], s0[2 * i + 1], s1[2 * i], s1[2 * i + 1]);
            top[i] = q.p00, top[half_w + i] = q.p01, low[i] = q.p10, low[half_w + i] = q.p11;
        }
    }
    return ippStsNoErr;
}

template <typename T> IppStatus HaarInverse(const T* src, int src_step, T* dst, int dst_step, IppiSize size)
{
    int ss = src_step / int(sizeof(T)), ds = dst_step / int(sizeof(T));
    bool work = false;
    IppStatus status = Check(src, dst, size, ss, work);
    if(status != ippStsNoErr || !work)
        return status;
    int half_w = size.width / 2, half_h = size.height / 2;
    for(int r = 0; r < half_h; r++)
    {
        const T* top = src + int64_t(r) * ss;
        const T* low = src + int64_t(r + half_h) * ss;
        T* d0 = dst + int64_t(2 * r) * ds;
        T* d1 = d0 + ds;
        for(int i = 0; i < half_w; i++)
        {
            Block<T> p = Inverse(top[i], top[half_w + i], low[i], low[half_w + i]);
            d0[2 * i] = p.p00, d0[2 * i + 1] = p.p01, d1[2 * i] = p.p10, d1[2 * i + 1] = p.p11;
        }
    }
    return ippStsNoErr;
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
