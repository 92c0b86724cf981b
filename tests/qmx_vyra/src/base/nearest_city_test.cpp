#include "qmx_vyra/src/base/nearest_city.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace
{
using osn::_details::CityPoint;
using osn::_details::DEGREE;

CityPoint Point(float latitude, float longitude, uint16_t place)
{
    return {latitude * DEGREE, longitude * DEGREE, place, 0};
}

std::vector<uint16_t> Ten(const std::vector<CityPoint>& points, float latitude, float longitude)
{
    uint16_t out[10];
    std::fill(out, out + 10, 0xFFFF);
    osn::_details::NearestCities(points, latitude, longitude, out);
    return std::vector<uint16_t>(out, out + 10);
}

const std::vector<CityPoint> EUROPE = {
    Point(51.507f, -0.128f, 32), // London
    Point(48.857f, 2.352f, 33),  // Paris
    Point(52.520f, 13.405f, 34), // Berlin
    Point(41.902f, 12.496f, 35), // Rome
    Point(64.147f, -21.94f, 36), // Reykjavik
};
} // namespace

TEST(NearestCity, PicksTheClosestSamplePoint)
{
    struct Case
    {
        float latitude, longitude;
        uint16_t place;
    } cases[] = {
        {49.0f, 2.0f, 33},      // near Paris
        {51.0f, 0.0f, 32},      // nearer London than Paris
        {45.0f, 12.0f, 35},     // northern Italy
        {70.0f, -30.0f, 36},    // north-west of everything
        {-33.9f, 151.2f, 34},   // from Sydney, Berlin is a little nearer than Rome
        {52.520f, 13.405f, 34}, // exactly on a point
    };
    for(auto& c : cases)
        EXPECT_EQ(osn::_details::NearestCity(EUROPE, c.latitude, c.longitude), c.place)
            << c.latitude << "," << c.longitude;
    EXPECT_EQ(osn::_details::NearestCity({}, 0, 0), 0);
}

TEST(NearestCity, ExactPointsTiesAndTheDateLine)
{
    // On a sample point d is just the added 0.000001.
    EXPECT_FLOAT_EQ(osn::_details::GeoDistance(52.520f, 13.405f, EUROPE[2]), 0.000001f);
    // Opposite points are the chord's 2 apart, squared.
    EXPECT_NEAR(osn::_details::GeoDistance(0, 0, Point(0, 180, 40)), 4.0f, 1e-5f);
    // Two points in one spot: the earlier one in the table wins.
    std::vector<CityPoint> twins = {Point(10, 10, 50), Point(10, 10, 51), Point(10, 10, 52)};
    EXPECT_EQ(osn::_details::NearestCity(twins, 10, 10), 50);
    EXPECT_EQ(osn::_details::NearestCity(twins, 11, 11), 50);
    // Across the date line 179.9 E is next to 179.9 W.
    std::vector<CityPoint> pacific = {Point(0, 179.9f, 60), Point(0, -170.0f, 61)};
    EXPECT_EQ(osn::_details::NearestCity(pacific, 0, -179.9f), 60);
}

TEST(NearestCities, HeaviestFirstWithEmptySlotsZero)
{
    // Fewer than ten cities: each once, by weight 1 / d, and the rest of the slots 0.
    std::vector<uint16_t> ten = Ten(EUROPE, 49.0f, 2.0f);
    EXPECT_EQ(ten, (std::vector<uint16_t>{33, 32, 34, 35, 36, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Ten({}, 0, 0), std::vector<uint16_t>(10, 0));
}

TEST(NearestCities, WeightsOfACitysPointsAddUp)
{
    // City 70 has one point nearer than any of city 71's, but 71 has many.
    std::vector<CityPoint> points = {Point(0, 1.0f, 70)};
    for(int i = 0; i < 20; i++)
        points.push_back(Point(0, 1.5f + 0.01f * i, 71));
    std::vector<uint16_t> ten = Ten(points, 0, 0);
    EXPECT_EQ(ten[0], 71);
    EXPECT_EQ(ten[1], 70);
    EXPECT_EQ(ten[2], 0);
}

TEST(NearestCities, TwelveCitiesKeepTheTenHeaviest)
{
    // Twelve cities along the equator, each one degree further: the two furthest lose out, and
    // a near city that comes last in the table still takes the lightest slot.
    std::vector<CityPoint> points;
    for(uint16_t i = 1; i <= 11; i++)
        points.push_back(Point(0, float(i), uint16_t(100 + i)));
    points.push_back(Point(0, 0.5f, 200));
    std::vector<uint16_t> expected = {200, 101, 102, 103, 104, 105, 106, 107, 108, 109};
    EXPECT_EQ(Ten(points, 0, 0), expected);
}
