#include "Nubo/core/os/timestamp.h"

#include <ctime>

namespace os
{
namespace
{
bool ToFields(int64_t ms, Timestamp::Fields& f, bool local)
{
    // Floor division, so that times before 1970 keep a millisecond of 0 to 999.
    int64_t seconds = ms / 1000, milli = ms % 1000;
    if(milli < 0)
        milli += 1000, seconds--;
    f.MillSecond = int32_t(milli);

    time_t t = time_t(seconds);
    struct tm tm;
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
} // namespace

bool Timestamp::GetDateTime(Fields& fields) const { return ToFields(_ms, fields, false); }
bool Timestamp::GetLocalDateTime(Fields& fields) const { return ToFields(_ms, fields, true); }
} // namespace os
