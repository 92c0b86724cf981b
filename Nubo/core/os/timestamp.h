#pragma once
// Wall-clock time: one signed 64-bit count of milliseconds since 1970-01-01 00:00:00 UTC, and its
// calendar fields in UTC or in the local time zone.
#include <cstdint>

namespace os
{
class Timestamp
{
    int64_t _ms = 0;

public:
    // A broken-down date and time.
    struct Fields
    {
        int32_t Year;      // in full, such as 2024
        int32_t Month;     // 1 to 12
        int32_t Day;       // 1 to 31
        int32_t DayOfWeek; // 0 for Sunday to 6
        int32_t Hour;      // 0 to 23
        int32_t Minute;    // 0 to 59
        int32_t Second;    // 0 to 60
        int32_t MillSecond; // 0 to 999
    };

    Timestamp() = default;
    Timestamp(int64_t ms) : _ms(ms) {}
    operator int64_t() const { return _ms; }

    // Fill the fields in UTC (GetDateTime) or in the local time zone, whose setting is read again
    // on every call. False when the platform cannot convert the time: only the millisecond is set.
    bool GetDateTime(Fields& fields) const;
    bool GetLocalDateTime(Fields& fields) const;
};
} // namespace os
