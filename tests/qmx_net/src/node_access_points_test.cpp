// The access-point record: its size and text, hostile records, and how the writer chooses
// entries within a budget.
#include "qmx_net/src/access_points_writer.h"
#include "qmx_net/src/node_access_points.h"
#include "tests/qmx_net/fabric/recorders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{
using fabric::Endpoint;
using jxq::NodeAccessPoints;
using jxq::_details::AccessPointSources;
using jxq::_details::WriteNodeAccessPoints;

NodeAccessPoints Counts(uint8_t publics, uint8_t locals, uint8_t bouncers)
{
    NodeAccessPoints r = {};
    r.Bytes[0] = publics, r.Bytes[1] = locals, r.Bytes[2] = bouncers;
    return r;
}

std::string Text(const NodeAccessPoints& r)
{
    rt::String text;
    r.ToString(text);
    return std::string(text.Begin(), text.GetLength());
}

// The public endpoints A (IPv4) and B (IPv6) voted by the DHT; bouncer X reached over IPv4 (with
// an IPv6 address too) reported A, bouncer Y reached over IPv6 (with an IPv4 address) reported B;
// one local address of each family.
struct Fixture
{
    jxq::NetworkAddress a = Endpoint("203.0.113.1", 4000), b = Endpoint("2001:db8::1", 4001);
    jxq::NetworkAddress x = Endpoint("198.51.100.7", 6000), x6 = Endpoint("2001:db8::7", 6001);
    jxq::NetworkAddress y = Endpoint("2001:db8::9", 6002), y4 = Endpoint("198.51.100.9", 6003);
    AccessPointSources s;

    Fixture()
    {
        s.voted_v4 = &a.v4;
        s.voted_v6 = &b.v6;
        s.bouncers = {x, y};
        s.bouncers_other_family = {x6, y4};
        s.reported = {a, b};
        s.local_v4 = {Endpoint("10.0.0.5", 0).v4.IP};
        s.local_v6 = {Endpoint("fd00::5", 0).v6};
        s.port_v4 = 5000;
        s.port_v6 = 5001;
    }
};

TEST(NodeAccessPoints, SizeFromTheCounts)
{
    struct Case
    {
        uint8_t publics, locals, bouncers;
        uint32_t size;
    } cases[] = {
        {0x00, 0x00, 0x00, 3},  {0x21, 0x11, 0x12, 3 + 12 + 54 + 14 + 19},
        {0x01, 0x00, 0x00, 9},  {0x00, 0x10, 0x00, 21},
        {0x00, 0x00, 0x10, 22}, {0xFF, 0xFF, 0xFF, 1113}, // what a peer's nibbles can claim
    };
    for(const Case& c : cases)
        EXPECT_EQ(Counts(c.publics, c.locals, c.bouncers).GetSize(), c.size);
}

TEST(NodeAccessPoints, TheTextOfAnEmptyRecord)
{
    EXPECT_EQ(Text(Counts(0, 0, 0)), "Public IPs:\nLocal IPs:\n");
}

TEST(NodeAccessPoints, WriterTakesEveryCandidateInKeyOrder)
{
    Fixture f;
    NodeAccessPoints r;
    ASSERT_TRUE(WriteNodeAccessPoints(r, 1000, f.s));
    EXPECT_EQ(r.Bytes[0], 0x11);
    EXPECT_EQ(r.Bytes[1], 0x11);
    EXPECT_EQ(r.Bytes[2], 0x22);
    EXPECT_EQ(r.GetSize(), 3u + 6 + 18 + 6 + 18 + 2 * 7 + 2 * 19);
    EXPECT_EQ(Text(r), "Public IPs:\n"
                       "    203.0.113.1:4000\n"
                       "    [2001:db8::1]:4001\n"
                       "Local IPs:\n"
                       "    10.0.0.5:5000\n"
                       "    [fd00::5]:5001\n"
                       "Bouncers:\n"
                       "    198.51.100.7:6000 => 203.0.113.1:4000\n"
                       "    198.51.100.9:6003 => [2001:db8::1]:4001\n"
                       "    [2001:db8::9]:6002 => [2001:db8::1]:4001\n"
                       "    [2001:db8::7]:6001 => 203.0.113.1:4000\n");
}

