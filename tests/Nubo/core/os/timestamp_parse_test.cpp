// Date texts, Internet dates, names, durations and the counters.
#include "Nubo/core/os/timestamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>

using os::Timestamp;

namespace
{
using Date = std::tuple<int, int, int, int, int, int, int>; // y m d h min s ms

// Leaves out DayOfWeek, which the tests check separately.
Date Of(const Timestamp::Fields& f)
{
    return {f.Year, f.Month, f.Day, f.Hour, f.Minute, f.Second, f.MillSecond};
}
} // namespace

// The result is the number of fields read, with 0 for failure: "5 March 2021" gives 3, and a
// trailing Z makes it 7 because the milliseconds then count as given. The flag picks how missing
// time parts are filled: true gives the first moment, 0:00:00.000, and false the last,
// 23:59:59.999. A time without a date falls on 1970-01-01.
TEST(TimestampFromString, Table)
{
    struct Case
    {
        const char* text;
        bool first;
        int result;
        Date date;
    } cases[] = {
        {"2021-03-05 10:20:30", true, 6, {2021, 3, 5, 10, 20, 30, 0}},
        {"2021-03-05 10:20:30", false, 6, {2021, 3, 5, 10, 20, 30, 999}},
        {"2021-03-05T10:20:30.123Z", false, 7, {2021, 3, 5, 10, 20, 30, 123}},
        {"2021-03-05T10:20:30Z", false, 7, {2021, 3, 5, 10, 20, 30, 0}},
        {"Mar  5 2021 10:20:30", true, 6, {2021, 3, 5, 10, 20, 30, 0}},
        {"5 March 2021", true, 3, {2021, 3, 5, 0, 0, 0, 0}},
        {"5 March 2021", false, 3, {2021, 3, 5, 23, 59, 59, 999}},
        {"2021 Mar 5", true, 3, {2021, 3, 5, 0, 0, 0, 0}},
        {"2021/5/Mar", true, 3, {2021, 3, 5, 0, 0, 0, 0}},
        {"03/05/2021", true, 3, {2021, 3, 5, 0, 0, 0, 0}},
        {"3:30pm", true, 2, {1970, 1, 1, 15, 30, 0, 0}},
        {"12:30pm", true, 2, {1970, 1, 1, 12, 30, 0, 0}},
        {"2021-13-05", true, 2, {1970, 1, 1, 2021, 13, 0, 0}},
        {"10:20:30", false, 3, {1970, 1, 1, 10, 20, 30, 999}},
        {"1:2:3:4", true, 4, {1970, 1, 1, 1, 2, 3, 4}},
        {"2021-03-05 9:15pm", true, 5, {2021, 3, 5, 21, 15, 0, 0}},
        {"20210305", true, 3, {2021, 3, 5, 0, 0, 0, 0}},
        {"202103051020", true, 5, {2021, 3, 5, 10, 20, 0, 0}},
        {"20210305102030", false, 6, {2021, 3, 5, 10, 20, 30, 999}},
    };
    for(const Case& c : cases)
    {
        Timestamp::Fields f{};
        // Preset to a nonzero day, so that the 0 expected below shows that parsing resets it.
        f.DayOfWeek = 3;
        EXPECT_EQ(f.FromString(c.text, c.first), c.result) << c.text;
        EXPECT_EQ(Of(f), c.date) << c.text;
        EXPECT_EQ(f.DayOfWeek, 0) << c.text;
    }
    Timestamp::Fields f{};
    // Digits without separators are read at lengths 8, 12 and 14 in the table above; ten digits
    // are refused like an empty text.
    EXPECT_EQ(f.FromString("2021030510", true), 0);
    EXPECT_EQ(f.FromString("", true), 0);
}

TEST(TimestampInternetDate, BothWays)
{
    Timestamp::Fields f{};
    ASSERT_TRUE(f.FromInternetTimeFormat("Sun, 06 Nov 1994 08:49:37 GMT"));
    EXPECT_EQ(Of(f), Date(1994, 11, 6, 8, 49, 37, 0));
    Timestamp t;
    ASSERT_TRUE(t.SetDateTime(f));
    // The trip through a Timestamp works out the weekday from the date, here 0 for Sunday.
    Timestamp::Fields back{};
    ASSERT_TRUE(t.GetDateTime(back));
    EXPECT_EQ(back.DayOfWeek, 0);
    // Room for the 29 characters of the fixed format and the terminator.
    char out[30];
    EXPECT_EQ(back.ToInternetTimeFormat(out), 29);
    EXPECT_STREQ(out, "Sun, 06 Nov 1994 08:49:37 GMT");

    // The zone must be GMT and the day must have two digits.
    EXPECT_FALSE(f.FromInternetTimeFormat("Sun, 06 Nov 1994 08:49:37 UTC"));
    EXPECT_FALSE(f.FromInternetTimeFormat("Sun, 6 Nov 1994 08:49:37 GMT"));
    // Fields beyond the name tables give empty names, never bytes outside them.
    Timestamp::Fields odd = back;
    odd.Month = 13, odd.DayOfWeek = -1;
    // Both three-letter names drop out while the separators stay: 29 - 6 = 23.
    EXPECT_EQ(odd.ToInternetTimeFormat(out), 23);
    EXPECT_STREQ(out, ", 06  1994 08:49:37 GMT");
}

