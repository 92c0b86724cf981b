// A community feed between two users on the datagram fabric, each with a real contact book and
// feed store over real RocksDB user stores, and the records in a replicated store the devices
// share: A creates a feed community, B joins it by its link and follows it; A's post reaches B's
// feed, B's reply and like reach A's, and B's unlike takes the like back; A's revoke blanks the post.
#include "qmx_vyra/src/base/smart_content.h"
#include "qmx_vyra/src/nodes/lib_api_messages.h"
#include "tests/qmx_vyra/src/apps/chats/message_blocks.h"
#include "tests/qmx_vyra/src/nodes/two_users_on_fabric.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace
{
using namespace road_testing;
using CommunityFeedOnFabric = TwoUsersOnFabric;

osn_variant TextVariant(const osn::SmartContent& content, const osn_media_quote* quote = nullptr)
{
    osn_variant variant = {};
    variant.type = osne_variant_content;
    variant.content = &content.Get();
    variant.quote = quote;
    return variant;
}

osn::FeedAppStore& FeedOf(Device& device) { return device.node->GetUserModules().GetChatModules().feed; }

// The times of a feed's posts, or of the quoted message's answers, newest first.
std::vector<int64_t> Page(Device& device, osn_contact feed, const osn_media_quote* quote = nullptr)
{
    std::vector<int64_t> times;
    osn_messages* page = FeedOf(device).SearchMessage(feed, LLONG_MAX, 0, 20, quote);
    for(uint32_t i = 0; page && i < page->count; i++)
    {
        times.push_back(chats_testing::Val(page->messages[i]->timestamp));
        osn_free(page->messages[i]);
    }
    osn_free(page);
    return times;
}

TEST_F(CommunityFeedOnFabric, APostItsReplyAndLikesTravelThroughTheCommunitysCasts)
{
    SignInBoth();
    osn::NodeCommunities& a_communities = *a.node->GetUserModules().GetContactOperations().GetCommunities();
    osn::NodeCommunities& b_communities = *b.node->GetUserModules().GetContactOperations().GetCommunities();
    const osn_contact in_a = a_communities.CreateCommunity(
        rt::String_Ref("garden"),
        osn::COMMUNITY_FLAG_PUBLIC | osn::COMMUNITY_FLAG_LINKABLE | osn::COMMUNITY_FLAG_FEED);
    ASSERT_GT(in_a, 15);
    rt::String link;
    ASSERT_TRUE(a_communities.CreateCommunityEntryLink(in_a, link));
    const osn_contact in_b = b_communities.AddCommunityByLink(link);
    ASSERT_GT(in_b, 15);
    ASSERT_TRUE(b_communities.FollowCommunity(in_b, true));
    std::string name;
    ASSERT_TRUE(b_communities.GetCommunityData(in_b, osn::COMMUNITY_DATA_NAME, name, nullptr));
    EXPECT_EQ(name, "garden");
    net.Run(3000); // both relays in the community's swarm

    // A's post reaches B's feed, and A's own.
    const osn::SmartContent post{rt::String_Ref("first post")};
    ASSERT_EQ(a.node->MessageSendVariant(&in_a, 1, 3, ACTION_CHAT, -1, TextVariant(post)), 1);
    net.Run(3000);
    const std::vector<int64_t> posts = Page(b, in_b);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(Page(a, in_a), posts);
    osn_message* by_time = nullptr;
    {
        osn_messages* page = FeedOf(b).SearchMessage(in_b, LLONG_MAX, 0, 1, nullptr);
        ASSERT_TRUE(page && page->count == 1);
        by_time = page->messages[0];
        osn_free(page);
    }
    osn_media_quote quote = {};
    std::memcpy(quote.sender, a.User().GetMyAddress().Bytes, 32);
    quote.timestamp = by_time->timestamp, quote.msg_crc = by_time->msg_crc;
    osn_free(by_time);

    // B's reply quotes it and lies under it in A's feed.
    const osn::SmartContent reply{rt::String_Ref("nice")};
    ASSERT_EQ(b.node->MessageSendVariant(&in_b, 1, 3, ACTION_CHAT, -1, TextVariant(reply, &quote)), 1);
    net.Run(3000);
    EXPECT_EQ(Page(a, in_a, &quote).size(), 1u);
    EXPECT_EQ(Page(b, in_b, &quote).size(), 1u);

    // B's like counts once in A's summary, then B's unlike takes it back.
    ASSERT_TRUE(FeedOf(b).SetLike(in_b, quote, true));
    net.Run(3000);
    const uint8_t* status = FeedOf(a).GetlikeStatus(in_a, &quote);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status[0], 0) << "not A's own like";
    EXPECT_EQ(status[1], 1);
    status = FeedOf(b).GetlikeStatus(in_b, &quote);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status[0], 1) << "B's own like";
    ASSERT_TRUE(FeedOf(b).SetLike(in_b, quote, false));
    net.Run(3000);
    status = FeedOf(a).GetlikeStatus(in_a, &quote);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status[1], 0);

    // A's revoke of the post blanks it in B's feed.
    const osn::SmartContent revoke{rt::String_Ref("revoked")};
    ASSERT_EQ(
        a.node->MessageSendVariant(&in_a, 1, 3, osn::FEED_ACTION_REVOKE, -1, TextVariant(revoke, &quote)), 1);
    net.Run(3000);
    EXPECT_TRUE(Page(b, in_b).empty());
    EXPECT_TRUE(Page(a, in_a).empty());
}
} // namespace