// Keys: A 0, X 1, local v4 10, B 3100, Y 3101, local v6 3110, X's IPv6 10001, Y's IPv4 13101.
TEST(NodeAccessPoints, TheBudgetKeepsTheLowestKeys)
{
    struct Case
    {
        uint32_t budget;
        uint8_t publics, locals, bouncers;
    } cases[] = {
        {3, 0, 0, 0},           {8, 0, 0, 0},           {9, 0x01, 0, 0},         {15, 0x01, 0, 0},
        {16, 0x01, 0, 0x01},    {22, 0x01, 0x01, 0x01}, {40, 0x11, 0x01, 0x01},  {59, 0x11, 0x01, 0x11},
        {77, 0x11, 0x11, 0x11}, {96, 0x11, 0x11, 0x21}, {103, 0x11, 0x11, 0x22},
    };
    for(const Case& c : cases)
    {
        Fixture f;
        NodeAccessPoints r;
        r.Bytes[0] = 0xEE;
        EXPECT_EQ(WriteNodeAccessPoints(r, c.budget, f.s), c.budget >= 4) << c.budget;
        EXPECT_EQ(r.Bytes[0], c.publics) << c.budget;
        EXPECT_EQ(r.Bytes[1], c.locals) << c.budget;
        EXPECT_EQ(r.Bytes[2], c.bouncers) << c.budget;
        EXPECT_LE(r.GetSize(), std::max(c.budget, 3u));
    }
}

// Whatever the budget, a bouncer's via byte names a public endpoint the record holds.
TEST(NodeAccessPoints, NoBouncerWithoutItsPublicEndpoint)
{
    Fixture f;
    // A second bouncer tied to A and a third public endpoint C reported by a bouncer of its own.
    jxq::NetworkAddress c = Endpoint("203.0.113.3", 4003);
    f.s.bouncers.insert(f.s.bouncers.end(),
                        {Endpoint("198.51.100.8", 6008), Endpoint("198.51.100.10", 6010)});
    f.s.bouncers_other_family.insert(f.s.bouncers_other_family.end(), {{}, {}});
    f.s.reported.insert(f.s.reported.end(), {f.a, c});
    for(uint32_t budget = 4; budget <= 200; budget++)
    {
        NodeAccessPoints r;
        ASSERT_TRUE(WriteNodeAccessPoints(r, budget, f.s));
        uint32_t at =
            3 + 6 * r.PublicCountV4() + 18 * r.PublicCountV6() + 6 * r.LocalCountV4() + 18 * r.LocalCountV6();
        for(uint32_t i = 0; i < r.BouncerCountV4() + r.BouncerCountV6(); i++)
        {
            bool v6 = i >= r.BouncerCountV4();
            uint32_t size = v6 ? 19 : 7;
            uint8_t via = r.Bytes[at + size - 1];
            uint32_t publics = via & 0x80 ? r.PublicCountV6() : r.PublicCountV4();
            EXPECT_LT(via & 0x7F, publics) << budget;
            at += size;
        }
    }
}

// Bouncer candidates, one per reported endpoint: bouncer 198.51.100.<10 i + k> reported
// 203.0.113.<i>.
AccessPointSources Reports(int publics, int reports_each)
{
    AccessPointSources s;
    for(int i = 1; i <= publics; i++)
        for(int k = 0; k < reports_each; k++)
        {
            s.bouncers.push_back(Endpoint("198.51.100." + std::to_string(10 * i + k), 7000));
            s.bouncers_other_family.push_back({});
            s.reported.push_back(Endpoint("203.0.113." + std::to_string(i), 4000));
        }
    s.local_v4 = {Endpoint("10.0.0.5", 0).v4.IP};
    s.port_v4 = 5000;
    return s;
}

TEST(NodeAccessPoints, ABouncerWhoseReportIsNotAmongTheTopIsLeftOut)
{
    // Eight endpoints reported twice fill the top list; the ninth, reported once, stays out.
    AccessPointSources s = Reports(8, 2);
    s.bouncers.push_back(Endpoint("198.51.100.200", 7000));
    s.bouncers_other_family.push_back({});
    s.reported.push_back(Endpoint("203.0.113.99", 4000));
    NodeAccessPoints r;
    ASSERT_TRUE(WriteNodeAccessPoints(r, 2000, s));
    EXPECT_EQ(Text(r).find("198.51.100.200"), std::string::npos);
    EXPECT_EQ(Text(r).find("203.0.113.99"), std::string::npos);
    // Keys 0, 1000, ... are the publics, each followed by its first bouncer (+1) and the previous
    // public's second (+101): the bouncer list fills at key 4001, P4's first bouncer, and nothing
    // after it is written.
    EXPECT_EQ(r.PublicCountV4(), 5u);
    EXPECT_EQ(r.BouncerCountV4(), 8u);
    EXPECT_EQ(r.LocalCountV4(), 1u); // key 10
}

