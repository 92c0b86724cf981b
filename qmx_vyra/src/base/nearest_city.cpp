/*
 * Turns both points into unit vectors and compares them by straight-line distance, which orders
 * points as the angle between them does but needs no inverse trigonometry. The query point is
 * converted from degrees once per call, while each sample point, already in radians, is converted
 * again on every comparison.
 */
#include "qmx_vyra/src/base/nearest_city.h"

#include "Nubo/core/rt/top_weighted_values.h"

#include <cmath>

namespace osn::_details
{
namespace
{
struct UnitVector
{
    float x, y, z;
};

UnitVector ToVector(float latitude, float longitude)
{
    return {std::cos(latitude) * std::cos(longitude), std::cos(latitude) * std::sin(longitude),
            std::sin(latitude)};
}

float Distance(const UnitVector& a, const CityPoint& point)
{
    UnitVector b = ToVector(point.latitude, point.longitude);
    float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    // The added constant keeps the result above zero, so the reciprocal in NearestCities stays
    // finite when both points coincide.
    return float(double(dx * dx) + double(dy * dy) + double(dz * dz)) + 0.000001f;
}

UnitVector FromDegrees(float latitude, float longitude)
{
    return ToVector(latitude * DEGREE, longitude * DEGREE);
}
} // namespace

float GeoDistance(float latitude, float longitude, const CityPoint& point)
{
    return Distance(FromDegrees(latitude, longitude), point);
}

uint16_t NearestCity(std::span<const CityPoint> points, float latitude, float longitude)
{
    const UnitVector at = FromDegrees(latitude, longitude);
    // Squared chords on a unit sphere reach only about 4, so the first point replaces this start
    // value.
    float best = 1e20f;
    uint16_t place = 0;
    for(const CityPoint& point : points)
        if(float d = Distance(at, point); d < best)
            best = d, place = point.place;
    return place;
}

void NearestCities(std::span<const CityPoint> points, float latitude, float longitude, uint16_t out[10])
{
    const UnitVector at = FromDegrees(latitude, longitude);
    rt::TopWeightedValues<unsigned int, 10, double, false> top;
    for(const CityPoint& point : points)
        top.Sample(point.place, double(1.0f / Distance(at, point)));
    for(int i = 0; i < 10; i++)
        out[i] = uint16_t(top.entries[i].Val);
}
} // namespace osn::_details
