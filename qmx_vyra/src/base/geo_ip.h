#pragma once
// The place of an IPv4 address, from the range resource "ip_ranges_city.compact". Its image is a
// first address, a count n and n entries of 3 bytes, each a 16-bit word H and a byte B: the place
// ((H >> 9) << 8) | B (0x7FFF a gap), the size exponent e = (H >> 4) & 31 and the extra exponent
// k = H & 15. Entries follow one another from the first address, each advancing it by 2^(e + k)
// and, unless a gap, covering the first 2^e addresses. The unpacked records are kept as
// "ip_ranges_city.runtime" (7 bytes each: first address, e, place), which is mapped into memory
// and searched there.
//
// Threads: all lookups of the process are serialised by one lock, which also covers building the
// runtime copy and its mapping, kept between lookups. The copy must not be truncated in place
// while a node maps it (rebuilds delete it and write a new file).
// On failure: a resource that cannot be read or is malformed is logged once; from then on every
// lookup answers 1 (Earth) without touching the disk, until the resource directories are set
// again. The resource directories themselves stay as they are.
#include "qmx_vyra/src/nodes/lib_api.h"

#include <cstdint>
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

// Interpolation search of n records, packed one after another at any alignment, for a host-order
// address: the place of the record that holds it, or 1.
uint16_t SearchGeoIpRanges(uint32_t address, const void* records, uint64_t n);

// Forgets a failure and closes the runtime copy, for new resource directories.
void ResetGeoIpLookup();
} // namespace osn::_details
