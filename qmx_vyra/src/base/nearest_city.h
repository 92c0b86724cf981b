#pragma once
// The cities nearest to a point, by a scan of every sample point of a table in table order. The
// distance measure is the squared chord between the two points' unit vectors, plus 0.000001, so
// that a point on a sample point weighs 1000000.
//
// Threads: pure.
#include "qmx_vyra/src/base/city_tables.h"

#include <cstdint>

namespace osn::_details
{
inline constexpr float DEGREE = 0.017453292f;

// d between a point in degrees and a sample point in radians.
float GeoDistance(float latitude, float longitude, const CityPoint& point);
// The place of the nearest sample point (the earlier one on a tie); 0 for an empty table.
uint16_t NearestCity(std::span<const CityPoint> points, float latitude, float longitude);
// The ten places of greatest summed weight 1 / d over their sample points, heaviest first; slots
// never filled are 0.
void NearestCities(std::span<const CityPoint> points, float latitude, float longitude, uint16_t out[10]);
} // namespace osn::_details
