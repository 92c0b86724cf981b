/*
 * Finds the place of an IPv4 address by searching sorted ranges in a memory-mapped runtime copy.
 * Each lookup first drops a stale copy, then reuses the mapping, opens the copy or rebuilds it
 * from the compact file, and only then searches. The mapping and the failure flag are shared by
 * all threads under g_GeoIpLock; once the flag is set, lookups answer EARTH until ResetGeoIpLookup
 * clears it.
 */
#include "qmx_vyra/src/base/geo_ip.h"

#include "Nubo/core/os/file.h"
#include "Nubo/core/os/file_mapping.h"
#include "qmx_vyra/src/base/lzma.h"
#include "qmx_vyra/src/base/resource_dirs.h"
#include "qmx_vyra/src/base/runtime_copy.h"

#include <arpa/inet.h>

#include <cstring>
#include <mutex>

namespace osn::_details
{
namespace
{
constexpr osn_geolocation EARTH = 1;
// The highest value an entry can encode, 7 bits from the word above 8 from the byte, so no real
// place may have this number.
constexpr uint16_t GAP = 0x7FFF;

std::mutex g_GeoIpLock;
bool g_GeoIpFailed = false;     // under g_GeoIpLock
os::FileMapping g_GeoIpRuntime; // under g_GeoIpLock; an empty copy is never mapped

uint32_t ReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Unpacks the compact file into the runtime copy; false on any failure.
bool BuildRuntimeCopy(const rt::String& compact, const rt::String& runtime)
{
    rt::String packed;
    std::string image;
    std::vector<GeoIpRange> ranges;
    return os::File::LoadBinary(compact.Begin(), packed) &&
           lzma::decode_compact(packed.Begin(), packed.GetLength(), image) &&
           BuildGeoIpRanges(image, ranges) &&
           WriteRuntimeCopy(compact.Begin(), runtime.Begin(),
                            rt::String_Ref(reinterpret_cast<const char*>(ranges.data()),
                                           ranges.size() * sizeof(GeoIpRange)));
}

bool IsEmptyFile(const rt::String& path)
{
    os::File file(path.Begin());
    return file.IsOpen() && file.GetLength() == 0;
}

// Tells a copy without records, which is a valid result answered with EARTH, from a failure, which
// stops further attempts.
enum class Mapping
{
    records,
    empty,
    failed
};

// Maps the runtime copy, building it from the compact file when it cannot be opened.
Mapping MapRuntimeCopy(const rt::String& compact, const rt::String& runtime)
{
    if(g_GeoIpRuntime.GetBasePtr() || g_GeoIpRuntime.Open(runtime.Begin()))
        return Mapping::records;
    if(IsEmptyFile(runtime))
        return Mapping::empty;
    if(BuildRuntimeCopy(compact, runtime) && g_GeoIpRuntime.Open(runtime.Begin()))
        return Mapping::records;
    // An image of gaps alone builds a zero-byte copy that cannot be mapped, so the size is checked
    // again before this counts as a failure.
    return IsEmptyFile(runtime) ? Mapping::empty : Mapping::failed;
}

osn_geolocation Fail(const rt::String& compact)
{
    LogResourceLine(rt::String_Ref("[OSN] Geoip compact data is not found: ") + compact);
    g_GeoIpFailed = true;
    g_GeoIpRuntime.Close();
    return EARTH;
}
} // namespace

bool BuildGeoIpRanges(const std::string& image, std::vector<GeoIpRange>& out)
{
    out.clear();
    if(image.size() < 8)
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());
    uint32_t address = ReadU32(bytes);
    const uint32_t n = ReadU32(bytes + 4);
    // Computed in 64 bits, so a huge n cannot wrap around to a matching size.
    if(image.size() != 3 * uint64_t(n) + 8)
        return false;
    for(const uint8_t* entry = bytes + 8; entry < bytes + image.size(); entry += 3)
    {
        // Bytes 0x83, 0x02, 0x05 give h = 0x0283: place (1 << 8) | 5 = 261, e = 8 and k = 3. The
        // record covers 256 addresses and the next entry starts 2048 further on.
        const uint16_t h = uint16_t(entry[0] | entry[1] << 8);
        const uint16_t place = uint16_t((h >> 9) << 8 | entry[2]);
        const uint8_t e = (h >> 4) & 0x1F, k = h & 0x0F;
        if(place != GAP)
            out.push_back({address, e, place});
        // The remainder keeps the shift below the word's 32 bits, as e + k can reach 46.
        address += uint32_t(1) << ((e + k) % 32);
    }
    return true;
}

uint16_t SearchGeoIpRanges(uint32_t address, const void* records, uint64_t n)
{
    uint64_t lo = 0, hi = n;
    uint32_t lo_val = 0, hi_val = 0xFFFFFFFF;
    // Equal bounds mean that two neighbouring ranges touch and no address lies between them;
    // stopping here also keeps the division below from having a zero divisor.
    while(lo < hi && lo_val < hi_val)
    {
        // Guesses the index in proportion to the address: for address 150 with bounds 100 and 200
        // and records 0 to 9 left, it probes record 5.
        uint64_t i = lo + (uint64_t(address - lo_val) * (hi - lo)) / uint64_t(hi_val - lo_val);
        // Address 0xFFFFFFFF makes the first guess equal n, one past the last record.
        if(i >= hi)
            i = hi - 1;
        GeoIpRange record;
        std::memcpy(&record, static_cast<const uint8_t*>(records) + i * sizeof(GeoIpRange), sizeof(record));
        if(address < record.first)
        {
            hi = i, hi_val = record.first;
            continue;
        }
        const uint32_t end = record.first + (uint32_t(1) << (record.exponent % 32));
        if(address < end)
            return record.place;
        lo = i + 1, lo_val = end;
    }
    return EARTH;
}

void ResetGeoIpLookup()
{
    std::lock_guard<std::mutex> hold(g_GeoIpLock);
    g_GeoIpFailed = false;
    g_GeoIpRuntime.Close();
}
} // namespace osn::_details

namespace osn
{
osn_geolocation GeographyLocationFromIPv4(uint32_t address)
{
    using namespace _details;
    // Held through the search as well, since a Close by another thread would unmap the records
    // being read.
    std::lock_guard<std::mutex> hold(g_GeoIpLock);
    if(g_GeoIpFailed || resource_runtime_dir.IsEmpty())
        return EARTH;
    rt::String compact = resource_compact_dir + "/ip_ranges_city.compact";
    rt::String runtime = resource_runtime_dir + "/ip_ranges_city.runtime";
    // A mapping can outlive its deleted file, and MapRuntimeCopy reuses any open one, so without
    // this Close the old records would still be searched.
    if(DropStaleRuntimeCopy(compact.Begin(), runtime.Begin(),
                            "[OSN]: GeographyLocation Runtime File with invalid FileTime "))
        g_GeoIpRuntime.Close();
    switch(MapRuntimeCopy(compact, runtime))
    {
    case Mapping::records: break;
    case Mapping::empty: return EARTH;
    case Mapping::failed: return Fail(compact);
    }
    // The copy is mapped rather than read into memory: the page cache holds what the probes touch.
    return SearchGeoIpRanges(ntohl(address), g_GeoIpRuntime.GetBasePtr(),
                             g_GeoIpRuntime.GetSize() / sizeof(GeoIpRange));
}
} // namespace osn
