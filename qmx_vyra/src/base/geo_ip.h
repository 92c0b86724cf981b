#pragma once
// The place of an IPv4 address, from the range resource "ip_ranges_city.compact". Its image is a
// first address, a count n and n entries of 3 bytes, each a 16-bit word H and a byte B: the place
// ((H >> 9) << 8) | B (0x7FFF a gap), the size exponent e = (H >> 4) & 31 and the extra exponent
// k = H & 15. Entries follow one another from the first address, each advancing it by 2^(e + k)
// and, unless a gap, covering the first 2^e addresses. The unpacked records are kept as
// "ip_ranges_city.runtime" (7 bytes each: first address, e, place) and searched on disk.
//
// Threads: all lookups of the process are serialised by one lock, which also covers building the
// runtime copy and the copy's file, kept open between lookups.
// On failure: a resource that cannot be read or is malformed is logged once; from then on every
// lookup answers 1 (Earth) without touching the disk, until the resource directories are set
// again. The resource directories themselves stay as they are.
#include "qmx_vyra/src/nodes/lib_api.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace osn
{
// The place of an address given in network byte order; 1 when none is found.
osn_geolocation GeographyLocationFromIPv4(uint32_t address);
} // namespace osn

namespace osn::_details
{
#pragma pack(push, 1)
struct GeoIpRange
{
    uint32_t first;
    uint8_t exponent;
    uint16_t place;
};
#pragma pack(pop)
static_assert(sizeof(GeoIpRange) == 7);

// The records of an unpacked image; false unless it is exactly 3n + 8 bytes.
bool BuildGeoIpRanges(const std::string& image, std::vector<GeoIpRange>& out);

// Reads record i; false when it cannot.
using GeoIpRecordReader = std::function<bool(uint64_t i, GeoIpRange& record)>;
enum class GeoIpSearch
{
    found,
    not_found,
    unreadable
};
// Interpolation search of the n records for a host-order address.
GeoIpSearch SearchGeoIpRanges(uint32_t address, uint64_t n, const GeoIpRecordReader& read, uint16_t& place);

// Forgets a failure and closes the runtime copy, for new resource directories.
void ResetGeoIpLookup();
} // namespace osn::_details
