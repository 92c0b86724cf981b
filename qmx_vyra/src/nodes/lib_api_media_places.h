#pragma once
// The C calls that name genders and places for the pages in the device's language, and find the
// cities near a point. They keep no node state and answer whether or not the node has started.
//
// Threads: any. A city's name is a view of the calling thread's buffer, valid until that thread
// next asks for a place name; every other text is static.
// On failure: empty texts (length 0, null pointer).
#include "qmx_vyra/src/nodes/lib_api.h"

extern "C"
{
    osn_cstr osn_media_gender_name(osn_gender gender);
    // Places below 32 from the fixed table, cities from the city-name table.
    osn_cstr osn_media_location_name(osn_geolocation place);
    // Two letters for a city (places 32 to 32765), else empty.
    osn_cstr osn_media_location_countrycode(osn_geolocation place);
    // The ten cities nearest to the point in degrees, nearest first.
    void osn_media_location_nearby(osn_geolocation out[10], float latitude, float longitude);
}
