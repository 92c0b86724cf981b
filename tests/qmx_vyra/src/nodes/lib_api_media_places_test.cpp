// The pages' gender and place names follow the device's language; country codes only for cities;
// the nearest cities of a city's own point begin with that city.
#include "qmx_vyra/src/base/city_tables.h"
#include "qmx_vyra/src/base/culture.h"
#include "qmx_vyra/src/nodes/lib_api_media_places.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Copies by the record's length, without relying on a terminating zero; an empty record, whose
// text is null, becomes an empty string.
std::string Text(const osn_cstr& text)
{
    return text.text ? std::string(text.text, text.length) : std::string();
}

struct DeviceLocale
{
    // The locale is process-wide, so a value left set would leak into later tests. The destructor
    // puts back 0, not the value found before, so two of these must not be nested.
    explicit DeviceLocale(osn_locale locale) { osn::g_Locale = locale; }
    ~DeviceLocale() { osn::g_Locale = 0; }
};

TEST(MediaPlaceCalls, NamesFollowTheDeviceLanguage)
{
    EXPECT_EQ(Text(osn_media_gender_name(1)), "Female");
    EXPECT_EQ(Text(osn_media_location_name(1)), "Earth");
    const osn_cstr none = osn_media_gender_name(0);
    EXPECT_TRUE(none.text == nullptr && none.length == 0) << "no name is an empty record";
    // Declared only after the English checks, because it switches the language at once and holds
    // until the test's scope ends.
    DeviceLocale russian(1);
    EXPECT_EQ(Text(osn_media_gender_name(2)), "Мужчина");
    EXPECT_EQ(Text(osn_media_location_name(1)), "Земля");
}

TEST(MediaPlaceCalls, CountryCodesAreACitysOnly)
{
    const auto& facts = osn::_details::g_CitieFacts;
    ASSERT_FALSE(facts.empty());
    // Place 32 pairs with facts[0], so city numbers start at 32. The code is cut to two characters
    // explicitly.
    EXPECT_EQ(Text(osn_media_location_countrycode(32)), std::string(facts[0].country, 2));
    // 31 is the last number before the cities; 32766 gives an empty code as well.
    for(osn_geolocation place : {0, 1, 31, 32766})
        EXPECT_EQ(Text(osn_media_location_countrycode(place)), "") << place;
}

TEST(MediaPlaceCalls, TheNearestCitiesOfACitysPointBeginWithIt)
{
    const auto& points = osn::_details::g_CityCoordinates;
    ASSERT_FALSE(points.empty());
    const osn::_details::CityPoint& point = points[points.size() / 2];
    osn_geolocation ten[10] = {};
    // The table keeps its points in radians and the call takes degrees: 0.017453292 is pi / 180,
    // so dividing by it converts back.
    osn_media_location_nearby(ten, point.latitude / 0.017453292f, point.longitude / 0.017453292f);
    EXPECT_EQ(ten[0], point.place);
    // The array starts as zeros, so a slot the call left unfilled would fail this check.
    for(osn_geolocation place : ten)
        EXPECT_GE(place, 32);
    osn_media_location_nearby(nullptr, 0, 0); // nowhere to write: nothing happens
}
} // namespace
