/*
 * Checks the English and Russian names of genders, system strings, places and cities, and the
 * country codes, coordinates and nearest-city searches drawn from built-in tables. Locale 0 has
 * two meanings here: for genders and system places it is English, while system strings and city
 * names take the device locale, which DeviceLocale sets through osn::g_Locale. City names come
 * from one table shared by the whole process, so CityNameFolders has it reloaded from its own
 * files before a test counts on them. The last test lets several threads compete for that table.
 */
#include "qmx_vyra/src/base/city_tables.h"
#include "qmx_vyra/src/base/culture.h"
#include "tests/qmx_vyra/src/base/compact_fixture.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Copies by length, so the text needs no terminator.
std::string Text(const rt::String_Ref& text) { return std::string(text.Begin(), text.GetLength()); }

// Resource folders with two cities named in English ("_0") and Russian ("_g"). The city-name table
// lives for the process and reloads only when the locale changes: asking in both tables' locales
// makes it read these folders.
struct CityNameFolders : testing_support::ResourceFolders
{
    CityNameFolders()
    {
        using testing_support::Compact, testing_support::StringTableImage;
        PutCompact("city_names_0.compact", Compact(StringTableImage({"London", "Paris"})));
        PutCompact("city_names_g.compact", Compact(StringTableImage({"Лондон", "Париж"})));
        // Two calls are needed because the locale held beforehand is unknown. If it was Russian,
        // the first call reloads nothing and the second loads the new English file; if it was
        // English, both calls reload. Either way English from these folders is held at the end,
        // and the next switch reads the new Russian file. Both files must therefore be in place
        // before this line.
        osn::GeographyGetGeoLocationName(32, 1);
        osn::GeographyGetGeoLocationName(32, 0);
    }
};

// Restores the device locale a test changes.
struct DeviceLocale
{
    explicit DeviceLocale(osn_locale locale) { osn::g_Locale = locale; }
    // Goes back to 0, not to a remembered value. Tests without a DeviceLocale count on 0, as does
    // CityNameFolders when it asks in locale 0.
    ~DeviceLocale() { osn::g_Locale = 0; }
};
} // namespace

TEST(Culture, GenderNamesByLocale)
{
    DeviceLocale russian_device(1); // not consulted
    // Zero and the negative values have no name, and the values sampled from 3 upwards share one.
    // 127 and -128 are the ends of a signed byte.
    struct Case
    {
        int gender;
        const char* english;
        const char* russian;
    } cases[] = {
        {0, "", ""},
        {1, "Female", "Женщина"},
        {2, "Male", "Мужчина"},
        {3, "Other", "Другое"},
        {9, "Other", "Другое"},
        {127, "Other", "Другое"},
        {-1, "", ""},
        {-128, "", ""},
    };
    for(auto& c : cases)
    {
        osn_gender g = osn_gender(c.gender);
        EXPECT_EQ(Text(osn::GenderGetName(g, 0)), c.english) << c.gender;
        EXPECT_EQ(Text(osn::GenderGetName(g, 1)), c.russian) << c.gender;
        // Locale 2 has no column of its own and reads the English one.
        EXPECT_EQ(Text(osn::GenderGetName(g, 2)), c.english) << c.gender;
    }
}

TEST(Culture, SystemStringsFollowTheDeviceLocaleForLocaleZero)
{
    struct Case
    {
        // A locale other than 0 wins over the device: device 1 with locale 2 gives English. With
        // locale 0 the device decides, and device 2 again means English.
        osn_locale device, locale;
        const char* alerts;
        const char* team;
    } cases[] = {
        {0, 0, "System Alerts", "Quorvel Team"}, {1, 0, "Система", "Quorvel Команда"},
        {0, 1, "Система", "Quorvel Команда"},    {1, 2, "System Alerts", "Quorvel Team"},
        {2, 0, "System Alerts", "Quorvel Team"},
    };
    for(auto& c : cases)
    {
        // Lives for one row, so the device locale is back at 0 before the next row sets its own.
        DeviceLocale device(c.device);
        EXPECT_EQ(Text(osn::GetLocalizedSystemString(osn::osn_system_alerts, c.locale)), c.alerts);
        EXPECT_EQ(Text(osn::GetLocalizedSystemString(osn::osn_system_team, c.locale)), c.team);
    }
    // Values just above and just below the two known strings give an empty text.
    EXPECT_EQ(Text(osn::GetLocalizedSystemString(osn::osn_system_string(2), 0)), "");
    EXPECT_EQ(Text(osn::GetLocalizedSystemString(osn::osn_system_string(-1), 0)), "");
}

