#include "qmx_vyra/src/base/geo_ip.h"
#include "tests/qmx_vyra/src/base/compact_fixture.h"
#include "tests/support/log_capture.h"

#include "Nubo/core/os/file.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>

namespace
{
using testing_support::Compact;
using testing_support::IpEntry;
using testing_support::IpImage;
using testing_support::ResourceFolders;

constexpr uint16_t GAP = 0x7FFF;

uint32_t Ip(const char* text)
{
    in_addr a;
    inet_pton(AF_INET, text, &a);
    return a.s_addr; // network byte order, as the node passes it
}

// From 10.0.0.0: place 40 for 256 addresses; 256 more unassigned (k = 1 doubles the step); a gap
// of 512; place 41 for 2^24; place 42 for 4, then the range of 32765 for 16.
std::string Image()
{
    return IpImage(0x0A000000,
                   {IpEntry(40, 8, 1), IpEntry(GAP, 9), IpEntry(41, 24), IpEntry(42, 2), IpEntry(32765, 4)});
}

int64_t ModifiedTime(const std::string& path)
{
    struct stat info = {};
    stat(path.c_str(), &info);
    return info.st_mtime;
}
} // namespace

TEST(GeoIp, ImageBecomesRangeRecords)
{
    std::vector<osn::_details::GeoIpRange> ranges;
    ASSERT_TRUE(osn::_details::BuildGeoIpRanges(Image(), ranges));
    ASSERT_EQ(ranges.size(), 4u);
    struct Expected
    {
        uint32_t first;
        uint8_t exponent;
        uint16_t place;
    } expected[] = {{0x0A000000, 8, 40}, {0x0A000400, 24, 41}, {0x0B000400, 2, 42}, {0x0B000404, 4, 32765}};
    for(size_t i = 0; i < 4; i++)
    {
        EXPECT_EQ(+ranges[i].first, expected[i].first) << i;
        EXPECT_EQ(+ranges[i].exponent, +expected[i].exponent) << i;
        EXPECT_EQ(+ranges[i].place, expected[i].place) << i;
    }
    // Only exactly 3n + 8 bytes is an image.
    for(const std::string& bad :
        {Image() + "x", Image().substr(0, Image().size() - 1), std::string("1234567")})
        EXPECT_FALSE(osn::_details::BuildGeoIpRanges(bad, ranges)) << bad.size();
    // The running address wraps in 32 bits and the shift count is taken modulo 32.
    std::string wrapping =
        IpImage(0xFFFFFFF0, {IpEntry(50, 4), IpEntry(51, 16, 15), IpEntry(52, 20, 15), IpEntry(53, 3)});
    ASSERT_TRUE(osn::_details::BuildGeoIpRanges(wrapping, ranges));
    ASSERT_EQ(ranges.size(), 4u);
    EXPECT_EQ(+ranges[1].first, 0u);          // 0xFFFFFFF0 + 16
    EXPECT_EQ(+ranges[2].first, 0x80000000u); // + 2^31
    EXPECT_EQ(+ranges[3].first, 0x80000008u); // + 2^(35 mod 32)
}

TEST(GeoIp, LookupsBelowBetweenInsideGapsAndPastTheirSize)
{
    ResourceFolders folders;
    std::string compact = folders.PutCompact("ip_ranges_city.compact", Compact(Image()));
    struct Case
    {
        const char* address;
        osn_geolocation place;
    } cases[] = {
        {"9.255.255.255", 1},  // below the first range
        {"0.0.0.0", 1},        //
        {"10.0.0.0", 40},      // first address
        {"10.0.0.255", 40},    // last address
        {"10.0.1.0", 1},       // past 2^e, inside the extra exponent's step
        {"10.0.1.255", 1},     //
        {"10.0.2.0", 1},       // inside the gap
        {"10.0.3.255", 1},     //
        {"10.0.4.0", 41},      //
        {"10.128.0.0", 41},    //
        {"11.0.3.255", 41},    //
        {"11.0.4.0", 42},      //
        {"11.0.4.3", 42},      //
        {"11.0.4.4", 32765},   //
        {"11.0.4.19", 32765},  //
        {"11.0.4.20", 1},      // past the last range
        {"255.255.255.255", 1} //
    };
    for(auto& c : cases)
        EXPECT_EQ(osn::GeographyLocationFromIPv4(Ip(c.address)), c.place) << c.address;
    // The first lookup built the runtime copy, stamped with the compact file's time.
    std::string runtime = folders.Runtime("ip_ranges_city.runtime");
    rt::String copy;
    ASSERT_TRUE(os::File::LoadBinary(runtime.c_str(), copy));
    EXPECT_EQ(copy.GetLength(), 4u * 7);
    EXPECT_EQ(ModifiedTime(runtime), ModifiedTime(compact));
}

