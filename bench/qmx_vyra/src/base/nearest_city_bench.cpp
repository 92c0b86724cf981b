// The nearest city to a point among 73072 sample points (the full table's size), ours by the scan
// the node does, the peer by a nanoflann k-d tree over the same points' unit vectors (built once,
// outside the timing). The same query points on both sides.
#include "qmx_vyra/src/base/nearest_city.h"

#include <benchmark/benchmark.h>
#include <nanoflann.hpp>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// Times two searches for the table point nearest to a query on the globe. Both benchmarks draw the
// same 1024 queries in degrees, while the table holds radians, so the tree side converts each
// query to radians and then to a unit vector before it searches. Each loop walks the queries by a
// wrapping index, and the generators have fixed seeds, so both sides and later runs meet the same
// points and queries.
constexpr size_t POINTS = 73072;

const std::vector<osn::_details::CityPoint>& Points()
{
    static const std::vector<osn::_details::CityPoint> points = []
    {
        std::mt19937 gen(3);
        // Drawing the sine of the latitude evenly, and not the latitude itself, spreads the points
        // evenly over the sphere instead of crowding them at the poles.
        std::uniform_real_distribution<float> z(-1, 1), angle(-3.14159265f, 3.14159265f);
        std::vector<osn::_details::CityPoint> p(POINTS);
        // Places run from 32 to 32765 and then start again: point 32734 gets 32, as point 0 did.
        for(size_t i = 0; i < POINTS; i++)
            p[i] = {std::asin(z(gen)), angle(gen), uint16_t(32 + i % 32734), 0};
        return p;
    }();
    return points;
}

struct Cloud
{
    std::vector<float> xyz;
    size_t kdtree_get_point_count() const { return xyz.size() / 3; }
    float kdtree_get_pt(size_t i, size_t dim) const { return xyz[3 * i + dim]; }
    // Returning false makes nanoflann work out the bounding box from the points itself.
    template <class BBOX> bool kdtree_get_bbox(BBOX&) const { return false; }
};

using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>, Cloud, 3>;

std::vector<std::pair<float, float>> Queries()
{
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> lat(-89, 89), lon(-179, 179);
    std::vector<std::pair<float, float>> q(1024);
    for(auto& p : q)
        p = {lat(gen), lon(gen)};
    return q;
}

void NearestCity_Quorvel(benchmark::State& state)
{
    auto queries = Queries();
    size_t i = 0;
    for(auto _ : state)
    {
        auto [lat, lon] = queries[i++ % queries.size()];
        benchmark::DoNotOptimize(osn::_details::NearestCity(Points(), lat, lon));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void NearestCity_Nanoflann(benchmark::State& state)
{
    Cloud cloud;
    for(const auto& p : Points())
        cloud.xyz.insert(cloud.xyz.end(),
                         {std::cos(p.latitude) * std::cos(p.longitude),
                          std::cos(p.latitude) * std::sin(p.longitude), std::sin(p.latitude)});
    // The tree keeps a reference to the cloud, not a copy, so the cloud must be filled before the
    // index is built and must outlive the tree.
    Tree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    tree.buildIndex();
    auto queries = Queries();
    size_t i = 0;
    for(auto _ : state)
    {
        auto [lat, lon] = queries[i++ % queries.size()];
        float la = lat * osn::_details::DEGREE, lo = lon * osn::_details::DEGREE;
        float q[3] = {std::cos(la) * std::cos(lo), std::cos(la) * std::sin(lo), std::sin(la)};
        uint32_t index = 0;
        float d = 0;
        // The distance is the squared straight line between unit vectors, 2 - 2cos(angle). It
        // grows with the angle, so the nearest vector is also the nearest point on the globe.
        tree.knnSearch(q, 1, &index, &d);
        benchmark::DoNotOptimize(Points()[index].place);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
} // namespace

BENCHMARK(NearestCity_Quorvel);
BENCHMARK(NearestCity_Nanoflann);
