/*
 * Checks that each origin is followed by sixteen aliases, made by putting "cname.", two upper-case
 * hex digits from 00 to 0F and a dot before the host, and that text without both a scheme and a
 * host yields nothing.
 */
#include "qmx_vyra/src/nodes/web_app_origins.h"

#include <gtest/gtest.h>

namespace
{
TEST(WebAppOrigins, EachOriginComesWithItsSixteenAliasesBehindIt)
{
    const std::vector<std::string> out =
        osn::WithCnameAliases({"https://app.k3x9a0bc", "https://svc.fullnode"});
    // Two groups of 1 + 16 entries, so the second origin stands at 17.
    ASSERT_EQ(out.size(), 34u);
    EXPECT_EQ(out[0], "https://app.k3x9a0bc");
    EXPECT_EQ(out[1], "https://cname.00.app.k3x9a0bc");
    EXPECT_EQ(out[10], "https://cname.09.app.k3x9a0bc");
    EXPECT_EQ(out[11], "https://cname.0A.app.k3x9a0bc");
    EXPECT_EQ(out[16], "https://cname.0F.app.k3x9a0bc");
    EXPECT_EQ(out[17], "https://svc.fullnode");
    EXPECT_EQ(out[33], "https://cname.0F.svc.fullnode");
}

TEST(WebAppOrigins, TextsThatAreNoOriginAreLeftOut)
{
    EXPECT_TRUE(osn::WithCnameAliases({}).empty());
    for(const char* text : {"", "app.k3x9a0bc", "://app.k3x9a0bc", "https://"})
        EXPECT_TRUE(osn::WithCnameAliases({text}).empty()) << text;
}
} // namespace
