#pragma once
// The built-in world cities: one fact record per city, in city-number order (the city of place
// index p is number p - 32), and the sample points that place the cities on the globe. The data
// is composed by scripts/compose-geography; the city names live in the string tables beside the
// application.
#include <cstdint>
#include <span>

namespace osn::_details
{
// 16 bytes, little-endian, angles in radians.
struct CityFact
{
    uint32_t population; // 0 where the source gives none; read by nothing
    char country[2];     // ISO 3166 two-letter code
    uint16_t zero;
    float latitude;
    float longitude;
};
static_assert(sizeof(CityFact) == 16);

// 12 bytes: a point that belongs to the city of place index place (32 to 32765).
struct CityPoint
{
    float latitude;
    float longitude;
    uint16_t place;
    uint16_t zero;
};
static_assert(sizeof(CityPoint) == 12);

extern const std::span<const CityFact> g_CitieFacts;
extern const std::span<const CityPoint> g_CityCoordinates;
} // namespace osn::_details
