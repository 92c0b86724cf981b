// The cloud service's configuration: what a configuration text sets and refuses, the choice of
// host, and every address the client sends requests to.
#include "qmx_net/src/gdp/gdp_cloud_svc_cfg.h"

#include "tests/qmx_net/fabric/manual_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using jxq::CloudSvcCfg;
using jxq::GdpHint;
using jxq::HashValue;

// Leaves out protocol and port, so they come out as https and 443.
constexpr const char* TWO_HOSTS = R"({"SvcHost":["a.test","b.test"],"HvPath":"/hv","KvPath":"/kv"})";

// Steps by 7, which is odd, so the 32 bytes all differ even after they wrap past ff, and both
// digits of a byte vary.
HashValue Filled(uint8_t first)
{
    HashValue h{};
    for(uint32_t i = 0; i < HashValue::LEN; ++i)
        h.Bytes[i] = uint8_t(first + i * 7);
    return h;
}

// Gives the lower-case digits that the addresses must contain, without using the code under test.
std::string HexOf(const HashValue& h)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for(uint8_t b : h.Bytes)
        out += {digits[b >> 4], digits[b & 15]};
    return out;
}

// The clock is declared first because cfg is built with it, and it is then destroyed after cfg.
class CloudSvcCfgTest : public ::testing::Test
{
protected:
    fabric::ManualClock clock;
    CloudSvcCfg cfg{clock};
};

TEST(CloudSvcCfgFresh, StartsEmptyAndClearReturnsThere)
{
    fabric::ManualClock clock;
    CloudSvcCfg cfg(clock);
    EXPECT_TRUE(cfg.Hosts.empty());
    EXPECT_EQ(cfg.SvcPort, -1);
    EXPECT_EQ(cfg.CurrentIndex, -1);
    // With no hosts even step 0 fails, and the index stays at -1 instead of pointing into an empty
    // list.
    EXPECT_FALSE(cfg.LoopHost(0));
    EXPECT_FALSE(cfg.LoopHost(1));
    EXPECT_EQ(cfg.CurrentIndex, -1);

    ASSERT_TRUE(cfg.SetConfig(TWO_HOSTS, true));
    // The second argument of SetConfig keeps known hosts; Clear drops them with all the rest.
    cfg.Clear();
    EXPECT_TRUE(cfg.Hosts.empty());
    EXPECT_TRUE(cfg.CurrentHost.empty() && cfg.HvPath.empty() && cfg.KvPath.empty() && cfg.Protocol.empty());
    EXPECT_EQ(cfg.SvcPort, -1);
    EXPECT_EQ(cfg.CurrentIndex, -1);
}

// Only the exact lower-case "https" or no protocol at all gives https; other texts, "HTTPS" among
// them, give http. The port follows from the protocol unless an integer is given, so "https" with
// "9000" as a string still has 443.
TEST_F(CloudSvcCfgTest, ProtocolAndPortRules)
{
    struct Case
    {
        const char* extra;
        const char* protocol;
        int32_t port;
    } cases[] = {
        {"", "https", 443},
        {R"("Protocol":"https",)", "https", 443},
        {R"("Protocol":"HTTPS",)", "http", 80},
        {R"("Protocol":"ftp",)", "http", 80},
        {R"("Protocol":"http",)", "http", 80},
        {R"("Protocol":"http","SvcPort":8443,)", "http", 8443},
        {R"("SvcPort":9000,)", "https", 9000},
        {R"("SvcPort":"9000",)", "https", 443}, // not an integer: as if absent
        {R"("SvcPort":90.5,)", "https", 443},
        {R"("HttpVersion":11,)", "https", 443},
    };
    for(const Case& c : cases)
    {
        CloudSvcCfg fresh(clock);
        // Each extra ends in its own comma, so it can be put in front of the members that are
        // required, and the empty one leaves valid JSON too.
        std::string text =
            std::string("{") + c.extra + R"("SvcHost":["h.test"],"HvPath":"/hv","KvPath":"/kv"})";
        ASSERT_TRUE(fresh.SetConfig(text, true)) << text;
        EXPECT_EQ(fresh.Protocol, c.protocol) << text;
        EXPECT_EQ(fresh.SvcPort, c.port) << text;
        // The port is always written into the address, even 443 for https.
        EXPECT_EQ(fresh.GenRootUrl(), std::string(c.protocol) + "://h.test:" + std::to_string(c.port) + "/");
    }
}

