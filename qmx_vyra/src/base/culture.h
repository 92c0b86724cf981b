#pragma once
// The names the social layer gives in the user's language (genders, the two system contacts,
// places) and the built-in geography: cities with their country codes and coordinates, and the
// cities nearest to a point. Every built-in table has an English and a Russian column; a locale
// without a column of its own reads the English one. City names come from the string tables
// "/city_names_0" (locale 0) and "/city_names_g" (every other locale) in the resource
// directories.
//
// Threads: any. The city-name table holds one locale at a time; switching it and copying a name
// out happen under one lock. A city name is a view of a per-thread buffer that the thread's next
// call overwrites.
// On failure: names that cannot be found are empty texts.
#include "Nubo/core/rt/string_ref.h"
#include "qmx_vyra/src/nodes/lib_api.h"

#include <atomic>

namespace osn
{
enum osn_system_string : int
{
    osn_system_alerts = 0,
    osn_system_team = 1,
};

// The device locale, which locale 0 stands for where a call says so.
extern std::atomic<osn_locale> g_Locale;

// Reads locales 0 and 1 only; the device locale is not consulted.
rt::String_Ref GenderGetName(osn_gender gender, osn_locale locale);
// Locale 0 stands for the device locale.
rt::String_Ref GetLocalizedSystemString(osn_system_string which, osn_locale locale);
// Places 0 to 31 by the locale's column (0 English); cities from the city-name table, locale 0
// standing for the device locale.
rt::String_Ref GeographyGetGeoLocationName(osn_geolocation place, osn_locale locale);
// Two letters for a city, else empty.
rt::String_Ref GeographyGetCountryCode(osn_geolocation place);
// The city's latitude and longitude in degrees; false (and zeros) for anything but a city.
bool GeographyCoordinateFromLocation(osn_geolocation place, osn_coordinate& out);
osn_geolocation GeographyFindNearestCity(float latitude, float longitude);
void GeographyFindNearestCities(float latitude, float longitude, osn_geolocation out[10]);
} // namespace osn
