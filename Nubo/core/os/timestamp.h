#pragma once
// Wall-clock time: one signed 64-bit count of milliseconds since 1970-01-01 00:00:00 UTC, its
// calendar fields in UTC, local time or a fixed hour offset, date texts in many common forms and
// the Internet date form; and two monotonic counters for measuring intervals.
#include "Nubo/core/rt/string_ref.h"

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
        int32_t Year;       // in full, such as 2024
        int32_t Month;      // 1 to 12
        int32_t Day;        // 1 to 31
        int32_t DayOfWeek;  // 0 for Sunday to 6
        int32_t Hour;       // 0 to 23
        int32_t Minute;     // 0 to 59
        int32_t Second;     // 0 to 60
        int32_t MillSecond; // 0 to 999

        // Reads a date and/or time text; answers how many fields it gave (2 to 7), 0 for a text of
        // no known form. Time fields the text lacks are the day's first moment with first set,
        // its last moment otherwise.
        int FromString(const rt::String_Ref& text, bool first = true);
        // "Sun, 06 Nov 1994 08:49:37 GMT": exactly 29 characters.
        bool FromInternetTimeFormat(const rt::String_Ref& text);
        // Writes the fields, taken as UTC, in that form into at least 30 bytes; answers the length.
        int ToInternetTimeFormat(char* out) const;
    };

    Timestamp() = default;
    Timestamp(int64_t ms) : _ms(ms) {}
    operator int64_t() const { return _ms; }

    // The current wall-clock time.
    static Timestamp Get();

    // Fill the fields in UTC (GetDateTime) or in the local time zone, whose setting is read again
    // on every call. False when the platform cannot convert the time: only the millisecond is set.
    bool GetDateTime(Fields& fields) const;
    bool GetLocalDateTime(Fields& fields) const;
    // The UTC fields of this time plus a whole number of hours.
    bool GetDateTime(Fields& fields, int hours) const;
    // False, leaving the value unchanged, when the system cannot convert the fields.
    bool SetDateTime(const Fields& fields);
    bool SetLocalDateTime(const Fields& fields);
    // Fields given in a zone that many hours ahead of UTC.
    bool SetDateTime(const Fields& fields, int hours);

    // month 1 to 12: "Jan" to "Dec"; day 0 to 6: "Sun" to "Sat".
    static rt::String_Ref GetMonthName(int month);
    static rt::String_Ref GetDayOfWeekName(int day);
    // By the sum of the first three characters: "Jan" to "Dec" give 1 to 12, "Sun" to "Sat" 1 to 7.
    static int ParseMonthName(const char* text);
    static int ParseWeekdayName(const char* text);
    // A number with an optional unit letter s, m, h, d or w (any case); milliseconds otherwise.
    static int64_t ParseTimeSpan(const rt::String_Ref& text);
    // The month (1 to 12) of a 0-based day of the year.
    static int GetMonthFromDays(int day, int year);
};

namespace _details
{
// 1 to 12 when the first three characters name a month, in any case; else 0.
int SolveMonth(const rt::String_Ref& text);
int SolveMonthLetter(char c);
// A date from three parts in day-month-year, month-day-year or year-month-day order, with the
// month in digits or a name; false when they form none.
bool SolveDate(const rt::String_Ref parts[3], const int numbers[3], int32_t& year, int32_t& month,
               int32_t& day);
} // namespace _details

// A monotonic millisecond counter.
class TickCount
{
public:
    static int64_t Get();
};

// A monotonic counter in a chosen unit; nanoseconds until SetOutputUnit.
class HighPerformanceCounter
{
    int64_t _divisor = 1;
    bool _multiply = true;
    int64_t _multiplier = 1;
    int64_t _start = 0;

    static int64_t _Absolute();

public:
    HighPerformanceCounter() { SetOutputUnit(1); }
    // The unit in nanoseconds: 1 for nanoseconds, 1000000 for milliseconds. Restarts the counter.
    void SetOutputUnit(int64_t unit_ns);
    int64_t Get() const { return _multiply ? _Absolute() * _multiplier : _Absolute() / _divisor; }
    int64_t TimeLapse() const { return Get() - _start; }
    void Restart() { _start = Get(); }
};
} // namespace os
