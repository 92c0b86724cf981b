/*
 * Checks the text forms of addresses and the rules by which they compare and hash. Two helpers
 * build addresses from literals, with IP and port in network byte order, and the tests format or
 * compare the results.
 */
#include "qmx_net/src/address_text.h"
#include "tests/support/string_helpers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>

namespace
{
using testing_support::Text;

jxq::IPv4 V4(const char* ip, uint16_t port)
{
    jxq::IPv4 a;
    inet_pton(AF_INET, ip, &a.IP);
    a.Port = htons(port);
    return a;
}

jxq::IPv6 V6(const char* ip, uint16_t port)
{
    jxq::IPv6 a;
    inet_pton(AF_INET6, ip, a.IP);
    a.Port = htons(port);
    return a;
}

TEST(AddressText, Forms)
{
    EXPECT_EQ(Text(jxq::tos(V4("1.2.3.4", 80))), "1.2.3.4:80");
    EXPECT_EQ(Text(jxq::tos(jxq::IPv4{})), "0.0.0.0:0");
    EXPECT_EQ(Text(jxq::tos(V4("10.0.0.255", 65535).IP)), "10.0.0.255");
    EXPECT_EQ(Text(jxq::tos(V6("::1", 8080))), "[::1]:8080");
    // Of two zero runs of equal length the first is shortened.
    EXPECT_EQ(Text(jxq::tos(V6("2001:db8:0:0:1:0:0:1", 1).IP)), "[2001:db8::1:0:0:1]");
    EXPECT_EQ(Text(jxq::tos(V6("::ffff:1.2.3.4", 9))), "[::ffff:1.2.3.4]:9");
    EXPECT_EQ(Text(jxq::tos(jxq::NetworkAddress(V4("1.2.3.4", 80)))), "1.2.3.4:80");
    EXPECT_EQ(Text(jxq::tos(jxq::NetworkAddress(V6("fd00::2", 443)))), "[fd00::2]:443");
    EXPECT_EQ(Text(jxq::tos(jxq::NetworkAddress())), "[nullptr]");
    jxq::NetworkAddress odd;
    // A type of 5 gives empty text, while the empty address gives a visible placeholder.
    odd.Type = 5;
    EXPECT_EQ(Text(jxq::tos(odd)), "");
    jxq::DhtAddress id;
    std::memset(id.Bytes, 0xAB, sizeof(id.Bytes));
    std::string digits;
    for(int i = 0; i < 20; i++)
        digits += "ab";
    EXPECT_EQ(Text(jxq::tos(id)), digits);
}

TEST(NetworkAddress, EqualityComparesWhatTheTypeNames)
{
    jxq::NetworkAddress a(V4("1.2.3.4", 80)), b(V4("1.2.3.4", 80)), other_port(V4("1.2.3.4", 81));
    b.Bytes[10] = 0x55; // past the IPv4 part: not significant
    EXPECT_EQ(a, b);
    EXPECT_NE(a, other_port);

    jxq::NetworkAddress empty1, empty2;
    // The bytes of an empty address do not count either.
    empty2.Bytes[0] = 9;
    EXPECT_EQ(empty1, empty2);
    jxq::NetworkAddress deleted;
    deleted.Type = jxq::NADDRT_DELETED;
    // A deleted address answers IsEmpty but differs from an empty one, so the two tests are not
    // interchangeable.
    EXPECT_NE(empty1, deleted);
    EXPECT_TRUE(deleted.IsEmpty());

    jxq::NetworkAddress v6(V6("fd00::1", 80)), v6_other(V6("fd00::2", 80));
    EXPECT_NE(v6, v6_other);
    // The two differ in byte 10 yet are equal, so they must hash alike.
    EXPECT_EQ(std::hash<jxq::NetworkAddress>()(a), std::hash<jxq::NetworkAddress>()(b));
}
} // namespace
