/*
 * Runs the loading and saving of address tables against real files in a temporary folder. The
 * plain form holds one endpoint per line and fills a vector; the swarm form holds a key with an
 * optional value after a comma and fills a map. The tests put a file or a container in place, call
 * a load or save function and check its answer. Results are compared as text through the helpers,
 * so a failure prints readable endpoints.
 */
#include "qmx_net/src/address_table_file.h"

#include "qmx_net/src/address_parse.h"
#include "qmx_net/src/address_text.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{
using testing_support::ReadAll;
using testing_support::TempFolder;

std::string Text(const jxq::NetworkAddress& a)
{
    // The formatter is a named object so that its buffer lives until the string has been copied
    // out by pointer and length.
    jxq::tos t(a);
    return std::string(t.Begin(), t.GetLength());
}

std::vector<std::string> Texts(const std::vector<jxq::NetworkAddress>& list)
{
    std::vector<std::string> out;
    for(const auto& a : list)
        out.push_back(Text(a));
    return out;
}

jxq::NetworkAddress Parse(const char* text)
{
    jxq::NetworkAddress a;
    // EXPECT_TRUE rather than ASSERT_TRUE, which cannot be used in a function that returns a
    // value; after a failed parse the test goes on with whatever the address holds.
    EXPECT_TRUE(jxq::_details::ParseIpString(text, a, jxq::NADDRT_NULL)) << text;
    return a;
}

TEST(NetworkAddressTable, LoadsEachUsableLineOnce)
{
    TempFolder dir;
    // The lines end in CR LF, LF or CR alone. A loader that split at LF only would join the IPv6
    // endpoint to its neighbours and lose it.
    std::string file = dir.Put("nodes",
                               "1.2.3.4:80\r\n"
                               "\r\n"
                               "  \n"
                               "1.2.3.4:80\n"  // a duplicate
                               " 5.6.7.8:80\r" // a leading blank: does not parse
                               "[2001:db8::1]:80\r"
                               "1.2.3\n"       // under 7 characters
                               "127.0.0.1:9\n" // refused by the parser
                               "garbage line here\n"
                               "9.9.9.9:99"); // no line end at the end
    std::vector<jxq::NetworkAddress> any, v4, v6;
    ASSERT_TRUE(jxq::_details::LoadNetworkAddressTable(file.c_str(), any, jxq::NADDRT_NULL));
    // Three of the ten lines remain, in the order of the file.
    EXPECT_EQ(Texts(any), (std::vector<std::string>{"1.2.3.4:80", "[2001:db8::1]:80", "9.9.9.9:99"}));
    ASSERT_TRUE(jxq::_details::LoadNetworkAddressTable(file.c_str(), v4, jxq::NADDRT_IPV4));
    EXPECT_EQ(Texts(v4), (std::vector<std::string>{"1.2.3.4:80", "9.9.9.9:99"}));
    ASSERT_TRUE(jxq::_details::LoadNetworkAddressTable(file.c_str(), v6, jxq::NADDRT_IPV6));
    EXPECT_EQ(Texts(v6), (std::vector<std::string>{"[2001:db8::1]:80"}));

    // Appends to what the list holds, skipping what it has already.
    ASSERT_TRUE(jxq::_details::LoadNetworkAddressTable(file.c_str(), v4, jxq::NADDRT_NULL));
    // The list held the two IPv4 endpoints already, so only the IPv6 one is added, at the end.
    EXPECT_EQ(Texts(v4), (std::vector<std::string>{"1.2.3.4:80", "9.9.9.9:99", "[2001:db8::1]:80"}));
}

TEST(NetworkAddressTable, SavesEndpointsWithCrLf)
{
    TempFolder dir;
    jxq::NetworkAddress odd;
    odd.Type = 7;
    // Four entries give two lines: the empty address and the one of type 7 are left out without
    // failing the save.
    std::vector<jxq::NetworkAddress> list = {Parse("1.2.3.4:80"), jxq::NetworkAddress(), odd,
                                             Parse("[fd00::1]:5")};
    std::string file = dir / "saved";
    ASSERT_TRUE(jxq::_details::SaveNetworkAddressTable(file.c_str(), list));
    EXPECT_EQ(ReadAll(file), "1.2.3.4:80\r\n[fd00::1]:5\r\n");
    std::vector<jxq::NetworkAddress> back;
    ASSERT_TRUE(jxq::_details::LoadNetworkAddressTable(file.c_str(), back, jxq::NADDRT_NULL));
    EXPECT_EQ(Texts(back), (std::vector<std::string>{"1.2.3.4:80", "[fd00::1]:5"}));
}

