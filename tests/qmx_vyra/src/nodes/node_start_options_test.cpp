// What osn_init reads from the command line: the port with its random digits, the node's name
// and the core's start flags.
#include "qmx_vyra/src/nodes/node_start_options.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
jxq::_details::MwcGenerator Seeded(uint32_t seed)
{
    jxq::_details::MwcGenerator random;
    random.Seed(seed);
    return random;
}

TEST(StartOptions, ThePortKeepsItsDigitsAndDrawsTheOthers)
{
    struct Case
    {
        const char* line;
        uint32_t port; // 0 with a drawn digit: checked by its other digits
    } cases[] = {
        {"", 0}, {"-port", 0}, {"-port:", 0}, {"-port:5000", 5000}, {"-port=8050", 8050},
    };
    for(const Case& c : cases)
    {
        os::CommandLine options{rt::String_Ref(c.line)};
        jxq::_details::MwcGenerator random = Seeded(1);
        EXPECT_EQ(osn::StartPort(options, random), c.port) << c.line;
    }
    // A non-digit third character becomes one random digit; the others stay.
    std::set<uint32_t> thirds;
    for(uint64_t ms = 1'765'000'000'000; ms < 1'765'000'000'000 + 50 * 37; ms += 37) // wall-clock seeds
    {
        const uint32_t seed = uint32_t(ms);
        os::CommandLine options{rt::String_Ref("-port:50x7")};
        jxq::_details::MwcGenerator random = Seeded(seed);
        uint32_t port = osn::StartPort(options, random);
        ASSERT_GE(port, 5000u);
        ASSERT_LE(port, 5097u);
        ASSERT_EQ(port % 10, 7u);
        thirds.insert(port / 10 % 10);
    }
    EXPECT_GE(thirds.size(), 3u);
}

TEST(StartOptions, ANameIsGivenOrDrawnFromDigitsAndLettersAToY)
{
    os::CommandLine named{rt::String_Ref("-node:alpha")};
    jxq::_details::MwcGenerator random = Seeded(1);
    EXPECT_EQ(osn::StartNodeName(named, random), "alpha");
    std::set<char> seen;
    for(const char* line : {"", "-node", "-node:"})
        for(uint32_t seed = 1; seed <= 200; seed++)
        {
            os::CommandLine options{rt::String_Ref(line)};
            jxq::_details::MwcGenerator a = Seeded(seed), b = Seeded(seed);
            std::string name = osn::StartNodeName(options, a);
            ASSERT_EQ(name.size(), 6u);
            ASSERT_EQ(name, osn::StartNodeName(options, b)); // one seed, one name
            for(char ch : name)
            {
                ASSERT_TRUE(std::isdigit(ch) || (std::tolower(ch) >= 'a' && std::tolower(ch) <= 'y')) << name;
                seen.insert(ch);
            }
        }
    // Both cases of letters appear.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](char c) { return std::isupper(c); }));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](char c) { return std::islower(c); }));
}

TEST(StartOptions, TheFlagsFollowTheOptionsPresence)
{
    struct Case
    {
        const char* line;
        bool service;
        uint32_t flags;
    } cases[] = {
        {"", false, 0x10FF},
        {"-node", false, 0xFB},
        {"-node:", false, 0xFB}, // an empty name still drops LAN discovery and NAT detection
        {"-node:n -genesis", false, 0x100FB},
        {"-genesis", true, 0x310FF},
        {"-node -con", false, 0x60FB},
        {"-bridgemode -swarm_size:3", false, 0x10FF},
    };
    for(const Case& c : cases)
    {
        os::CommandLine options{rt::String_Ref(c.line)};
        EXPECT_EQ(osn::StartFlags(options, c.service), c.flags) << c.line;
    }
}
} // namespace
