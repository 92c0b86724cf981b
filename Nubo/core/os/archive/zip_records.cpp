/*
 * Packs local calendar fields into the two 16-bit words of a ZIP entry and unpacks them again
 * through mktime.
 */
#include "Nubo/core/os/archive/zip_records.h"

#include "Nubo/core/os/timestamp.h"

#include <ctime>

namespace os::_details
{
void ZipTimeFromTimestamp(int64_t msec, uint16_t& dos_time, uint16_t& dos_date)
{
    Timestamp::Fields f = {};
    Timestamp(msec).GetLocalDateTime(f);
    int s = f.Second + (f.MillSecond >= 500);
    dos_date = uint16_t((f.Year - 1980) * 512 + f.Month * 32 + f.Day);
    // Second 59.5 rounds to 60 and is stored as 30, which mktime later carries into the next
    // minute.
    dos_time = uint16_t(f.Hour * 2048 + f.Minute * 32 + s / 2);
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
    // Leaves it to mktime to decide whether daylight saving applies.
    t.tm_isdst = -1;
    return int64_t(mktime(&t)) * 1000;
}
} // namespace os::_details
