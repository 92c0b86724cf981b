#pragma once
// Base64 and lower-case Crockford Base32 renderings of bytes held on the stack, as views. Bytes
// whose text would pass N characters give an empty text.
#include "Nubo/core/os/base32.h"
#include "Nubo/core/os/encoding.h"
#include "Nubo/core/rt/number_format.h"

namespace rt
{
namespace tos
{
template <int N> class Base64OnStack : public S_<1, N + 1>
{
public:
    Base64OnStack(const void* data, uint64_t n)
    {
        if(os::Base64EncodeLength(n) <= uint64_t(N))
            this->_Format(
                [=](char* out)
                {
                    os::Base64Encode(out, data, n);
                    return os::Base64EncodeLength(n);
                });
    }
};

template <int N> class Base32CrockfordLowercaseOnStack : public S_<1, N + 1>
{
public:
    Base32CrockfordLowercaseOnStack(const void* data, uint64_t n)
    {
        if(os::Base32EncodeLength(n) <= uint64_t(N))
            this->_Format(
                [=](char* out)
                {
                    os::Base32CrockfordEncodeLowercase(out, data, n);
                    return os::Base32EncodeLength(n);
                });
    }
};
} // namespace tos
} // namespace rt
