/*
 * Gives texts for gender, system-contact and place codes, and geography for city codes. Fixed
 * texts sit in two-column tables read through Localized::In, while city names come from a string
 * table that CityName reloads when the wanted locale changes. A city's code minus FIRST_CITY is
 * its row in both the facts table and the name table, so the two must keep the same order. Locale
 * 0 turns into g_Locale only in the functions that call Resolve.
 */
#include "qmx_vyra/src/base/culture.h"

#include "qmx_vyra/src/base/city_tables.h"
#include "qmx_vyra/src/base/nearest_city.h"
#include "qmx_vyra/src/base/string_table.h"

#include <mutex>

namespace osn
{
std::atomic<osn_locale> g_Locale{0};

namespace
{
struct Localized
{
    const char* english;
    const char* russian;

    // Only locale 1 has a column besides English: locale 2, say, reads English here, while
    // CityName opens "/city_names_g" for it.
    rt::String_Ref In(osn_locale locale) const { return locale == 1 ? russian : english; }
};

constexpr Localized g_Gender[] = {{"", ""}, {"Female", "Женщина"}, {"Male", "Мужчина"}, {"Other", "Другое"}};

constexpr Localized g_SystemsStrings[] = {{"System Alerts", "Система"}, {"Quorvel Team", "Quorvel Команда"}};

// Places 1 to 27. "Cкорпион" begins with a Latin capital C, as it always has.
constexpr Localized g_GeoSysLocations[] = {
    {"Earth", "Земля"},
    {"Space Station", "Космическая Станция"},
    {"Moon", "Луна"},
    {"Venus", "Венера"},
    {"Mars", "Марс"},
    {"Asteroid Belt", "Пояс Астероидов"},
    {"Europa", "Европа"},
    {"Enceladus", "Энцелад"},
    {"Titan", "Титан"},
    {"Kuiper Belt", "Пояс Койпера"},
    {"Sun", "Солнце"},
    {"Solar System", "Солнечная Система"},
    {"Proxima Centauri", "Проксима Центавра"},
    {"Aquarius", "Водолей"},
    {"Pisces", "Рыбы"},
    {"Aries", "Овен"},
    {"Taurus", "Телец"},
    {"Gemini", "Близнецы"},
    {"Cancer", "Рак"},
    {"Leo", "Лев"},
    {"Virgo", "Дева"},
    {"Libra", "Весы"},
    {"Scorpio", "Cкорпион"},
    {"Sagittarius", "Стрелец"},
    {"Capricorn", "Козерог"},
    {"Centaurus", "Центавр"},
    {"Observable Universe", "Наблюдаемая Вселенная"},
};

constexpr osn_geolocation FIRST_CITY = 32, LAST_CITY = 32765;

osn_locale Resolve(osn_locale locale) { return locale == 0 ? g_Locale.load() : locale; }

const _details::CityFact* City(osn_geolocation place)
{
    // The size test catches codes within the allowed span that have no row: with 100 rows, 131
    // would be the last code to get a fact.
    if(place < FIRST_CITY || place > LAST_CITY || size_t(place - FIRST_CITY) >= _details::g_CitieFacts.size())
        return nullptr;
    return &_details::g_CitieFacts[place - FIRST_CITY];
}

// The one city-name table, with the locale it was last loaded for (3: none yet).
struct CityNames
{
    std::mutex lock;
    StringTable table;
    osn_locale loaded = 3;
};

rt::String_Ref CityName(osn_geolocation place, osn_locale locale)
{
    static CityNames names;
    // Per thread, so the returned view stays readable after the lock is released, even while
    // another thread reloads the table for its own locale.
    thread_local rt::String name;
    std::lock_guard<std::mutex> hold(names.lock);
    if(names.loaded != locale)
    {
        names.table.Init(locale == 0 ? "/city_names_0" : "/city_names_g", true);
        names.loaded = locale;
    }
    if(!names.table.Load(place - FIRST_CITY, name))
        return {};
    return name;
}
} // namespace

rt::String_Ref GenderGetName(osn_gender gender, osn_locale locale)
{
    if(gender < 0)
        return {};
    // Codes above 3 read as 3, "Other"; code 0 has an empty text.
    return g_Gender[gender > 3 ? 3 : gender].In(locale);
}

rt::String_Ref GetLocalizedSystemString(osn_system_string which, osn_locale locale)
{
    if(which < 0 || size_t(which) >= std::size(g_SystemsStrings))
        return {};
    return g_SystemsStrings[which].In(Resolve(locale));
}

rt::String_Ref GeographyGetGeoLocationName(osn_geolocation place, osn_locale locale)
{
    if(place >= 1 && place <= std::size(g_GeoSysLocations))
        return g_GeoSysLocations[place - 1].In(locale);
    // Codes 0 and 28 to 31 end here too: they belong to neither table and get an empty name.
    if(place < FIRST_CITY || place > LAST_CITY)
        return {};
    return CityName(place, Resolve(locale));
}

rt::String_Ref GeographyGetCountryCode(osn_geolocation place)
{
    const _details::CityFact* city = City(place);
    return city ? rt::String_Ref(city->country, 2) : rt::String_Ref();
}

bool GeographyCoordinateFromLocation(osn_geolocation place, osn_coordinate& out)
{
    const _details::CityFact* city = City(place);
    // The table holds coordinates scaled by DEGREE; the division brings them back to degrees.
    out = city ? osn_coordinate{city->latitude / _details::DEGREE, city->longitude / _details::DEGREE}
               : osn_coordinate{0, 0};
    return city != nullptr;
}

osn_geolocation GeographyFindNearestCity(float latitude, float longitude)
{
    return _details::NearestCity(_details::g_CityCoordinates, latitude, longitude);
}

void GeographyFindNearestCities(float latitude, float longitude, osn_geolocation out[10])
{
    _details::NearestCities(_details::g_CityCoordinates, latitude, longitude, out);
}
} // namespace osn
