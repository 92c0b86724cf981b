#include "qmx_net/src/address_parse.h"

#include "qmx_net/src/address_text.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using jxq::NADDRT_IPV4;
using jxq::NADDRT_IPV6;
using jxq::NADDRT_NULL;

std::string Text(const jxq::NetworkAddress& a)
{
    jxq::tos t(a);
    return std::string(t.Begin(), t.GetLength());
}

TEST(ParseIpString, AcceptsAndRefusesByFamily)
{
    struct Case
    {
        const char* text;
        jxq::NETADDR_TYPE family;
        const char* parsed; // null: refused
    } cases[] = {
        {"1.2.3.4:80", NADDRT_NULL, "1.2.3.4:80"},
        {"1.2.3.4:80", NADDRT_IPV4, "1.2.3.4:80"},
        {"1.2.3.4:80", NADDRT_IPV6, nullptr},
        {"[2001:db8::1]:80", NADDRT_NULL, "[2001:db8::1]:80"},
        {"[2001:db8::1]:80", NADDRT_IPV6, "[2001:db8::1]:80"},
        {"[2001:db8::1]:80", NADDRT_IPV4, nullptr},
        {"127.0.0.1:80", NADDRT_NULL, nullptr},
        {"127.0.0.2:80", NADDRT_NULL, "127.0.0.2:80"},
        {"0.0.0.0:80", NADDRT_NULL, nullptr},
        {"255.255.255.255:80", NADDRT_NULL, nullptr},
        {"1.2.3.4:0", NADDRT_NULL, nullptr},
        {"1.2.3.4:65535", NADDRT_NULL, "1.2.3.4:65535"},
        {"1.2.3.4:65536", NADDRT_NULL, nullptr},
        {"1.2.3.4:4294967377", NADDRT_NULL, nullptr}, // wraps to 81 in 32 bits
        {"[::1]:80", NADDRT_NULL, nullptr},
        {"[::]:80", NADDRT_NULL, nullptr},
        {"[::ffff:1.2.3.4]:80", NADDRT_NULL, nullptr},
        {"[2001:db8::1:80", NADDRT_NULL, nullptr}, // no closing bracket
        {"1.2.3.4", NADDRT_NULL, nullptr},
        {"1.2.3.4:x80", NADDRT_NULL, "1.2.3.4:80"}, // leading non-digits of the port are skipped
        {"1.2.3.4:8,0", NADDRT_NULL, "1.2.3.4:80"},
        {"1.2.3.4:", NADDRT_NULL, nullptr},
        {"1.2:80", NADDRT_NULL, nullptr}, // host under 4 characters
        {"1.2.3:80", NADDRT_NULL, nullptr},
        {" 1.2.3.4:80", NADDRT_NULL, nullptr},
        {"host.example:80", NADDRT_NULL, nullptr},
        {"", NADDRT_NULL, nullptr},
    };
    for(const Case& c : cases)
    {
        jxq::NetworkAddress a;
        bool ok = jxq::_details::ParseIpString(c.text, a, c.family);
        EXPECT_EQ(ok, c.parsed != nullptr) << c.text;
        if(ok)
        {
            EXPECT_EQ(Text(a), c.parsed ? c.parsed : "") << c.text;
        }
        else
        {
            EXPECT_EQ(a.Type, NADDRT_NULL) << c.text;
        }
    }
}

TEST(ParseIpString, KeepsATypeAlreadySet)
{
    jxq::NetworkAddress a;
    a.Type = jxq::NADDRT_DELETED; // counts as empty: takes the parsed type
    ASSERT_TRUE(jxq::_details::ParseIpString("1.2.3.4:80", a, NADDRT_NULL));
    EXPECT_EQ(a.Type, NADDRT_IPV4);
    jxq::NetworkAddress typed;
    typed.Type = NADDRT_IPV6;
    ASSERT_TRUE(jxq::_details::ParseIpString("1.2.3.4:80", typed, NADDRT_NULL));
    EXPECT_EQ(typed.Type, NADDRT_IPV6);
}

TEST(TextToNetworkAddress, IsLenient)
{
    struct Case
    {
        const char* text;
        const char* parsed;
    } cases[] = {
        {"127.0.0.1:80", "127.0.0.1:80"},
        {"0.0.0.0:80", "0.0.0.0:80"},
        {"255.255.255.255:1", "255.255.255.255:1"},
        {"[::1]:80", "[::1]:80"},
        {"[::ffff:1.2.3.4]:80", "[::ffff:1.2.3.4]:80"},
        {"1.2.3:1", nullptr}, // 7 characters, but no dotted quad
        {"1.2.3.4:0", nullptr},
        {"1.2.3.4:70000", nullptr},
        {"[::1:80", nullptr},
        {"::1:80", nullptr}, // the last colon makes "::1" the host: no dotted quad
        {"1.2:3", nullptr},  // under 7 characters
    };
    for(const Case& c : cases)
    {
        jxq::NetworkAddress a;
        bool ok = jxq::TextToNetworkAddress(a, c.text);
        EXPECT_EQ(ok, c.parsed != nullptr) << c.text;
        if(ok)
        {
            EXPECT_EQ(Text(a), c.parsed ? c.parsed : "") << c.text;
        }
    }
}
} // namespace
