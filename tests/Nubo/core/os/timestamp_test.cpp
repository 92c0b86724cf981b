/*
 * Converts millisecond timestamps to calendar fields, in UTC and in local time, and compares them
 * as text. Text flattens the fields into one string, and TimeZone switches the zone for a scope.
 */
#include "Nubo/core/os/timestamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using os::Timestamp;

namespace
{
std::string Text(const Timestamp::Fields& f)
{
    char buf[96];
    std::snprintf(buf, sizeof(buf), "%d-%d-%d w%d %d:%d:%d.%d", f.Year, f.Month, f.Day, f.DayOfWeek, f.Hour,
                  f.Minute, f.Second, f.MillSecond);
    return buf;
}

// Sets the TZ variable for one scope.
struct TimeZone
{
    std::string old;
    // Tells an unset variable from an empty one, so that the destructor restores the right state.
    bool had;
    explicit TimeZone(const char* tz)
    {
        const char* o = std::getenv("TZ");
        had = o != nullptr;
        if(had)
            old = o;
        setenv("TZ", tz, 1);
    }
    ~TimeZone()
    {
        if(had)
            setenv("TZ", old.c_str(), 1);
        else
            unsetenv("TZ");
        // Makes the C library take up the restored zone.
        tzset();
    }
};
} // namespace

TEST(Timestamp, UtcFields)
{
    struct Case
    {
        int64_t ms;
        const char* fields;
    } cases[] = {
        {0, "1970-1-1 w4 0:0:0.0"},
        {90123004, "1970-1-2 w5 1:2:3.4"},
        {1709190309007, "2024-2-29 w4 7:5:9.7"},
        {-1, "1969-12-31 w3 23:59:59.999"}, // before 1970 the millisecond stays 0 to 999
    };
    for(auto& c : cases)
    {
        // For example, 90123004 is one day (86400000) plus 1 h 2 min 3 s and 4 ms.
        Timestamp::Fields f{};
        EXPECT_TRUE(Timestamp(c.ms).GetDateTime(f));
        EXPECT_EQ(Text(f), c.fields) << c.ms;
    }
}

TEST(Timestamp, LocalFieldsFollowTheZoneSetting)
{
    Timestamp::Fields f{};
    {
        // POSIX signs are reversed: -2 is two hours ahead of UTC.
        TimeZone tz("XST-2");
        EXPECT_TRUE(Timestamp(0).GetLocalDateTime(f));
        EXPECT_EQ(Text(f), "1970-1-1 w4 2:0:0.0");
    }
    // Five hours behind, so the epoch falls on the previous day.
    TimeZone tz("XST+5");
    EXPECT_TRUE(Timestamp(0).GetLocalDateTime(f));
    EXPECT_EQ(Text(f), "1969-12-31 w3 19:0:0.0");
}
