// The resources that scripts/compose-geography wrote, read as the node reads them: they must
// agree with the built-in city table they were made with.
#include "qmx_vyra/src/base/city_tables.h"
#include "qmx_vyra/src/base/culture.h"
#include "qmx_vyra/src/base/geo_ip.h"
#include "qmx_vyra/src/base/resource_dirs.h"
#include "qmx_vyra/src/base/string_table.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace
{
// Gives the address in network byte order, as inet_pton stores it, so no conversion by the host's
// byte order takes place here. Takes dotted IPv4 text only.
uint32_t Ip(const char* text)
{
    in_addr a;
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}
} // namespace

TEST(ShippedResources, NamesAndRangesMatchTheBuiltInCities)
{
    testing_support::TempFolder cache;
    // The runtime directory lies in a temporary folder, so whatever gets unpacked stays out of the
    // source tree. The macro has to be a string literal, since it is joined with the text after
    // it.
    osn::SetResourceDirectories((cache / "runtime").c_str(), QUORVEL_TESTS_DIR "/../resources");
    for(const char* name : {"/city_names_0", "/city_names_g"})
    {
        osn::StringTable table;
        ASSERT_TRUE(table.Init(name, true)) << name;
        rt::String text;
        // The count comes from the built-in table, so indices 0 to count - 1 must load and index
        // count must be refused. A names file with one string more or less fails.
        const uint32_t count = uint32_t(osn::_details::g_CitieFacts.size());
        for(uint32_t i = 0; i < count; i++)
        {
            ASSERT_TRUE(table.Load(i, text)) << name << " " << i;
            EXPECT_FALSE(text.IsEmpty()) << name << " " << i;
        }
        EXPECT_FALSE(table.Load(count, text)) << "one name per city";
    }
    struct Case
    {
        const char* address;
        const char* country; // empty: no place
    } cases[] = {
        {"8.8.8.8", "US"},   {"193.0.14.129", "NL"},  {"10.1.2.3", ""},   {"127.0.0.1", ""},
        {"192.168.1.1", ""}, {"169.254.3.4", ""},     {"100.64.0.1", ""}, {"224.0.0.251", ""},
        {"203.0.113.9", ""}, {"255.255.255.255", ""},
    };
    for(auto& c : cases)
    {
        osn_geolocation place = osn::GeographyLocationFromIPv4(Ip(c.address));
        rt::String_Ref code = osn::GeographyGetCountryCode(place);
        EXPECT_EQ(std::string(code.Begin(), code.GetLength()), c.country) << c.address;
        // An address without a place gives exactly 1, whose country code reads as empty.
        if(!*c.country)
        {
            EXPECT_EQ(place, 1) << c.address;
        }
    }
    osn::_details::resource_runtime_dir = rt::String();
    osn::_details::resource_compact_dir = rt::String();
}