TEST(NodeAccessPoints, AFullPublicListStopsEveryList)
{
    // Eight public endpoints, one bouncer each: the public list fills at key 7000, so P7's
    // bouncer (7001) is not written.
    NodeAccessPoints r;
    ASSERT_TRUE(WriteNodeAccessPoints(r, 2000, Reports(8, 1)));
    EXPECT_EQ(r.PublicCountV4(), 8u);
    EXPECT_EQ(r.BouncerCountV4(), 7u);
    EXPECT_EQ(r.LocalCountV4(), 1u);
    EXPECT_EQ(Text(r).find("198.51.100.80"), std::string::npos);
}

TEST(NodeAccessPoints, ClosedSocketsGiveNoLocalEntries)
{
    for(bool v4_open : {false, true})
        for(bool v6_open : {false, true})
        {
            Fixture f;
            f.s.port_v4 = v4_open ? 5000 : 0;
            f.s.port_v6 = v6_open ? 5001 : 0;
            NodeAccessPoints r;
            ASSERT_TRUE(WriteNodeAccessPoints(r, 1000, f.s));
            EXPECT_EQ(r.LocalCountV4(), v4_open ? 1u : 0u);
            EXPECT_EQ(r.LocalCountV6(), v6_open ? 1u : 0u);
        }
}

TEST(NodeAccessPoints, SeveralIPv6AddressesAreSeveralEntries)
{
    AccessPointSources s;
    s.local_v6 = {Endpoint("2001:db8:1::1", 0).v6, Endpoint("2001:db8:1::2", 0).v6,
                  Endpoint("fd00::3", 0).v6};
    s.port_v6 = 5001;
    NodeAccessPoints r;
    ASSERT_TRUE(WriteNodeAccessPoints(r, 1000, s));
    EXPECT_EQ(Text(r), "Public IPs:\nLocal IPs:\n    [2001:db8:1::1]:5001\n    [2001:db8:1::2]:5001\n"
                       "    [fd00::3]:5001\n");
}

// A peer's record is read within its 595 bytes, whatever its counts claim, and a bouncer names
// its public endpoint only when the via index lies in that list.
TEST(NodeAccessPoints, HostileRecords)
{
    auto heap = std::make_unique<NodeAccessPoints>(); // exactly 595 bytes: reading past shows
    std::memset(heap->Bytes, 0x01, sizeof(heap->Bytes));
    heap->Bytes[0] = heap->Bytes[1] = heap->Bytes[2] = 0xFF;
    std::string all = Text(*heap);
    EXPECT_EQ(all.find("Bouncers:\n"), all.rfind("Bouncers:\n"));
    // The publics end at 3 + 15 x 6 + 15 x 18 = 363 and the local IPv4 entries at 453; of the
    // local IPv6 ones 7 fit (579), and no bouncer does.
    auto local_lines = std::count(all.begin() + long(all.find("Local IPs:")), all.end(), '\n') - 2;
    EXPECT_EQ(local_lines, 15 + 7);

    NodeAccessPoints r = Counts(0x01, 0x00, 0x01);
    r.Bytes[3] = 203, r.Bytes[4] = 0, r.Bytes[5] = 113, r.Bytes[6] = 1, r.Bytes[7] = 0x0F, r.Bytes[8] = 0xA0;
    std::memcpy(r.Bytes + 9, "\xC6\x33\x64\x07\x17\x70", 6);
    for(uint8_t via : {0x00, 0x01, 0x0F, 0x80, 0x81})
    {
        r.Bytes[15] = via;
        std::string text = Text(r);
        bool named = via == 0x00;
        EXPECT_EQ(text.find(" => 203.0.113.1:4000\n") != std::string::npos, named) << int(via);
        EXPECT_NE(text.find("    198.51.100.7:6000"), std::string::npos);
    }
}
} // namespace