TEST(GeoIp, AStaleRuntimeCopyIsRebuilt)
{
    ResourceFolders folders;
    std::string compact = folders.PutCompact("ip_ranges_city.compact", Compact(Image()));
    std::string runtime = folders.Runtime("ip_ranges_city.runtime");
    // A copy that says 10.0.0.0/8 is place 99, from another time.
    osn::_details::GeoIpRange other = {0x0A000000, 24, 99};
    os::File::SaveBinary(runtime.c_str(),
                         rt::String_Ref(reinterpret_cast<const char*>(&other), sizeof(other)));
    int64_t t = ModifiedTime(compact);
    os::File::SetPathTime(runtime.c_str(), t, t);
    EXPECT_EQ(osn::GeographyLocationFromIPv4(Ip("10.0.4.0")), 99); // its time matches: used as it is
    os::File::SetPathTime(runtime.c_str(), t + 5, t + 5);
    testing_support::LogCapture log;
    EXPECT_EQ(osn::GeographyLocationFromIPv4(Ip("10.0.4.0")), 41);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines[0].text, "[OSN]: GeographyLocation Runtime File with invalid FileTime " + runtime);
    EXPECT_EQ(ModifiedTime(runtime), t);
}

TEST(GeoIp, ABadResourceFailsOnceAndKeepsTheDirectories)
{
    struct Case
    {
        const char* what;
        std::string compact; // empty: no file
    } cases[] = {
        {"no compact file", ""},
        {"image of the wrong size", Compact(Image() + "x")},
        {"damaged compact file", "\x10\0\0\0\x5d\0\0\x08\0\x01\x02"},
        {"compact file of 8 bytes", std::string("\x10\0\0\0\x5d\0\0\x08", 8)},
    };
    for(auto& c : cases)
    {
        ResourceFolders folders;
        if(!c.compact.empty())
            folders.PutCompact("ip_ranges_city.compact", c.compact);
        rt::String runtime_dir = osn::_details::resource_runtime_dir,
                   compact_dir = osn::_details::resource_compact_dir;
        testing_support::LogCapture log;
        EXPECT_EQ(osn::GeographyLocationFromIPv4(Ip("10.0.0.1")), 1) << c.what;
        ASSERT_EQ(log.lines.size(), 1u) << c.what;
        EXPECT_EQ(log.lines[0].text, "[OSN] Geoip compact data is not found: " + folders.folder.path +
                                         "/ip_ranges_city.compact");
        EXPECT_EQ(log.lines[0].type & os::LOG_LEVEL_MASK, os::LOG_WARNING);
        // The directories stay, so string tables still find their files.
        EXPECT_EQ(osn::_details::resource_runtime_dir, runtime_dir) << c.what;
        EXPECT_EQ(osn::_details::resource_compact_dir, compact_dir) << c.what;
        // Later lookups answer 1 without the disk: even a good resource put in place is not read,
        // and nothing more is logged.
        folders.PutCompact("ip_ranges_city.compact", Compact(Image()));
        EXPECT_EQ(osn::GeographyLocationFromIPv4(Ip("10.0.0.1")), 1) << c.what;
        EXPECT_FALSE(os::File::IsExist(folders.Runtime("ip_ranges_city.runtime").c_str())) << c.what;
        EXPECT_EQ(log.lines.size(), 1u) << c.what;
    }
    // Setting the directories again starts afresh.
    ResourceFolders folders;
    folders.PutCompact("ip_ranges_city.compact", Compact(Image()));
    EXPECT_EQ(osn::GeographyLocationFromIPv4(Ip("10.0.0.1")), 40);
}

TEST(GeoIp, NoRuntimeDirectoryOrNoRecordsAnswersEarth)
{
    EXPECT_EQ(osn::GeographyLocationFromIPv4(Ip("10.0.0.1")), 1);
    ResourceFolders folders;
    folders.PutCompact("ip_ranges_city.compact", Compact(IpImage(0, {})));
    EXPECT_EQ(osn::GeographyLocationFromIPv4(Ip("10.0.0.1")), 1);
}

// The search over records in memory, against a plain scan, on ranges of every size with gaps.
TEST(GeoIp, InterpolationSearchAgreesWithAScan)
{
    std::vector<osn::_details::GeoIpRange> ranges;
    uint32_t address = 0x01000000;
    for(uint16_t i = 0; i < 300; i++)
    {
        uint8_t e = uint8_t((i * 7) % 20);
        ranges.push_back({address, e, uint16_t(32 + i)});
        address += (1u << e) * (1 + i % 3);
    }
    auto scan = [&ranges](uint32_t t) -> uint16_t
    {
        for(auto& r : ranges)
            if(t >= r.first && t - r.first < (1u << r.exponent))
                return r.place;
        return 1;
    };
    // Densely over the ranges and a little beyond, and sparsely over the rest.
    std::vector<uint64_t> probes;
    for(uint64_t t = 0x00F00000; t < uint64_t(address) + 0x100000; t += 0x7F3)
        probes.push_back(t);
    for(uint64_t t = 0; t < 0x100000000ull; t += 0x1000F1F)
        probes.push_back(t);
    for(const auto& r : ranges) // each record's edges
        probes.insert(probes.end(), {r.first - 1ull, r.first, r.first + (1ull << r.exponent) - 1,
                                     r.first + (1ull << r.exponent)});
    for(uint64_t t : probes)
    {
        ASSERT_EQ(osn::_details::SearchGeoIpRanges(uint32_t(t), ranges.data(), ranges.size()),
                  scan(uint32_t(t)))
            << t;
    }
}