TEST(Culture, SystemPlacesPickTheirColumnDirectly)
{
    DeviceLocale russian_device(1); // locale 0 is English here, whatever the device says
    // Place 27 is the last with a name here. 28 and 31 stand for the unnamed numbers before 32,
    // where the cities begin.
    struct Case
    {
        osn_geolocation place;
        const char* english;
        const char* russian;
    } cases[] = {
        {0, "", ""},
        {1, "Earth", "Земля"},
        {2, "Space Station", "Космическая Станция"},
        {13, "Proxima Centauri", "Проксима Центавра"},
        {23, "Scorpio", "Cкорпион"},
        {27, "Observable Universe", "Наблюдаемая Вселенная"},
        {28, "", ""},
        {31, "", ""},
        {32766, "", ""},
        {65535, "", ""},
    };
    for(auto& c : cases)
    {
        EXPECT_EQ(Text(osn::GeographyGetGeoLocationName(c.place, 0)), c.english) << c.place;
        EXPECT_EQ(Text(osn::GeographyGetGeoLocationName(c.place, 1)), c.russian) << c.place;
        EXPECT_EQ(Text(osn::GeographyGetGeoLocationName(c.place, 2)), c.english) << c.place;
    }
    // Scorpio's Russian name begins with a Latin capital C.
    EXPECT_EQ(osn::GeographyGetGeoLocationName(23, 1)[0], 'C');
}

TEST(Culture, CityNamesFollowTheLocale)
{
    CityNameFolders folders;
    struct Case
    {
        // Unlike the other names, a city name in locale 2 is Russian: both 1 and 2 read the "_g"
        // table, whether passed directly or taken from the device through locale 0.
        osn_locale device, locale;
        osn_geolocation place;
        const char* name;
    } cases[] = {
        {0, 0, 32, "London"}, {0, 1, 32, "Лондон"}, {0, 0, 33, "Paris"},
        {0, 2, 33, "Париж"},  {1, 0, 32, "Лондон"}, // locale 0 reads the device locale's table, "_g"
        {1, 1, 33, "Париж"},  {2, 0, 32, "Лондон"}, {0, 0, 34, ""}, // beyond the table
        {0, 1, 34, ""},       {0, 0, 32765, ""},    {1, 0, 33, "Париж"},
    };
    for(auto& c : cases)
    {
        DeviceLocale device(c.device);
        EXPECT_EQ(Text(osn::GeographyGetGeoLocationName(c.place, c.locale)), c.name)
            << int(c.device) << " " << int(c.locale) << " " << c.place;
    }
    // A missing table gives empty names.
    std::remove((folders.folder / "city_names_0.compact").c_str());
    // Asking in Russian first makes sure the English table is not the one in memory, so the next
    // call has to load the file that is now gone. With English still held, the old name would come
    // back.
    EXPECT_EQ(Text(osn::GeographyGetGeoLocationName(32, 1)), "Лондон");
    EXPECT_EQ(Text(osn::GeographyGetGeoLocationName(32, 0)), "");
}

