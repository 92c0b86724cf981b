#pragma once
// Byte blocks as owning text: lower-case hexadecimal (Base16) or standard padded Base64. A block
// whose text cannot be held leaves the term empty.
#include "Nubo/core/os/codec/encoding.h"
#include "Nubo/core/rt/mem_alloc.h"
#include "Nubo/core/rt/string.h"

#include <type_traits>

namespace rt
{
namespace _details
{
// A plain value encoded as the bytes it holds in memory.
template <typename T>
concept PlainValue = std::is_trivially_copyable_v<T> && !std::is_pointer_v<T> && !std::is_array_v<T> &&
                     !std::is_base_of_v<String_Ref, T>;

// The length asked for a text that no block can hold, so that it fails like any other growth.
inline constexpr uint64_t TOO_LONG = UINT64_MAX;
} // namespace _details

namespace tos
{
class Base16 : public String
{
public:
    Base16(const void* data, unsigned long long n)
    {
        if(n && SetLength(n <= rt::_details::GUARDED_BLOCK_MAX / 2 ? 2 * n : rt::_details::TOO_LONG))
            os::Base16Encode(Begin(), data, n);
    }
    template <typename T>
        requires rt::_details::PlainValue<T>
    explicit Base16(const T& value) : Base16(&value, sizeof(T))
    {
    }
};

class Base64 : public String
{
public:
    Base64(const void* data, unsigned long long n)
    {
        if(n && SetLength(n <= rt::_details::GUARDED_BLOCK_MAX ? os::Base64EncodeLength(n)
                                                               : rt::_details::TOO_LONG))
            os::Base64Encode(Begin(), data, n);
    }
    template <typename T>
        requires rt::_details::PlainValue<T>
    explicit Base64(const T& value) : Base64(&value, sizeof(T))
    {
    }
};
} // namespace tos
} // namespace rt
