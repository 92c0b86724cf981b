// The place of an IPv4 address from the shipped range resource: ours by interpolation search over
// the runtime copy on disk, as the node looks it up; the peer by std::upper_bound over the same
// records held in memory. The same pseudo-random addresses on both sides.
#include "qmx_vyra/src/base/geo_ip.h"
#include "qmx_vyra/src/base/resource_dirs.h"
#include "tests/support/temp_folder.h"

#include "Nubo/core/os/file.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <random>
#include <vector>

namespace
{
struct Resources
{
    testing_support::TempFolder cache;
    std::vector<osn::_details::GeoIpRange> records;

    Resources()
    {
        osn::SetResourceDirectories((cache / "runtime").c_str(), QUORVEL_TESTS_DIR "/../resources");
        osn::GeographyLocationFromIPv4(0); // builds the runtime copy
        rt::String copy;
        os::File::LoadBinary((cache / "runtime/ip_ranges_city.runtime").c_str(), copy);
        records.resize(copy.GetLength() / sizeof(osn::_details::GeoIpRange));
        std::memcpy(records.data(), copy.Begin(), records.size() * sizeof(osn::_details::GeoIpRange));
    }
};

Resources& Shared()
{
    static Resources resources;
    return resources;
}

std::vector<uint32_t> Addresses()
{
    std::mt19937 gen(11);
    std::vector<uint32_t> addresses(4096);
    for(uint32_t& a : addresses)
        a = gen();
    return addresses;
}

void Ipv4Lookup_Quorvel(benchmark::State& state)
{
    Shared();
    std::vector<uint32_t> addresses = Addresses();
    size_t i = 0;
    for(auto _ : state)
        benchmark::DoNotOptimize(osn::GeographyLocationFromIPv4(htonl(addresses[i++ % addresses.size()])));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void Ipv4Lookup_StdUpperBound(benchmark::State& state)
{
    const auto& records = Shared().records;
    std::vector<uint32_t> addresses = Addresses();
    size_t i = 0;
    for(auto _ : state)
    {
        uint32_t t = addresses[i++ % addresses.size()];
        auto next =
            std::upper_bound(records.begin(), records.end(), t,
                             [](uint32_t a, const osn::_details::GeoIpRange& r) { return a < r.first; });
        uint16_t place = 1;
        if(next != records.begin())
        {
            const auto& r = *(next - 1);
            if(t - r.first < (uint64_t(1) << r.exponent))
                place = r.place;
        }
        benchmark::DoNotOptimize(place);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
} // namespace

BENCHMARK(Ipv4Lookup_Quorvel);
BENCHMARK(Ipv4Lookup_StdUpperBound);
