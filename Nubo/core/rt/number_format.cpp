#include "Nubo/core/rt/number_format.h"

#include <cstdio>

namespace rt
{
namespace _details
{
namespace string_ops
{
namespace
{
template <typename T>
constexpr T POW10[10] = {T(1),      T(10),      T(100),      T(1000),      T(10000),
                         T(100000), T(1000000), T(10000000), T(100000000), T(1000000000)};

// Rounds t (the scaled fraction) to an integer: ties go to the even neighbour, except that a tie on
// zero goes up.
template <typename T> uint32_t RoundFraction(T t)
{
    uint32_t frac = uint32_t(t);
    T d = t - T(frac);
    if(d > T(0.5) || (d == T(0.5) && ((frac & 1) || frac == 0)))
        frac++;
    return frac;
}
} // namespace

template <typename T> int ftoa(T value, char* buf, int precision)
{
    if(value != value)
    {
        std::memcpy(buf, "nan", 4);
        return 3;
    }
    int p = precision > 9 ? 9 : (precision < 0 ? 0 : precision);
    T a = value < 0 ? -value : value;
    // No float lies between 2147483647 and 2147483648, so the test is made in double for both.
    if(double(a) > 2147483647.0)
        return std::snprintf(buf, size_t(p ? 13 + p : 12), "%.*e", p, double(value));

    uint32_t whole = uint32_t(a);
    uint32_t frac = 0;
    if(p)
    {
        frac = RoundFraction((a - T(whole)) * POW10<T>[p]);
        if(frac == uint32_t(POW10<T>[p]))
            whole++, frac = 0;
    }
    else
    {
        T d = a - T(whole);
        if(d > T(0.5) || (d == T(0.5) && (whole & 1)))
            whole++;
    }

    char* out = buf;
    if(value < 0)
        *out++ = '-';
    out += _digits::Write(out, whole);
    if(p)
    {
        *out++ = '.';
        std::memset(out, '0', size_t(p));
        _digits::WriteBackwards(out + p, frac);
        out += p;
        *out = '\0';
    }
    return int(out - buf);
}

template int ftoa<float>(float, char*, int);
template int ftoa<double>(double, char*, int);
} // namespace string_ops
} // namespace _details
} // namespace rt
