/*
 * Converts between millisecond timestamps and packed 16-bit date and time words in local time,
 * with two-second resolution.
 */
#include "Nubo/core/os/zip_records.h"

#include <ctime>

namespace os::_details
{
void ZipTimeFromTimestamp(int64_t msec, uint16_t& dos_time, uint16_t& dos_date)
{
    int64_t ms = msec % 1000;
    // Division truncates toward zero, so negative remainders borrow a second: -1 becomes second -1
    // plus 999 ms.
    time_t seconds = time_t(msec / 1000 - (ms < 0));
    ms = (ms + 1000) % 1000;
    tm t = {};
    localtime_r(&seconds, &t);
    int s = t.tm_sec + (ms >= 500);
    dos_date = uint16_t((t.tm_year + 1900 - 1980) * 512 + (t.tm_mon + 1) * 32 + t.tm_mday);
    dos_time = uint16_t(t.tm_hour * 2048 + t.tm_min * 32 + s / 2);
}

int64_t ZipTimeToTimestamp(uint16_t dos_time, uint16_t dos_date)
{
    tm t = {};
    t.tm_year = (dos_date >> 9) + 1980 - 1900;
    t.tm_mon = ((dos_date >> 5) & 15) - 1;
    t.tm_mday = dos_date & 31;
    t.tm_hour = dos_time >> 11;
    t.tm_min = (dos_time >> 5) & 63;
    t.tm_sec = (dos_time & 31) * 2;
    // Lets mktime decide whether daylight saving applies.
    t.tm_isdst = -1;
    return int64_t(mktime(&t)) * 1000;
}
} // namespace os::_details
