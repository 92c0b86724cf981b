// The JSON of a re-posted feed post: where its chain began and its two most recent hops.
#include "qmx_vyra/src/nodes/repost_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>

namespace
{
osn_media_quote QuoteOf(uint8_t fill)
{
    osn_media_quote quote;
    std::memset(&quote, fill, sizeof(quote));
    return quote;
}

std::string Repost(const std::string& post, const std::string& comment, const std::string& feed,
                   uint8_t quote)
{
    std::string out;
    EXPECT_TRUE(osn::MakeRepostJson(post, comment, feed, QuoteOf(quote), out)) << post;
    return out;
}

TEST(RepostJson, AFirstHandPostBeginsTheChainAndEachRepostAddsAHop)
{
    const std::string first = Repost(R"({"text":"hello","b":1})", "look", "feed-1", 0x01);
    // Compact, keys in order, the quote in Base64.
    const std::string quote1 = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
    EXPECT_EQ(
        first,
        R"({"path":{"items":[],"total":0},"post":"look","source":{"feed":"feed-1","json":{"b":1,"text":"hello"},"quote":")" +
            quote1 + R"("}})");

    std::string chain = first;
    for(int hop = 1; hop <= 4; hop++)
    {
        chain =
            Repost(chain, "hop " + std::to_string(hop), "feed-" + std::to_string(hop + 1), uint8_t(hop + 1));
        const nlohmann::json j = nlohmann::json::parse(chain);
        EXPECT_EQ(j["post"], "hop " + std::to_string(hop));
        EXPECT_EQ(j["source"]["feed"], "feed-1") << "the source stays the first-hand post's";
        EXPECT_EQ(j["path"]["total"], hop);
        const nlohmann::json& items = j["path"]["items"];
        ASSERT_EQ(items.size(), size_t(std::min(hop, 2))) << hop;
        // The newest hop is the re-post just re-posted: its comment and the feed that held it.
        EXPECT_EQ(items.back()["feed"], "feed-" + std::to_string(hop + 1));
        EXPECT_EQ(items.back()["post"], hop == 1 ? "look" : "hop " + std::to_string(hop - 1));
    }
    // The fourth re-post keeps the two most recent hops.
    const nlohmann::json fourth = nlohmann::json::parse(chain);
    EXPECT_EQ(fourth["path"]["items"][0]["feed"], "feed-4");
    EXPECT_EQ(fourth["path"]["items"][1]["feed"], "feed-5");
}

TEST(RepostJson, APostThatIsNotAnObjectIsFirstHandAndOneThatDoesNotParseIsRefused)
{
    const nlohmann::json array = nlohmann::json::parse(Repost("[1,2]", "c", "f", 0));
    EXPECT_EQ(array["source"]["json"], nlohmann::json::array({1, 2}));
    EXPECT_EQ(array["path"]["total"], 0);
    const nlohmann::json other = nlohmann::json::parse(Repost(R"({"postx":1})", "c", "f", 0));
    EXPECT_EQ(other["path"]["total"], 0);
    std::string out = "kept";
    for(const char* bad : {"{", "", "{\"a\":1} // note", "/* c */ {}", "{\"a\":}"})
    {
        EXPECT_FALSE(osn::MakeRepostJson(bad, "c", "f", QuoteOf(0), out)) << bad;
        EXPECT_EQ(out, "kept") << bad;
    }
    // Text that is not UTF-8 still makes JSON.
    EXPECT_TRUE(osn::MakeRepostJson("{}", "\xFF", "f", QuoteOf(0), out));
}
} // namespace