TEST_F(CloudSvcCfgTest, RejectedTextChangesNothing)
{
    // None of these values is a default, so a refused text that cleared or reset a member would be
    // noticed.
    ASSERT_TRUE(cfg.SetConfig(
        R"({"Protocol":"http","SvcPort":81,"SvcHost":["a.test"],"HvPath":"/h","KvPath":"/k"})", true));
    // The refused texts name another host and other paths than the ones in use. One that was
    // applied in part before it failed would leave b.test, /x or /y behind.
    const char* rejected[] = {
        "",
        "not json",
        "[1,2]",
        R"({"SvcHost":"b.test","HvPath":"/x","KvPath":"/y"})",
        R"({"SvcHost":[],"HvPath":"/x","KvPath":"/y"})",
        R"({"HvPath":"/x","KvPath":"/y"})",
        R"({"SvcHost":["b.test"],"KvPath":"/y"})",
        R"({"SvcHost":["b.test"],"HvPath":"/x"})",
        R"({"SvcHost":["b.test"],"HvPath":7,"KvPath":"/y"})",
    };
    for(const char* text : rejected)
    {
        // keep_hosts is false here, the harder case: the old list may be dropped only once the new
        // text has passed every check.
        EXPECT_FALSE(cfg.SetConfig(text, false)) << text;
        EXPECT_EQ(cfg.Hosts, std::vector<std::string>{"a.test"}) << text;
        EXPECT_EQ(cfg.CurrentHost, "a.test");
        EXPECT_EQ(cfg.CurrentIndex, 0);
        EXPECT_EQ(cfg.Protocol, "http");
        EXPECT_EQ(cfg.SvcPort, 81);
        EXPECT_EQ(cfg.HvPath, "/h");
        EXPECT_EQ(cfg.KvPath, "/k");
    }
}

// A profile whose host names are left empty names no service: it chooses no host.
TEST_F(CloudSvcCfgTest, EmptyHostNamesAreNoHosts)
{
    // The array is not empty, but nothing is left once the empty names are dropped, so it is
    // refused like an empty one.
    EXPECT_FALSE(cfg.SetConfig(R"({"SvcHost":["",""],"HvPath":"/hv","KvPath":"/kv"})", true));
    EXPECT_TRUE(cfg.Hosts.empty());
    EXPECT_TRUE(cfg.CurrentHost.empty());
    ASSERT_TRUE(cfg.SetConfig(R"({"SvcHost":["","a.test"],"HvPath":"/hv","KvPath":"/kv"})", true));
    EXPECT_EQ(cfg.Hosts, std::vector<std::string>{"a.test"});
}