TEST(SwarmAddressTable, LoadsPairsAndKeysAlone)
{
    TempFolder dir;
    std::string file = dir.Put("swarm",
                               "1.2.3.4:80,[2001:db8::1]:80\r\n"
                               "5.6.7.8:80\r\n"
                               "9.9.9.9:99,not an address\n"
                               "1.2.3.4:80,7.7.7.7:7\n" // a key already loaded
                               "bad,1.1.1.1:1\n"
                               "2.2.2.2:2,\n");
    jxq::SwarmAddressTable map;
    // A limit of 0 means no limit.
    ASSERT_TRUE(jxq::_details::LoadSwarmNetworkAddressTable(file.c_str(), map, 0));
    // Six lines give four keys: the fourth line repeats a key and the key of the fifth does not
    // parse.
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(Text(map[Parse("1.2.3.4:80")]), "[2001:db8::1]:80");
    // operator[] adds a key that is missing, so an absent key would read as empty too; the size
    // has to be checked before these lines.
    EXPECT_TRUE(map[Parse("5.6.7.8:80")].IsEmpty());
    EXPECT_TRUE(map[Parse("9.9.9.9:99")].IsEmpty());
    EXPECT_TRUE(map[Parse("2.2.2.2:2")].IsEmpty());

    jxq::SwarmAddressTable limited;
    ASSERT_TRUE(jxq::_details::LoadSwarmNetworkAddressTable(file.c_str(), limited, 2));
    EXPECT_EQ(limited.size(), 2u);
    EXPECT_TRUE(limited.has(Parse("1.2.3.4:80")) && limited.has(Parse("5.6.7.8:80")));
}

TEST(SwarmAddressTable, SavesAPairAndAKeyAlone)
{
    TempFolder dir;
    jxq::SwarmAddressTable map;
    map[Parse("1.2.3.4:80")] = Parse("[fd00::1]:9");
    map[Parse("5.6.7.8:80")] = jxq::NetworkAddress();
    std::string file = dir / "swarm";
    ASSERT_TRUE(jxq::_details::SaveSwarmNetworkAddressTable(file.c_str(), map));
    std::string text = ReadAll(file);
    // The order in which the map is written is not assumed, so the lines are counted and then
    // looked for one by one.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_NE(text.find("1.2.3.4:80,[fd00::1]:9\r\n"), std::string::npos);
    EXPECT_NE(text.find("5.6.7.8:80\r\n"), std::string::npos);
    EXPECT_EQ(text.find("5.6.7.8:80,"), std::string::npos);
}

TEST(AddressTableFiles, UnreadableAndUnwritableFilesAnswerFalse)
{
    TempFolder dir;
    std::vector<jxq::NetworkAddress> list = {Parse("1.2.3.4:80")};
    jxq::SwarmAddressTable map;
    map[Parse("1.2.3.4:80")] = jxq::NetworkAddress();
    std::string missing = dir / "missing";
    EXPECT_FALSE(jxq::_details::LoadNetworkAddressTable(missing.c_str(), list, jxq::NADDRT_NULL));
    EXPECT_FALSE(jxq::_details::LoadSwarmNetworkAddressTable(missing.c_str(), map, 0));
    // Both containers held one entry before, so a failed load neither clears nor adds.
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(map.size(), 1u);
    // A folder is not a file.
    EXPECT_FALSE(jxq::_details::LoadNetworkAddressTable(dir.path.c_str(), list, jxq::NADDRT_NULL));
    // "plain" is a file, so no path below it can be opened or created, whatever rights the user
    // has.
    std::string below_a_file = dir.Put("plain", "x") + "/file";
    EXPECT_FALSE(jxq::_details::SaveNetworkAddressTable(below_a_file.c_str(), list));
    EXPECT_FALSE(jxq::_details::SaveSwarmNetworkAddressTable(below_a_file.c_str(), map));
}
} // namespace
