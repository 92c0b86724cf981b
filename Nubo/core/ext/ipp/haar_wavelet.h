#pragma once
// One level of the 2-D Haar wavelet transform of a single-channel image and its inverse. The
// transform plane holds four quadrants of W/2 x H/2 samples: the averages top-left, the details
// top-right, bottom-left and bottom-right. 8-bit details are stored offset by 128.
//
// Threads: pure functions over the caller's planes; any thread at once on separate outputs.
// On failure: ippStsNullPtrErr or ippStsSizeErr, and the output is not touched.
#include <cstdint>

namespace ipp
{
struct IppiSize
{
    int width;
    int height;
};

enum IppStatus : int
{
    ippStsNoErr = 0,
    ippStsSizeErr = -6,
    ippStsNullPtrErr = -8,
};

namespace ipp_cpp
{
// Steps are in bytes; width and height must be even and positive.
IppStatus ippiHaarWTFwd_C1R(const uint8_t* src, int src_step, uint8_t* dst, int dst_step, IppiSize size);
IppStatus ippiHaarWTFwd_C1R(const float* src, int src_step, float* dst, int dst_step, IppiSize size);
IppStatus ippiHaarWTInv_C1R(const uint8_t* src, int src_step, uint8_t* dst, int dst_step, IppiSize size);
IppStatus ippiHaarWTInv_C1R(const float* src, int src_step, float* dst, int dst_step, IppiSize size);
} // namespace ipp_cpp
} // namespace ipp
