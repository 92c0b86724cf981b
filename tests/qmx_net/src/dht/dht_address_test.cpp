#include "qmx_net/src/dht/dht_address.h"

#include <gtest/gtest.h>

namespace
{
TEST(DhtAddress, TextFormsByLength)
{
    struct Case
    {
        const char* text;
        bool parses;
    } cases[] = {
        {"0123456789ABCDEF0123456789abcdef01234567", true},
        {"0123456789abcdef0123456789abcdef0123456", false},   // 39 digits
        {"0123456789abcdef0123456789abcdef012345678", false}, // 41 digits
        {"0123456789abcdef0123456789abcdef0123456g", false},
        {"0123456789ABCDEFGHIJKLMNOPQRSTUV", true}, // base32hex
        {"0123456789abcdefghijklmnopqrstuv", true},
        {"0123456789ABCDEFGHIJKLMNOPQRSTUW", false},
        {"AAECAwQFBgcICQoLDA0ODxAREhM=", true}, // Base64 of 0..19
        {"AAECAwQFBgcICQoLDA0ODxAREhMU", false},
        {"", false},
    };
    for(const Case& c : cases)
    {
        jxq::DhtAddress a;
        EXPECT_EQ(a.FromString(rt::String_Ref(c.text)), c.parses) << c.text;
    }
}

TEST(DhtAddress, HexRoundTripIsLowerCase)
{
    jxq::DhtAddress a;
    ASSERT_TRUE(a.FromString(rt::String_Ref("0123456789ABCDEF0123456789abcdef01234567")));
    EXPECT_EQ(rt::String_Ref(jxq::tos::DhtAddress(a)),
              rt::String_Ref("0123456789abcdef0123456789abcdef01234567"));

    jxq::DhtAddress b;
    ASSERT_TRUE(b.FromString(rt::String_Ref("AAECAwQFBgcICQoLDA0ODxAREhM=")));
    for(uint8_t i = 0; i < 20; i++)
        EXPECT_EQ(b.Bytes[i], i);
}

TEST(DhtAddress, RandomIdentifiersDiffer)
{
    jxq::DhtAddress a, b;
    a.Random();
    b.Random();
    EXPECT_NE(a, b);
    EXPECT_FALSE(a.IsZero());
}
} // namespace
