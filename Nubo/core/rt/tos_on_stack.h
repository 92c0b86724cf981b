#pragma once
// Base64 and lower-case Crockford Base32 renderings of bytes held on the stack, as views. Bytes
// whose text would pass N characters give an empty text.
#include "Nubo/core/os/codec/base32.h"
#include "Nubo/core/os/codec/encoding.h"
#include "Nubo/core/rt/number_format.h"

namespace rt
{
namespace tos
{
namespace _details
{
template <int N, uint64_t (*LENGTH)(uint64_t), void (*ENCODE)(char*, const void*, uint64_t)>
class EncodedOnStack : public S_<1, N + 1>
{
public:
    EncodedOnStack(const void* data, uint64_t n)
    {
        if(LENGTH(n) <= uint64_t(N))
            this->_Format([=](char* out) { return ENCODE(out, data, n), LENGTH(n); });
    }
};
} // namespace _details

template <int N> using Base64OnStack = _details::EncodedOnStack<N, os::Base64EncodeLength, os::Base64Encode>;
template <int N>
using Base32CrockfordLowercaseOnStack =
    _details::EncodedOnStack<N, os::Base32EncodeLength, os::Base32CrockfordEncodeLowercase>;
} // namespace tos
} // namespace rt
