// The node's seams to the user's communities, feed store and discovery app: set while a user is
// signed in and gone after the sign-out; a post handed to the re-posting is one copy whose
// greeting points into it; a community's entry link.
#include "qmx_vyra/src/nodes/node_social_faces.h"

#include "qmx_vyra/src/base/qr_links.h"
#include "tests/qmx_vyra/src/apps/chats/message_blocks.h"
#include "tests/qmx_vyra/src/nodes/local_user_fixture.h"
#include "tests/qmx_vyra/src/nodes/node_device.h"
#include "tests/qmx_vyra/support/fake_replicated_store.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
using vyra_testing::Device;

class NodeSocialFaces : public ::testing::Test
{
protected:
    testing_support::TempFolder temp;
    vyra_testing::FakeReplicatedStoreMaker store;
    fabric::Fabric net{29};
    Device device{net, temp, "d", "10.0.0.1"};

    bool SeamsSet()
    {
        osn::QuorvelFullNode& node = *device.node;
        const bool communities = node.GetUserModules().GetContactOperations().GetCommunities() != nullptr;
        EXPECT_EQ(communities, node.GetFeeds() != nullptr);
        EXPECT_EQ(communities, node.GetDiscovery() != nullptr);
        return communities;
    }
};

TEST_F(NodeSocialFaces, TheSeamsReachTheUsersModulesOnlyWhileSignedIn)
{
    EXPECT_FALSE(SeamsSet());
    const jxq::MrcRootSecretSeed seed = local_user_testing::SeedOf(7);
    ASSERT_TRUE(device.Sessions().UserCreate(rt::String_Ref("main"), 0, &seed));
    ASSERT_TRUE(SeamsSet());
    osn::QuorvelFullNode& node = *device.node;

    // A feed community made through the seam, and a post of Alice's in it.
    osn::NodeCommunities& communities = *node.GetUserModules().GetContactOperations().GetCommunities();
    const osn_contact feed = communities.CreateCommunity(rt::String_Ref("garden"), osn::COMMUNITY_FLAG_FEED);
    ASSERT_GT(feed, 15);
    chats_testing::MessageSpec spec;
    spec.sender = -2, spec.timestamp = 500, spec.crc = 9, spec.app = 3, spec.payload = "a post";
    spec.greeting = chats_testing::Greeting(0xA1, 80);
    spec.hashes_total = 2;
    ASSERT_TRUE(node.GetUserModules().GetChatModules().feed.SaveMessage(feed, chats_testing::Build(spec)));

    std::string copy;
    osn::NodeFeeds& feeds = *node.GetFeeds();
    ASSERT_TRUE(feeds.SearchMessage(feed, 500, 9, copy));
    const auto& post = *reinterpret_cast<const osn_message*>(copy.data());
    EXPECT_EQ(chats_testing::ContentText(post), "a post");
    const auto* begin = reinterpret_cast<const uint8_t*>(copy.data());
    const uint8_t* greeting = post.greeting; // packed: read out before comparing
    const auto* hashes = reinterpret_cast<const uint8_t*>(post.offloads);
    ASSERT_NE(greeting, nullptr);
    EXPECT_TRUE(greeting > begin && greeting + 80 <= begin + copy.size());
    EXPECT_EQ(greeting[0], 0xA1);
    ASSERT_NE(hashes, nullptr);
    EXPECT_EQ(hashes + 2 + 64, begin + copy.size());
    EXPECT_FALSE(feeds.SearchMessage(feed, 501, 9, copy));
    const std::string link = feeds.CreateCommunityEntryLink(feed);
    EXPECT_EQ(link.rfind(std::string(osn::community_feed.Begin(), osn::community_feed.GetLength()), 0), 0u)
        << link;
    EXPECT_EQ(feeds.CreateCommunityEntryLink(4000), "");

    // Leaving through the seam erases the feed.
    EXPECT_TRUE(communities.NukeFeedHistory(feed));
    EXPECT_FALSE(feeds.SearchMessage(feed, 500, 9, copy));

    ASSERT_TRUE(device.Sessions().UserLogout(false));
    EXPECT_FALSE(SeamsSet());
}
} // namespace
