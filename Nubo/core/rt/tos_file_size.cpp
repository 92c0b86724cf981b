#include "Nubo/core/rt/tos_file_size.h"

namespace rt
{
namespace _details
{
int FormatFileSize(char* out, uint64_t n, bool upper, char suffix)
{
    int len;
    if(n < 1024)
        len = tos::S_<1, 11>::__toS(out, (unsigned long long)n);
    else
    {
        // The unit is the largest whose count is at least 1; the shown value is that count / 1024
        // of the next smaller step, so a count just below a limit shows 1024.00 of the smaller unit.
        static constexpr char UNITS[] = "KMGTP";
        unsigned unit = n < (1ull << 20) ? 0 : n < (1ull << 30) ? 1 : !(n >> 40) ? 2 : !(n >> 50) ? 3 : 4;
        float value = float(n >> (10 * unit)) * (1.0f / 1024);
        len = string_ops::ftoa<float>(value, out, 2);
        out[len++] = upper ? UNITS[unit] : char(UNITS[unit] | 0x20);
    }
    out[len++] = suffix;
    out[len] = '\0';
    return len;
}
} // namespace _details
} // namespace rt
