/*
 * Checks the rule that decides whether a relay may forward to a destination, given who asks: a
 * table of address texts is parsed into destination and requester pairs, and each verdict is
 * compared with the expected one.
 */
#include "qmx_net/src/relay_destination.h"

#include "qmx_net/src/address_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// The lenient parser, with a port of 0 allowed.
jxq::NetworkAddress Parse(std::string text)
{
    bool port_zero = text.size() > 2 && text.compare(text.size() - 2, 2, ":0") == 0;
    if(port_zero)
        text.back() = '1';
    jxq::NetworkAddress a;
    EXPECT_TRUE(jxq::TextToNetworkAddress(a, text.c_str())) << text;
    // Zero reads the same in either byte order, so no conversion is needed.
    if(port_zero)
        (a.IsIPv4() ? a.v4.Port : a.v6.Port) = 0;
    return a;
}

TEST(RelayDestination, AddressClasses)
{
    struct Case
    {
        const char* destination;
        const char* requester;
        bool allowed;
    } cases[] = {
        {"8.8.8.8:53", "203.0.113.9:1000", true},
        {"[2001:db8::1]:53", "203.0.113.9:1000", true},
        {"8.8.8.8:0", "203.0.113.9:1000", false},
        {"0.0.0.0:53", "203.0.113.9:1000", false},
        {"0.1.2.3:53", "203.0.113.9:1000", false},
        {"127.0.0.1:53", "203.0.113.9:1000", false},
        {"127.9.9.9:53", "10.0.0.1:1000", false},
        {"224.0.0.1:53", "203.0.113.9:1000", false},
        {"239.255.255.250:1900", "10.0.0.1:1000", false},
        {"255.255.255.255:53", "10.0.0.1:1000", false},
        {"[::]:53", "[2001:db8::9]:1", false},
        {"[::1]:53", "[2001:db8::9]:1", false},
        {"[ff02::1]:53", "[fd00::9]:1", false},
        {"[::ffff:8.8.8.8]:53", "[2001:db8::9]:1", false},
        {"[2001:db8::1]:0", "[2001:db8::9]:1", false},
        // Local-scope destinations only for a requester in such a range.
        {"10.1.2.3:53", "203.0.113.9:1000", false},
        {"10.1.2.3:53", "192.168.1.5:1000", true},
        {"172.16.0.1:53", "203.0.113.9:1000", false},
        {"172.31.255.1:53", "10.0.0.2:1", true},
        {"172.32.0.1:53", "203.0.113.9:1000", true}, // outside 172.16/12
        {"192.168.0.1:53", "[2001:db8::9]:1", false},
        {"169.254.1.1:53", "169.254.2.2:1", true},
        {"169.254.1.1:53", "8.8.4.4:1", false},
        {"[fd00::5]:53", "[2001:db8::9]:1", false},
        {"[fd00::5]:53", "[fe80::9]:1", true},
        {"[fc00::5]:53", "10.0.0.9:1", true},
        {"[fe80::5]:53", "[2001:db8::9]:1", false},
    };
    for(const Case& c : cases)
        EXPECT_EQ(jxq::_details::IsRelayDestinationAllowed(Parse(c.destination), Parse(c.requester)),
                  c.allowed)
            << c.destination << " for " << c.requester;
    // A default-constructed address cannot be written as a table row, so it is checked apart; it
    // is refused even to a public requester.
    EXPECT_FALSE(jxq::_details::IsRelayDestinationAllowed(jxq::NetworkAddress(), Parse("8.8.8.8:1")));
}
} // namespace
