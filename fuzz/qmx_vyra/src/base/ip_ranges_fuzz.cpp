// The IPv4 range resource, as an unpacked image and as a runtime copy. An image is refused unless
// it is exactly 3n + 8 bytes; the search, over any records at all, ends and answers either a
// place whose record holds the address or Earth.
#include "fuzz/fuzz_check.h"
#include "fuzz/qmx_vyra/src/base/resource_fuzz_folder.h"
#include "qmx_vyra/src/base/geo_ip.h"

#include <arpa/inet.h>

#include <cstring>
#include <vector>

namespace
{
bool Holds(const osn::_details::GeoIpRange& r, uint32_t t)
{
    return t >= r.first && t < uint32_t(r.first + (uint32_t(1) << (r.exponent % 32)));
}

// Some addresses of the input's own records and some fixed ones.
std::vector<uint32_t> Probes(const std::vector<osn::_details::GeoIpRange>& records)
{
    std::vector<uint32_t> probes = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    for(size_t i = 0; i < records.size() && i < 8; i++)
        probes.insert(probes.end(), {records[i].first, records[i].first - 1, records[i].first + 1});
    return probes;
}

void CheckAnswer(const std::vector<osn::_details::GeoIpRange>& records, uint32_t t, uint16_t place)
{
    if(place == 1)
        return;
    bool held = false;
    for(const auto& r : records)
        held = held || (r.place == place && Holds(r, t));
    fuzz::Check(held);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string image(reinterpret_cast<const char*>(data), size);
    std::vector<osn::_details::GeoIpRange> records;
    bool built = osn::_details::BuildGeoIpRanges(image, records);
    fuzz::Check(built ==
                (size >= 8 &&
                 size == 3 * uint64_t(data[4] | data[5] << 8 | data[6] << 16 | uint32_t(data[7]) << 24) + 8));
    fuzz::Check(records.size() <= size / 3);
    for(uint32_t t : Probes(records))
        CheckAnswer(records, t, osn::_details::SearchGeoIpRanges(t, records.data(), records.size()));

    // The same bytes as a runtime copy of 7-byte records, read from disk by the lookup.
    fuzz::PutResource("ip_ranges_city.runtime", data, size);
    osn::_details::ResetGeoIpLookup(); // the lookup keeps the copy it read last open
    std::vector<osn::_details::GeoIpRange> copy(size / sizeof(osn::_details::GeoIpRange));
    if(!copy.empty())
        std::memcpy(copy.data(), data, copy.size() * sizeof(osn::_details::GeoIpRange));
    for(uint32_t t : Probes(copy))
        CheckAnswer(copy, t, osn::GeographyLocationFromIPv4(htonl(t)));
    return 0;
}
