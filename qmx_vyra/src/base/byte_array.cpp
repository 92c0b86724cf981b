#include "qmx_vyra/src/base/byte_array.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace osn
{
void ByteArray::CopyReverse(const void* source, void* destination, size_t n)
{
    const auto* src = static_cast<const uint8_t*>(source);
    auto* dst = static_cast<uint8_t*>(destination);
    if(src == dst)
    {
        std::reverse(dst, dst + n);
        return;
    }
    const auto from = uintptr_t(src), to = uintptr_t(dst);
    if(from + n <= to || to + n <= from)
    {
        std::reverse_copy(src, src + n, dst);
        return;
    }
    // Overlapping ranges: the source is read whole before the destination is written.
    std::vector<uint8_t> copy(src, src + n);
    std::reverse_copy(copy.begin(), copy.end(), dst);
}
} // namespace osn
