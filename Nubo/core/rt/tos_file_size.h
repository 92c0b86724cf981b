#pragma once
// A byte count as a short text with unit prefixes of 1024: below 1024 the plain number, otherwise
// two decimals and K, M, G, T or P (lower case when UPPER is false), then the suffix character.
#include "Nubo/core/rt/number_format.h"

namespace rt
{
namespace _details
{
int FormatFileSize(char* out, uint64_t n, bool upper, char suffix);
}

namespace tos
{
template <bool UPPER = true, bool SECOND_FLAG = true, char SUFFIX = 'B'> class FileSize : public S_<1, 11>
{
public:
    explicit FileSize(unsigned long long n)
    {
        _Format([n](char* b) { return rt::_details::FormatFileSize(b, n, UPPER, SUFFIX); });
    }
};
} // namespace tos
} // namespace rt
