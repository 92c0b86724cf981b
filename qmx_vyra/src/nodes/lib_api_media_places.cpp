/*
 * Turns the culture tables' names, codes and nearest cities into C answers, passing views on
 * without copying them, so nothing here is to be freed.
 */
#include "qmx_vyra/src/nodes/lib_api_media_places.h"

#include "qmx_vyra/src/base/culture.h"

namespace
{
osn_cstr AsText(const rt::String_Ref& text)
{
    // An empty view may still carry a pointer; callers are promised null with length 0.
    return {uint32_t(text.GetLength()), text.IsEmpty() ? nullptr : text.Begin()};
}
} // namespace

extern "C"
{
    osn_cstr osn_media_gender_name(osn_gender gender)
    {
        return AsText(osn::GenderGetName(gender, osn::g_Locale));
    }

    osn_cstr osn_media_location_name(osn_geolocation place)
    {
        return AsText(osn::GeographyGetGeoLocationName(place, osn::g_Locale));
    }

    osn_cstr osn_media_location_countrycode(osn_geolocation place)
    {
        return AsText(osn::GeographyGetCountryCode(place));
    }

    void osn_media_location_nearby(osn_geolocation out[10], float latitude, float longitude)
    {
        if(out)
            osn::GeographyFindNearestCities(latitude, longitude, out);
    }
}
