#pragma once
// Durations and points in time as text.
#include "Nubo/core/os/timestamp.h"
#include "Nubo/core/rt/number_format.h"

#include <type_traits>

namespace rt
{
namespace _details
{
int FormatTimeSpan(char* out, bool negative, uint64_t ms, bool wordy);
int FormatDateTime(char* out, uint64_t size, const os::Timestamp::Fields& f, bool ms, char date_sep,
                   char time_sep);
} // namespace _details

namespace tos
{
// A duration in milliseconds. Below 10 s the seconds with up to three decimals; otherwise the
// rounded seconds as days, hours, minutes and seconds: in words where a unit stands alone and
// dropping the zero units below the last non-zero one (WORDY), or every unit from the largest
// non-zero one down (compact).
template <bool WORDY = true> class TimeSpan : public S_<1, 32>
{
public:
    template <typename T>
        requires std::is_integral_v<T>
    explicit TimeSpan(T ms)
    {
        bool negative = false;
        if constexpr(std::is_signed_v<T>)
            negative = ms < 0;
        uint64_t magnitude = negative ? 0ull - uint64_t(ms) : uint64_t(ms);
        _Format([=](char* b) { return rt::_details::FormatTimeSpan(b, negative, magnitude, WORDY); });
    }
};

// A point in time as "yyyy/mm/dd hh:mm:ss" with the given separators, and ".mmm" when SHOW_MS.
template <bool SHOW_MS = true, bool SECOND_FLAG = true, char DATE_SEP = '/', char TIME_SEP = ':'>
class Timestamp : public S_<1, 32>
{
    void _Write(const os::Timestamp::Fields& f)
    {
        _Format([&f](char* b)
                { return rt::_details::FormatDateTime(b, 32, f, SHOW_MS, DATE_SEP, TIME_SEP); });
    }

public:
    // Milliseconds since 1970, shown in local time or in UTC.
    Timestamp(long long ms, bool local)
    {
        os::Timestamp::Fields f{};
        if(local)
            os::Timestamp(ms).GetLocalDateTime(f);
        else
            os::Timestamp(ms).GetDateTime(f);
        _Write(f);
    }
    explicit Timestamp(const os::Timestamp::Fields& f) { _Write(f); }
};
} // namespace tos
} // namespace rt