TEST_F(CloudSvcCfgTest, HostsAreKeptOnceInOrderAndTheCurrentOneStays)
{
    // The second "a", the number and the null are skipped without refusing the text.
    ASSERT_TRUE(cfg.SetConfig(R"({"SvcHost":["a","b","a",5,null],"HvPath":"/hv","KvPath":"/kv"})", true));
    EXPECT_EQ(cfg.Hosts, (std::vector<std::string>{"a", "b"}));
    // Which of the two is chosen depends on the clock, so the test remembers it instead of naming
    // it.
    const std::string chosen = cfg.CurrentHost;

    // Known hosts stay in front and new ones are added behind them: a, b and then c, with b not
    // repeated. The host in use keeps its place, so requests do not move to another one when a
    // configuration arrives.
    ASSERT_TRUE(cfg.SetConfig(R"({"SvcHost":["b","c"],"HvPath":"/hv","KvPath":"/kv"})", true));
    EXPECT_EQ(cfg.Hosts, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(cfg.CurrentHost, chosen);
    EXPECT_EQ(cfg.Hosts[size_t(cfg.CurrentIndex)], chosen);

    // Without keep_hosts the list starts again; the host in use is gone, so one is chosen anew.
    ASSERT_TRUE(cfg.SetConfig(R"({"SvcHost":["d"],"HvPath":"/hv","KvPath":"/kv"})", false));
    EXPECT_EQ(cfg.Hosts, std::vector<std::string>{"d"});
    EXPECT_EQ(cfg.CurrentHost, "d");
    EXPECT_EQ(cfg.CurrentIndex, 0);
}

TEST_F(CloudSvcCfgTest, FirstHostFollowsTheWallClockAndStepsWrap)
{
    for(int64_t parity : {0, 1})
    {
        fabric::ManualClock c;
        // Moves the clock by 0 or 1 ms to reach the wanted parity. At an odd time with parity 0
        // this is (2 + 0 - 1) % 2 = 1; the added 2 keeps the difference from going below zero.
        c.Advance((2 + parity - c.WallMs() % 2) % 2);
        ASSERT_EQ(c.WallMs() % 2, parity);
        CloudSvcCfg two(c);
        ASSERT_TRUE(two.SetConfig(TWO_HOSTS, true));
        // The first index is the wall time in milliseconds modulo the number of hosts, so clients
        // that start at different moments spread over the list.
        EXPECT_EQ(two.CurrentIndex, parity);
        EXPECT_EQ(two.CurrentHost, two.Hosts[size_t(parity)]);
        ASSERT_TRUE(two.LoopHost(1));
        EXPECT_EQ(two.CurrentIndex, 1 - parity);
        EXPECT_EQ(two.CurrentHost, two.Hosts[size_t(1 - parity)]);
        ASSERT_TRUE(two.LoopHost(1));
        EXPECT_EQ(two.CurrentIndex, parity);
        // A step may be longer than the list: with two hosts, 3 moves as far as 1.
        ASSERT_TRUE(two.LoopHost(3));
        EXPECT_EQ(two.CurrentIndex, 1 - parity);
        // Step 0 keeps a listed host whatever the clock says.
        c.Advance(1);
        // The clock has just moved to the other parity, so a host chosen anew from it would be the
        // other one.
        ASSERT_TRUE(two.LoopHost(0));
        EXPECT_EQ(two.CurrentIndex, 1 - parity);
    }
}

TEST_F(CloudSvcCfgTest, EveryAddress)
{
    ASSERT_TRUE(
        cfg.SetConfig(R"({"SvcHost":["svc.test"],"HvPath":"/hv","KvPath":"/kv","SvcPort":8443})", true));
    const HashValue hash = Filled(0xA0), key = Filled(0x0B), zero{};
    const std::string origin = "https://svc.test:8443";
    const std::string sender = "7C3A19E0B5D2F846";
    const std::string specified = "https://elsewhere.test/x?y=1";

    EXPECT_EQ(cfg.GenRootUrl(), origin + "/");
    EXPECT_EQ(cfg.GenStatUrl(), origin + "/stat/v1");
    EXPECT_EQ(cfg.GenBaseUrl(GdpHint{0}), origin + "/hv");
    EXPECT_EQ(cfg.GenBaseUrl(GdpHint{0xF8}), origin + "/hv"); // only the low three bits pick the slot
    EXPECT_EQ(cfg.GenBaseUrl(GdpHint{1}), origin + "/kv");
    // Slots 2 to 7 have no path in the configuration, so they have no base address.
    for(uint32_t slot = 2; slot < 8; ++slot)
        EXPECT_EQ(cfg.GenBaseUrl(GdpHint{slot}), "") << slot;
    // These functions are found without jxq:: because their argument cfg is of a type from that
    // namespace.
    EXPECT_EQ(GenUnconfirmedUrl(cfg), origin + "/kv/unconfirmed");

    // A key that is not zero selects /key/ over /hash/, and a sender is added as a query. A
    // specified address is taken as it is and wins over both: the last row has a key and a sender,
    // and neither appears. Slot 2 has an empty base, so without a specified address only the path
    // is left.
    struct Case
    {
        uint32_t slot;
        const HashValue* key;
        const std::string* specified;
        bool bridge;
        std::string want;
    } cases[] = {
        {0, &zero, nullptr, false, origin + "/hv/hash/" + HexOf(hash) + "/blob"},
        {1, &zero, nullptr, false, origin + "/kv/hash/" + HexOf(hash) + "/blob"},
        {1, &key, nullptr, false, origin + "/kv/key/" + HexOf(key) + "/blob"},
        {0, &zero, nullptr, true, origin + "/hv/hash/" + HexOf(hash) + "/blob?sender=SN." + sender},
        {1, &key, nullptr, true, origin + "/kv/key/" + HexOf(key) + "/blob?sender=SN." + sender},
        {2, &zero, nullptr, false, "/hash/" + HexOf(hash) + "/blob"},
        {2, &zero, &specified, false, specified},
        {1, &key, &specified, true, specified},
    };
    for(const Case& c : cases)
        EXPECT_EQ(
            GenDownloadUrl(cfg, hash, GdpHint{c.slot}, *c.key, c.specified, c.bridge ? &sender : nullptr),
            c.want)
            << c.want;

    EXPECT_EQ(GenUploadUrl(cfg, GdpHint{0}, nullptr), origin + "/hv");
    EXPECT_EQ(GenUploadUrl(cfg, GdpHint{1}, nullptr), origin + "/kv");
    // A specified address replaces the whole upload address here too, whatever the slot.
    EXPECT_EQ(GenUploadUrl(cfg, GdpHint{1}, &specified), specified);
}

TEST_F(CloudSvcCfgTest, AddressesFollowTheHostInUse)
{
    ASSERT_TRUE(cfg.SetConfig(TWO_HOSTS, true));
    const std::string first = cfg.CurrentHost;
    ASSERT_TRUE(cfg.LoopHost(1));
    // With two hosts a step of 1 always lands on the other one.
    EXPECT_NE(cfg.CurrentHost, first);
    // The address is made from the host in use at the time of the call. A caller that keeps one
    // across LoopHost still holds the former host.
    EXPECT_EQ(cfg.GenStatUrl(), "https://" + cfg.CurrentHost + ":443/stat/v1");
}
} // namespace