TEST(Culture, CityCodesAndCoordinatesComeFromTheBuiltInTable)
{
    const auto& facts = osn::_details::g_CitieFacts;
    ASSERT_FALSE(facts.empty());
    // City numbers start at 32, so a place's index is place - 32. With 100 facts the last place
    // would be 131.
    const osn_geolocation last = osn_geolocation(32 + facts.size() - 1);
    for(osn_geolocation place : {osn_geolocation(32), last})
    {
        const auto& fact = facts[place - 32];
        // The code is taken as exactly two characters, without counting on a terminator.
        EXPECT_EQ(Text(osn::GeographyGetCountryCode(place)), std::string(fact.country, 2)) << place;
        osn_coordinate at = {};
        EXPECT_TRUE(osn::GeographyCoordinateFromLocation(place, at));
        // The table holds radians, and 0.017453292 is pi / 180: dividing gives degrees, so
        // 1.5707963 becomes 90.
        EXPECT_FLOAT_EQ(at.latitude, fact.latitude / 0.017453292f);
        EXPECT_FLOAT_EQ(at.longitude, fact.longitude / 0.017453292f);
    }
    // 31 and last + 1 are the nearest misses on either side of the table.
    for(osn_geolocation place : {osn_geolocation(0), osn_geolocation(1), osn_geolocation(31),
                                 osn_geolocation(last + 1), osn_geolocation(32766), osn_geolocation(65535)})
    {
        EXPECT_EQ(Text(osn::GeographyGetCountryCode(place)), "") << place;
        // Starts at 5 and 5, so the zeros below prove that a failed lookup clears the output.
        osn_coordinate at = {5, 5};
        EXPECT_FALSE(osn::GeographyCoordinateFromLocation(place, at)) << place;
        EXPECT_EQ(at.latitude, 0);
        EXPECT_EQ(at.longitude, 0);
    }
}

TEST(Culture, NearestCitiesSearchTheBuiltInPoints)
{
    const auto& points = osn::_details::g_CityCoordinates;
    ASSERT_FALSE(points.empty());
    for(size_t i : {size_t(0), points.size() / 2, points.size() - 1})
    {
        const auto& point = points[i];
        float latitude = point.latitude / 0.017453292f, longitude = point.longitude / 0.017453292f;
        // Asked at a city's own coordinates, the search must return that city, as no other can be
        // closer.
        EXPECT_EQ(osn::GeographyFindNearestCity(latitude, longitude), point.place) << i;
        osn_geolocation ten[10];
        osn::GeographyFindNearestCities(latitude, longitude, ten);
        EXPECT_EQ(ten[0], point.place) << i;
        // The array starts uninitialised; this checks that every slot received a city number and
        // not a system place.
        for(osn_geolocation place : ten)
            EXPECT_GE(place, 32) << i;
    }
}

// Threads asking in alternating locales switch the one table back and forth; each must still read
// whole names of the locale it asked for.
TEST(Culture, CityNamesFromManyThreadsInEitherLocale)
{
    // Declared before the threads, which are joined below, so the files exist for as long as a
    // thread may reload them.
    CityNameFolders folders;
    const char* expected[2][2] = {{"London", "Paris"}, {"Лондон", "Париж"}};
    constexpr int THREADS = 4, ROUNDS = 200;
    // Holds each thread until all four have arrived, so that their requests overlap.
    std::latch start(THREADS);
    // Each thread counts in its own element, which needs no lock, and the counts are read only
    // after the joins.
    std::vector<int> wrong(THREADS, 0);
    std::vector<std::thread> threads;
    for(int t = 0; t < THREADS; t++)
        threads.emplace_back(
            [&, t]
            {
                start.arrive_and_wait();
                for(int i = 0; i < ROUNDS; i++)
                {
                    // In round 0 threads 0 and 2 ask in English while 1 and 3 ask in Russian, so
                    // both tables are wanted at once. Thread 1 in round 1 gets locale 0 and place
                    // 33, and expects "Paris".
                    osn_locale locale = osn_locale((t + i) % 2);
                    osn_geolocation place = osn_geolocation(32 + i % 2);
                    if(Text(osn::GeographyGetGeoLocationName(place, locale)) != expected[locale][i % 2])
                        wrong[t]++;
                }
            });
    for(auto& thread : threads)
        thread.join();
    for(int t = 0; t < THREADS; t++)
        EXPECT_EQ(wrong[t], 0) << t;
}
