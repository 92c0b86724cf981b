/*
 * Checks the listing of local addresses: which entries are left out, in what order the rest come,
 * and what is stored beside them. Most tests pass a hand-built interface list to GetLocalAddressT,
 * so the expected order is exact. The last two ask the real system, and so test only what holds on
 * a machine with loopback addresses for both families.
 */
#include "Nubo/core/inet/local_addresses.h"

#include "tests/support/fake_ifaddrs.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

using inet::InetAddr;
using inet::InetAddrT;
using inet::LocalAddressOut;
using testing_support::FakeIfaddrs;
using testing_support::IpText;

namespace
{
template <typename A> std::vector<std::string> Listed(const A* addrs, uint32_t n)
{
    std::vector<std::string> out;
    for(uint32_t i = 0; i < n; i++)
        out.push_back(IpText(addrs[i]));
    return out;
}

using Strings = std::vector<std::string>;
} // namespace

TEST(LocalAddresses, NewestFirstAndThePreviousFrontMovesToTheEnd)
{
    FakeIfaddrs fake;
    fake.V4("a0", "10.0.0.1").V4("b0", "10.0.0.2").V4("c0", "10.0.0.3").V4("d0", "10.0.0.4");
    InetAddr addrs[8];
    // A new address goes to the front and the one it displaces goes to the end. With a, b, c, d
    // for the four entries, the list grows as a; b a; c a b; d a b c.
    uint32_t n =
        inet::GetLocalAddressT<sockaddr_in>(fake.List(), {addrs, 8, nullptr, nullptr, nullptr}, nullptr);
    EXPECT_EQ(Listed(addrs, n), (Strings{"10.0.0.4", "10.0.0.1", "10.0.0.2", "10.0.0.3"}));

    // With room for one address, the first entry found stays and later ones do not replace it.
    n = inet::GetLocalAddressT<sockaddr_in>(fake.List(), {addrs, 1, nullptr, nullptr, nullptr}, nullptr);
    EXPECT_EQ(Listed(addrs, n), (Strings{"10.0.0.1"}));
}

TEST(LocalAddresses, PrefixesChooseAndOrderInterfaces)
{
    FakeIfaddrs fake;
    fake.V4("wl0", "10.0.0.1").V4("en0", "10.0.0.2").V4("xx0", "10.0.0.9").V4("en1", "10.0.0.3");
    InetAddr addrs[8];
    rt::String names[8];
    // xx0 matches neither prefix and is dropped. The expected order agrees with the same
    // front-to-end rule over the rest: wl0; en0 wl0; en1 wl0 en0. The names array runs parallel to
    // the addresses.
    uint32_t n =
        inet::GetLocalAddressT<sockaddr_in>(fake.List(), {addrs, 8, nullptr, nullptr, names}, "en;wl");
    EXPECT_EQ(Listed(addrs, n), (Strings{"10.0.0.3", "10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(std::string(names[0].Begin()), "en1");
    EXPECT_EQ(std::string(names[1].Begin()), "wl0");
    EXPECT_EQ(std::string(names[2].Begin()), "en0");
}

TEST(LocalAddresses, UnusableAndDownEntriesAreSkipped)
{
    FakeIfaddrs fake;
    fake.Link("eth0")
        .V4("lo", "127.0.0.1")
        .V4("lo", "127.0.0.2")
        .V4("eth0", "0.0.0.0")
        .V4("eth0", "255.255.255.255")
        .V4("down0", "10.9.9.9", nullptr, nullptr, 0)
        .V4("eth0", "192.168.1.20", "255.255.255.0", "192.168.1.255")
        .V6("eth0", "::1")
        .V6("eth0", "::ffff:10.0.0.1")
        .V6("eth0", "::")
        .V6("eth0", "fe80::1")
        .V6("eth0", "2001:db8::5");
    InetAddr v4[8], broadcasts[8];
    uint32_t masks[8];
    uint32_t n =
        inet::GetLocalAddressT<sockaddr_in>(fake.List(), {v4, 8, broadcasts, masks, nullptr}, nullptr);
    ASSERT_EQ(Listed(v4, n), (Strings{"192.168.1.20", "127.0.0.2"}));
    EXPECT_EQ(IpText(broadcasts[0]), "192.168.1.255");
    EXPECT_EQ(ntohl(masks[0]), 0xFFFFFF00u);
    EXPECT_EQ(IpText(broadcasts[1]), "0.0.0.0"); // none given: zeroed
    EXPECT_EQ(masks[1], 0u);

    InetAddrT<sockaddr_in6> v6[8];
    n = inet::GetLocalAddressT<sockaddr_in6>(fake.List(), {v6, 8, nullptr, nullptr, nullptr}, nullptr);
    EXPECT_EQ(Listed(v6, n), (Strings{"2001:db8::5", "fe80::1"}));
    EXPECT_EQ(v6[0].GetPort(), 0);
    EXPECT_EQ(v6[0].sin6_family, AF_INET6);
}

TEST(LocalAddresses, SystemListingEndsWithTheLoopbackAddress)
{
    InetAddr v4[16];
    uint32_t n = inet::GetLocalAddresses(v4, 16, false);
    ASSERT_GE(n, 1u);
    EXPECT_EQ(IpText(v4[n - 1]), "127.0.0.1");
    // With the last argument true, only the loopback entry disappears, so the count falls by
    // exactly one.
    EXPECT_EQ(inet::GetLocalAddresses(v4, 16, true), n - 1);

    InetAddrT<sockaddr_in6> v6[16];
    n = inet::GetLocalAddresses(v6, 16, false);
    ASSERT_GE(n, 1u);
    EXPECT_EQ(IpText(v6[n - 1]), "::1");
    for(uint32_t i = 0; i + 1 < n; i++)
        EXPECT_NE(IpText(v6[i]), "::1");
}

TEST(LocalAddresses, HostNameStopsAtTheFirstDot)
{
    char full[1024] = {};
    // Passing one byte less than the zeroed buffer keeps a terminator at its end even if the name
    // is cut.
    ASSERT_EQ(gethostname(full, sizeof(full) - 1), 0);
    rt::String name;
    inet::GetHostName(name);
    std::string expected(full);
    // Without a dot, find returns npos and substr then yields the whole name.
    EXPECT_EQ(std::string(name.Begin(), name.GetLength()), expected.substr(0, expected.find('.')));
}
