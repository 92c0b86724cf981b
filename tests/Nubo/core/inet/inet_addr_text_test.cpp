/*
 * Checks how address text becomes an IP address and port for both families, and which IPv6
 * addresses pass as destinations. One template runs the same table check for IPv4 and IPv6,
 * comparing the return value, the address and the port after a single SetAddress call. The
 * port-only form is tested apart, since its result depends on the addresses of the machine running
 * the test.
 */
#include "Nubo/core/inet/inet_addr.h"
#include "Nubo/core/inet/local_addresses.h"

#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <string>

using inet::InetAddr;
using Inet6 = inet::InetAddrT<sockaddr_in6>;
using testing_support::IpText;

namespace
{

struct Case
{
    const char* text;
    uint16_t default_port;
    bool ok;
    const char* ip;
    uint16_t port;
};

template <typename A> void ExpectCases(std::initializer_list<Case> cases)
{
    for(const Case& c : cases)
    {
        A a;
        // The odd starting port proves that SetAddress overwrites it in these rows, even where the
        // expected port is 0 or the lookup fails.
        a.SetPort(999);
        // Streaming a null char pointer is not allowed, so the null row prints a word instead.
        EXPECT_EQ(a.SetAddress(c.text, c.default_port), c.ok) << (c.text ? c.text : "null");
        EXPECT_EQ(IpText(a), c.ip) << (c.text ? c.text : "null");
        EXPECT_EQ(a.GetPort(), c.port) << (c.text ? c.text : "null");
    }
}
} // namespace

TEST(InetAddrText, IPv4Forms)
{
    // Digits alone are a port, not a host. The default port fills in when the text has none or
    // ends in a bare colon. A failed lookup still stores the parsed port, 80, beside a zero
    // address.
    ExpectCases<InetAddr>({
        {"10.1.2.3:8080", 0, true, "10.1.2.3", 8080},
        {"8080", 0, true, "0.0.0.0", 8080},
        {"10.1.2.3", 0, true, "10.1.2.3", 0},
        {"10.1.2.3", 7000, true, "10.1.2.3", 7000},
        {"10.1.2.3:", 7000, true, "10.1.2.3", 7000},
        {"", 7000, true, "0.0.0.0", 7000},
        {nullptr, 7000, true, "0.0.0.0", 7000},
        {"localhost:25401", 0, true, "127.0.0.1", 25401},
        {"10.1.2.3:99999", 0, true, "10.1.2.3", 0}, // out of range: no usable port
        {"no-such-host.invalid:80", 0, false, "0.0.0.0", 80},
        {"255.255.255.255", 0, true, "255.255.255.255", 0},
    });
}

TEST(InetAddrText, IPv6Forms)
{
    // An IPv6 address contains colons itself, so it must be quoted for the port separator to be
    // found.
    ExpectCases<Inet6>({
        {"", 6881, true, "::", 6881},
        {nullptr, 6881, true, "::", 6881},
        {"25401", 0, true, "::", 25401},
        {"'fe80::1':8080", 0, true, "fe80::1", 8080},
        {"\"2001:db8::7\":x9,000", 0, true, "2001:db8::7", 9000}, // the lenient number reader
        {"'2001:db8::7'", 53, true, "2001:db8::7", 53},
        {"'fe80::1':", 4000, true, "fe80::1", 4000},
        {"'::1':70", 0, true, "::1", 70},
        {"no-such-host.invalid", 0, false, "::", 0},
        {"fe80::1", 0, false, "::", 0}, // cut at its first colon: host "fe80"
    });
}

template <typename A> void ExpectPortOnFirstLocalAddress(const char* text, uint16_t port)
{
    A first;
    // Passing true leaves out the loopback address, so a machine with nothing else in this family
    // returns here with nothing checked.
    if(inet::GetLocalAddresses(&first, 1, true) != 1)
        return; // no usable address of this family here
    A a;
    EXPECT_TRUE(a.SetAddress(text));
    EXPECT_EQ(IpText(a), IpText(first));
    EXPECT_EQ(a.GetPort(), port);
}

TEST(InetAddrText, PortOnlyKeepsThePortOnTheFirstLocalAddress)
{
    ExpectPortOnFirstLocalAddress<InetAddr>(":9000", 9000);
    ExpectPortOnFirstLocalAddress<Inet6>(":8080", 8080);
}

TEST(InetAddrText, IPv6DestinationCheck)
{
    struct Dest
    {
        const char* ip;
        uint16_t port;
        bool valid;
    } cases[] = {
        {"::", 80, false},
        {"::1", 80, false},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 80, false},
        {"::ffff:192.0.2.1", 80, false},
        {"2001:db8::1", 0, false},
        {"2001:db8::1", 80, true},
        {"fe80::1", 80, true},
        {"ff02::1", 80, true},
        {"::192.0.2.1", 80, true}, // IPv4-compatible passes
    };
    for(const Dest& c : cases)
    {
        Inet6 a;
        // inet_pton fills only the address bytes. The port is set separately because it counts
        // too: 2001:db8::1 is refused with port 0 and accepted with port 80.
        ASSERT_EQ(inet_pton(AF_INET6, c.ip, &a.sin6_addr), 1);
        a.SetPort(c.port);
        EXPECT_EQ(a.IsValidDestination(), c.valid) << c.ip << " port " << c.port;
    }
}