TEST(TimestampNames, TablesAndHashes)
{
    for(int m = 1; m <= 12; m++)
        EXPECT_EQ(Timestamp::ParseMonthName(Timestamp::GetMonthName(m).Begin()), m);
    // Weekdays go in counted from 0 but come back counted from 1, so Sunday is 0 here and 1 there.
    for(int d = 0; d <= 6; d++)
        EXPECT_EQ(Timestamp::ParseWeekdayName(Timestamp::GetDayOfWeekName(d).Begin()), d + 1);
    EXPECT_EQ(std::string(Timestamp::GetDayOfWeekName(0).Begin(), 3), "Sun");
    // The case must match here, while SolveMonth below also takes capitals and longer forms but
    // needs more than two letters.
    EXPECT_EQ(Timestamp::ParseMonthName("jan"), 0);
    EXPECT_EQ(Timestamp::ParseMonthName("\xff\xff\xff"), Timestamp::ParseMonthName("\xff\xff\xff"));
    EXPECT_EQ(os::_details::SolveMonth("JANUARY"), 1);
    EXPECT_EQ(os::_details::SolveMonth("Sept"), 9);
    EXPECT_EQ(os::_details::SolveMonth("Ja"), 0);
    // Letters count from 0, unlike the month numbers above.
    EXPECT_EQ(os::_details::SolveMonthLetter('a'), 0);
    EXPECT_EQ(os::_details::SolveMonthLetter('C'), 2);
}

// A number without a unit is in milliseconds, and 1.5h is 1.5 * 3600000 = 5400000. In "5ms" the m
// counts as minutes, giving 5 * 60000. Text without a number gives 0, and values too large for the
// type stop at its limits.
TEST(TimestampSpans, UnitsAndMonths)
{
    struct Case
    {
        const char* text;
        int64_t ms;
    } cases[] = {{"1.5h", 5400000},    {"90", 90},           {"5ms", 300000}, {"2 d", 172800000},
                 {"1W", 604800000},    {"3s", 3000},         {"none", 0},     {"", 0},
                 {"2e21A", INT64_MAX}, {"-2e21w", INT64_MIN}};
    for(const Case& c : cases)
        EXPECT_EQ(Timestamp::ParseTimeSpan(c.text), c.ms) << c.text;

    // Days count from 0: January and February 2021 take up 31 + 28 = 59 days, so day 59 is 1
    // March. In the leap year 2020 it is still 29 February.
    EXPECT_EQ(Timestamp::GetMonthFromDays(59, 2021), 3);
    EXPECT_EQ(Timestamp::GetMonthFromDays(59, 2020), 2);
    EXPECT_EQ(Timestamp::GetMonthFromDays(60, 2020), 3);
    EXPECT_EQ(Timestamp::GetMonthFromDays(0, 2000), 1);
    EXPECT_EQ(Timestamp::GetMonthFromDays(365, 2000), 12);
    // Day 365 exists only in leap years; outside the year the month is 0.
    EXPECT_EQ(Timestamp::GetMonthFromDays(365, 2021), 0);
}

TEST(TimestampFields, OffsetsAndLocalTime)
{
    // The fourth value is DayOfWeek, ahead of the hour.
    Timestamp::Fields f{2021, 3, 5, 0, 10, 20, 30, 123};
    Timestamp utc, shifted;
    ASSERT_TRUE(utc.SetDateTime(f));
    EXPECT_EQ(int64_t(utc), 1614939630123);
    // The offset is in hours: 10:20 at +2 is 08:20 UTC, so the result is 7200000 ms smaller.
    ASSERT_TRUE(shifted.SetDateTime(f, 2));
    EXPECT_EQ(int64_t(utc) - int64_t(shifted), 7200000);
    Timestamp::Fields ahead{};
    ASSERT_TRUE(shifted.GetDateTime(ahead, 2));
    EXPECT_EQ(Of(ahead), Of(f));

    const char* tz = std::getenv("TZ");
    // Copied because the pointer from getenv need not survive the setenv below.
    std::string saved = tz ? tz : "";
    // POSIX zone texts count westward, so "UTC-3" is three hours ahead of UTC.
    setenv("TZ", "UTC-3", 1);
    Timestamp local;
    ASSERT_TRUE(local.SetLocalDateTime(f));
    EXPECT_EQ(int64_t(utc) - int64_t(local), 3 * 3600000);
    Timestamp::Fields back{};
    ASSERT_TRUE(local.GetLocalDateTime(back));
    EXPECT_EQ(Of(back), Of(f));
    tz ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
}

TEST(TimestampCounters, AreMonotonicInTheirUnits)
{
    int64_t now = Timestamp::Get();
    // Holds only for milliseconds since 1970; a count of seconds would be about a thousand times
    // smaller.
    EXPECT_GT(now, 1600000000000);
    int64_t t0 = os::TickCount::Get();
    os::HighPerformanceCounter ns;
    os::HighPerformanceCounter ms;
    ms.SetOutputUnit(1000000);
    int64_t a = ns.TimeLapse(), b = ns.TimeLapse();
    EXPECT_GE(b, a);
    EXPECT_GE(a, 0);
    // ns was created first, so its lapse covers that of ms; the extra 1 allows for rounding and
    // for the two separate readings.
    EXPECT_LE(ms.TimeLapse(), ns.TimeLapse() / 1000000 + 1);
    EXPECT_GE(os::TickCount::Get(), t0);
}
