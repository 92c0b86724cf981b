/*
 * Converts between milliseconds since 1970 and calendar fields, reads and writes dates as text,
 * and reads the system clocks. ToFields and FromFields do the work for the UTC, local and
 * fixed-offset conversions. FromString splits its text, turns the parts into numbers in a
 * DateParse and chooses their meaning by how many there are, while SolveDate works out the order
 * of year, month and day. Parsing fills only Fields; SetDateTime or SetLocalDateTime then turns
 * them into a time.
 */
#include "Nubo/core/os/timestamp.h"

#include "Nubo/core/rt/character_set.h"
#include "Nubo/core/rt/string_number_parse.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

namespace os
{
namespace
{
constexpr char MONTH_NAMES[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr char WEEKDAY_NAMES[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by the sum of the first three character codes, so that only the capitalised
// abbreviations map to their numbers.
constexpr uint8_t month_hash[21] = {10, 5, 9, 0, 0, 7, 0, 6, 1, 0, 0, 0, 8, 11, 0, 3, 12, 2, 4, 0, 0};
// Counts the days from 1: "Sun" sums to 310, 310 % 15 is 10, and slot 10 holds 1. DayOfWeek and
// GetDayOfWeekName count Sunday as 0.
constexpr uint8_t wday_hash[15] = {0, 0, 3, 4, 6, 5, 0, 0, 0, 0, 1, 7, 0, 2, 0};
constexpr int64_t MS_PER_HOUR = 3600000;

// The month of each 0-based day of a common year.
constexpr std::array<uint8_t, 365> month_table = []
{
    constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::array<uint8_t, 365> table{};
    int day = 0;
    for(int m = 0; m < 12; m++)
        for(int i = 0; i < lengths[m]; i++)
            table[size_t(day++)] = uint8_t(m + 1);
    return table;
}();

// T is a separator so that "2024-03-05T10:20:30" divides between date and time.
constexpr rt::CharacterSet DATE_SEPARATORS(" -/:.+,;\t\r\nTZ");

bool ToFields(int64_t ms, Timestamp::Fields& f, bool local)
{
    // Floor division, so that times before 1970 keep a millisecond of 0 to 999.
    int64_t seconds = ms / 1000, milli = ms % 1000;
    // For -1 ms the division gives second 0 and -1 ms, which become second -1 and 999 ms:
    // 1969-12-31 23:59:59.999.
    if(milli < 0)
        milli += 1000, seconds--;
    f.MillSecond = int32_t(milli);

    time_t t = time_t(seconds);
    struct tm tm;
    // localtime_r, unlike localtime, is not required to read the time zone setting itself.
    if(local)
        tzset();
    if(!(local ? localtime_r(&t, &tm) : gmtime_r(&t, &tm)))
        return false;
    f.Year = tm.tm_year + 1900;
    f.Month = tm.tm_mon + 1;
    f.Day = tm.tm_mday;
    f.DayOfWeek = tm.tm_wday;
    f.Hour = tm.tm_hour;
    f.Minute = tm.tm_min;
    f.Second = tm.tm_sec;
    return true;
}

bool FromFields(const Timestamp::Fields& f, bool local, int64_t& ms)
{
    struct tm tm = {};
    tm.tm_year = f.Year - 1900;
    tm.tm_mon = f.Month - 1;
    tm.tm_mday = f.Day;
    tm.tm_hour = f.Hour;
    tm.tm_min = f.Minute;
    tm.tm_sec = f.Second;
    // A negative value lets mktime decide whether daylight saving time applies.
    tm.tm_isdst = -1;
    // Both calls normalise fields that are out of range, so 31 April becomes 1 May; DayOfWeek
    // plays no part.
    time_t t = local ? mktime(&tm) : timegm(&tm);
    if(t == time_t(-1))
        return false;
    ms = int64_t(t) * 1000 + f.MillSecond;
    return true;
}

int SumOfFirstThree(const char* text)
{
    return int(uint8_t(text[0])) + int(uint8_t(text[1])) + int(uint8_t(text[2]));
}

// A result of 0 matters to SolveDate, which then tries the part as a month name.
int Number(const rt::String_Ref& text)
{
    int v = 0;
    text.ToNumber(v);
    return v;
}

bool EndsWithPm(const rt::String_Ref& part) { return part.EndsWith("pm") || part.EndsWith("PM"); }

int Digits2(const char* p) { return (p[0] - 48) * 10 + (p[1] - 48); }

// The parts of a parsed text and the fields being filled.
struct DateParse
{
    Timestamp::Fields& f;
    rt::String_Ref parts[7];
    int n[7] = {};

    explicit DateParse(Timestamp::Fields& fields) : f(fields) {}

    void Date(int32_t year, int32_t month, int32_t day) { f.Year = year, f.Month = month, f.Day = day; }
    bool SolvedDate() { return _details::SolveDate(parts, n, f.Year, f.Month, f.Day); }
    void Clock(int hour, int minute, const rt::String_Ref& minute_part)
    {
        // "3:30pm" gives 15, while 12 pm stays 12 because only hours up to 11 are shifted.
        f.Hour = hour <= 11 && EndsWithPm(minute_part) ? hour + 12 : hour;
        f.Minute = minute;
    }
    int HourMinute()
    {
        // Seconds and milliseconds keep what FromString preset, so "10:30" with first false means
        // 10:30:59.999.
        Date(1970, 1, 1);
        Clock(n[0], n[1], parts[1]);
        return 2;
    }
    int FullTime()
    {
        Date(1970, 1, 1);
        f.Hour = n[0], f.Minute = n[1], f.Second = n[2], f.MillSecond = n[3];
        return 4;
    }
    // One run of digits: yyyymmdd, then hhmm or hhmmss.
    int Compact(const rt::String_Ref& text)
    {
        long long date = 0;
        text.SubStr(0, 8).ToNumber(date);
        // 20240305 splits into 2024, 305 / 100 = 3 and 305 % 100 = 5. The date is stored even when
        // the length then leads to the answer 0.
        Date(int32_t(date / 10000), int32_t(date % 10000 / 100), int32_t(date % 100));
        long long t = 0;
        text.SubStr(8).ToNumber(t);
        switch(text.GetLength())
        {
        case 8: return 3;
        case 12: f.Hour = int32_t(t / 100), f.Minute = int32_t(t % 100); return 5;
        case 14:
            f.Hour = int32_t(t / 10000), f.Minute = int32_t(t % 10000 / 100), f.Second = int32_t(t % 100);
            return 6;
        default: return 0;
        }
    }
};
} // namespace

Timestamp Timestamp::Get()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return Timestamp(int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

bool Timestamp::GetDateTime(Fields& fields) const { return ToFields(_ms, fields, false); }
bool Timestamp::GetLocalDateTime(Fields& fields) const { return ToFields(_ms, fields, true); }
bool Timestamp::GetDateTime(Fields& fields, int hours) const
{
    return ToFields(_ms + hours * MS_PER_HOUR, fields, false);
}

bool Timestamp::SetDateTime(const Fields& fields) { return FromFields(fields, false, _ms); }
bool Timestamp::SetLocalDateTime(const Fields& fields) { return FromFields(fields, true, _ms); }
bool Timestamp::SetDateTime(const Fields& fields, int hours)
{
    if(!SetDateTime(fields))
        return false;
    // The fields were read as UTC; 10:00 at offset 8 is 02:00 UTC, so the offset is taken off.
    // GetDateTime with hours adds it back.
    _ms -= hours * MS_PER_HOUR;
    return true;
}

rt::String_Ref Timestamp::GetMonthName(int month)
{
    return month >= 1 && month <= 12 ? rt::String_Ref(MONTH_NAMES[month - 1], 3) : rt::String_Ref();
}

rt::String_Ref Timestamp::GetDayOfWeekName(int day)
{
    return day >= 0 && day <= 6 ? rt::String_Ref(WEEKDAY_NAMES[day], 3) : rt::String_Ref();
}

// The sum alone decides: "Jan" gives 281, 281 % 21 is 8, and slot 8 holds 1. Three characters are
// read without a length check, so the caller must supply them.
int Timestamp::ParseMonthName(const char* text) { return month_hash[SumOfFirstThree(text) % 21]; }
int Timestamp::ParseWeekdayName(const char* text) { return wday_hash[SumOfFirstThree(text) % 15]; }

int64_t Timestamp::ParseTimeSpan(const rt::String_Ref& text)
{
    double value = 0;
    int used = text.ToNumber(value);
    if(used < 0)
        return 0;
    uint64_t at = uint64_t(used);
    while(at < text.GetLength() && uint8_t(text[at]) <= 32)
        at++;
    double unit = 1;
    // Only the first character after the number counts, and without a known unit the number is
    // milliseconds: "1.5h" gives 5400000, "250" gives 250.
    switch(at < text.GetLength() ? text[at] : 0)
    {
    case 's':
    case 'S': unit = 1000; break;
    case 'm':
    case 'M': unit = 60000; break;
    case 'h':
    case 'H': unit = 3600000; break;
    case 'd':
    case 'D': unit = 86400000; break;
    case 'w':
    case 'W': unit = 604800000; break;
    }
    // Durations beyond the 64-bit range are held at its ends; a number that is none gives 0.
    double ms = value * unit + 0.5;
    // Tested first because every ordered comparison with NaN is false, so it would pass both range
    // checks and reach the cast.
    if(std::isnan(ms))
        return 0;
    // As a double this constant rounds up to 2^63, the first value that no longer fits, hence >=
    // and not >.
    if(ms >= 9223372036854775807.0)
        return INT64_MAX;
    if(ms <= -9223372036854775808.0)
        return INT64_MIN;
    return int64_t(ms);
}

int Timestamp::GetMonthFromDays(int day, int year)
{
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The table has no 29 February. In a leap year day 59 is that date and moves to 58, still
    // February; day 60 moves to 59, 1 March.
    if(leap && day >= 59)
        day--;
    return day >= 0 && day < 365 ? month_table[size_t(day)] : 0;
}

int Timestamp::Fields::FromString(const rt::String_Ref& text, bool first)
{
    DateParse p(*this);
    int count = int(text.Split<true, '"', '\''>(p.parts, 7, DATE_SEPARATORS));
    for(int i = 0; i < count; i++)
        p.n[i] = Number(p.parts[i]);
    DayOfWeek = 0;
    // Fields that the text leaves out become the start of the period, or its end when first is
    // false, so a bare date can serve as either bound of a range.
    Hour = first ? 0 : 23, Minute = first ? 0 : 59, Second = first ? 0 : 59, MillSecond = first ? 0 : 999;

    switch(count)
    {
    case 1: return p.Compact(text);
    case 2: return p.HourMinute();
    case 3:
    {
        // A colon tells "10:20:30" from "2024-03-05". Three parts that are neither a time nor a
        // valid date are read as hour and minute, the third being ignored.
        const char* colon = static_cast<const char*>(memchr(text.Begin(), ':', text.GetLength()));
        if(colon && colon != text.Begin())
        {
            p.Date(1970, 1, 1);
            Hour = p.n[0], Minute = p.n[1], Second = p.n[2];
            return 3;
        }
        return p.SolvedDate() ? 3 : p.HourMinute();
    }
    case 4: return p.FullTime();
    case 5: p.Clock(p.n[3], p.n[4], p.parts[4]); break;
    case 6: Hour = p.n[3], Minute = p.n[4], Second = p.n[5]; break;
    case 7: Hour = p.n[3], Minute = p.n[4], Second = p.n[5], MillSecond = p.n[6]; break;
    default: return 0;
    }
    // Without a valid date the first four parts are taken as hour, minute, second and millisecond,
    // replacing the time set above, and the answer is 4.
    return p.SolvedDate() ? count : p.FullTime();
}

bool Timestamp::Fields::FromInternetTimeFormat(const rt::String_Ref& text)
{
    if(text.GetLength() != 29 || !text.EndsWith(" GMT"))
        return false;
    // The offsets follow the fixed layout "Tue, 05 Mar 2024 10:20:30 GMT": day at 5, month at 8,
    // year at 12, time from 17. The weekday is not read.
    const char* p = text.Begin();
    Month = ParseMonthName(p + 8);
    Day = Digits2(p + 5);
    Year = Digits2(p + 12) * 100 + Digits2(p + 14);
    Hour = Digits2(p + 17), Minute = Digits2(p + 20), Second = Digits2(p + 23);
    DayOfWeek = 0, MillSecond = 0;
    return true;
}

int Timestamp::Fields::ToInternetTimeFormat(char* out) const
{
    // The weekday comes from DayOfWeek as stored, which GetDateTime fills but the parsers set to
    // 0. An out-of-range day or month gives an empty name and a shorter text.
    rt::String_Ref day = GetDayOfWeekName(DayOfWeek), month = GetMonthName(Month);
    int n =
        std::snprintf(out, 30, "%.*s, %02d %.*s %04d %02d:%02d:%02d GMT", int(day.GetLength()), day.Begin(),
                      Day, int(month.GetLength()), month.Begin(), Year, Hour, Minute, Second);
    // The buffer must hold 30 bytes, 29 characters and the terminator. snprintf answers the
    // untruncated length, so it is capped to what was written.
    return n < 30 ? n : 29;
}

namespace _details
{
int SolveMonth(const rt::String_Ref& text)
{
    if(text.GetLength() < 3)
        return 0;
    for(int m = 0; m < 12; m++)
    {
        int same = 0;
        // Setting bit 0x20 on both sides ignores case, and only three letters are compared, so
        // "MARCH" and "mar" both give 3.
        for(int i = 0; i < 3; i++)
            same += (text[uint64_t(i)] | 0x20) == (MONTH_NAMES[m][i] | 0x20);
        if(same == 3)
            return m + 1;
    }
    return 0;
}

// Counts from 0, unlike SolveMonth: 'A' and 'a' give 0, 'c' gives 2. Other characters are not
// filtered out.
int SolveMonthLetter(char c) { return c <= 96 ? c - 65 : c - 97; }

bool SolveDate(const rt::String_Ref parts[3], const int n[3], int32_t& year, int32_t& month, int32_t& day)
{
    // A month name settles the order wherever it stands. With numbers only, a value above 1000
    // marks the year: 2024-3-5 and 3/5/2024 are both 5 March, whereas 3/5/24 is refused.
    int y, m, d;
    if(n[0] == 0 && (m = SolveMonth(parts[0])))
        d = n[1], y = n[2];
    else if(n[1] == 0 && (m = SolveMonth(parts[1])))
    {
        d = n[0], y = n[2];
        // "2024 Mar 5" first gives day 2024 and year 5; the smaller number is taken as the day.
        if(y < d)
            std::swap(d, y);
    }
    else if(n[2] == 0 && (m = SolveMonth(parts[2])))
        y = n[0], d = n[1];
    else if(n[0] == 0 || n[1] == 0 || n[2] == 0)
        return false;
    else if(n[0] > 1000)
        y = n[0], m = n[1], d = n[2];
    else if(n[2] > 1000)
        m = n[0], d = n[1], y = n[2];
    else
        return false;
    if(m < 1 || m > 12 || d < 1 || d > 31)
        return false;
    // Written only on success, so a refused date leaves the caller's values as they were.
    year = y, month = m, day = d;
    return true;
}
} // namespace _details

int64_t TickCount::Get()
{
    // The monotonic clock does not follow changes to the wall clock, so differences between two
    // readings measure elapsed time, but a reading is no date.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t HighPerformanceCounter::_Absolute()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The monotonic clock counts nanoseconds: its timebase is 1/1.
void HighPerformanceCounter::SetOutputUnit(int64_t unit_ns)
{
    constexpr int64_t numerator = 1, denominator = 1;
    // Integer division leaves a multiplier only for a unit of 1 ns. A unit of 1000 gives 0 and so
    // becomes the divisor 1000; zero or a negative unit falls back to divisor 1.
    int64_t f = unit_ns > 0 ? (numerator / denominator) / unit_ns : 0;
    _multiply = f > 0;
    if(_multiply)
        _multiplier = f;
    else
        _divisor = unit_ns > 0 ? unit_ns * denominator / numerator : 1;
    _start = Get();
}
} // namespace os
