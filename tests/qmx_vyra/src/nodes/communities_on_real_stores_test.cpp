// Communities between three signed-in users on the fabric, over their relays, the real replicated
// store and real RocksDB user stores: A creates a public feed with a wallpaper, B joins it by its
// link (reading its name from the replicated store) and follows it; A's post reaches B's feed,
// B's reply and like reach A's; A's post announces the feed to the system community, and C, who
// never joined it, lists it once its flags and picture have come from the replicated store, until
// C's preferences hide its address.
#include "qmx_vyra/src/base/smart_content.h"
#include "tests/qmx_vyra/src/apps/chats/message_blocks.h"
#include "tests/qmx_vyra/src/nodes/nodes_on_real_stores.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t A = 0, B = 1, C = 2;
constexpr uint16_t ACTION_CHAT = 4098;

class CommunitiesOnRealStores : public vyra_testing::NodesOnRealStores<3, jxq::NETSVC_MRC>
{
protected:
    osn::ChatModules& Apps(uint32_t i) { return nodes[i]->GetUserModules().GetChatModules(); }
    osn::NodeCommunities& Communities(uint32_t i)
    {
        return *nodes[i]->GetUserModules().GetContactOperations().GetCommunities();
    }
    // The times of a feed's posts, or of the quoted message's answers.
    std::vector<int64_t> Page(uint32_t i, osn_contact feed, const osn_media_quote* quote = nullptr)
    {
        std::vector<int64_t> times;
        osn_messages* page = Apps(i).feed.SearchMessage(feed, LLONG_MAX, 0, 20, quote);
        for(uint32_t k = 0; page && k < page->count; k++)
        {
            times.push_back(chats_testing::Val(page->messages[k]->timestamp));
            osn_free(page->messages[k]);
        }
        osn_free(page);
        return times;
    }
    int32_t Send(uint32_t i, osn_contact to, const std::string& text, const osn_media_quote* quote = nullptr)
    {
        const osn::SmartContent content{rt::String_Ref(text)};
        osn_variant variant = {};
        variant.type = osne_variant_content;
        variant.content = &content.Get();
        variant.quote = quote;
        return nodes[i]->MessageSendVariant(&to, 1, 3, ACTION_CHAT, -1, variant);
    }
    std::vector<std::string> Discovered(uint32_t i)
    {
        const std::string listed = Apps(i).discovery.Populate(false, false);
        return listed.empty() ? std::vector<std::string>()
                              : nlohmann::json::parse(listed).get<std::vector<std::string>>();
    }
};

TEST_F(CommunitiesOnRealStores, AFeedIsJoinedByLinkFollowedAnsweredLikedAndFoundThroughItsAnnouncement)
{
    for(uint32_t i : {A, B, C})
        ASSERT_TRUE(Sessions(i).UserCreate(rt::String_Ref("main"), 0));
    const osn_contact in_a = Communities(A).CreateCommunity(
        rt::String_Ref("garden"),
        osn::COMMUNITY_FLAG_PUBLIC | osn::COMMUNITY_FLAG_LINKABLE | osn::COMMUNITY_FLAG_FEED);
    ASSERT_GT(in_a, 15);
    ASSERT_TRUE(Communities(A).SetCommunityData(in_a, osn::COMMUNITY_DATA_WALLPAPER, "wall", 4));
    rt::String entry;
    ASSERT_TRUE(Communities(A).CreateCommunityEntryLink(in_a, entry));
    const std::string link(entry.Begin(), entry.GetLength());

    const osn_contact in_b = Communities(B).AddCommunityByLink(entry);
    ASSERT_GT(in_b, 15);
    ASSERT_TRUE(Communities(B).FollowCommunity(in_b, true));
    std::string name;
    ASSERT_TRUE(RunUntil(
        [&] { return Communities(B).GetCommunityData(in_b, osn::COMMUNITY_DATA_NAME, name, nullptr); }));
    EXPECT_EQ(name, "garden");

    // A's post, into both feeds once the relays have met in the feed's swarm.
    for(int k = 0; k < 50; k++)
        Step();
    ASSERT_EQ(Send(A, in_a, "first post"), 1);
    ASSERT_TRUE(RunUntil([&] { return !Page(B, in_b).empty() && !Page(A, in_a).empty(); }, 60000));
    const std::vector<int64_t> posts = Page(A, in_a);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(Page(B, in_b), posts);
    osn_messages* newest = Apps(A).feed.SearchMessage(in_a, LLONG_MAX, 0, 1, nullptr);
    ASSERT_TRUE(newest && newest->count == 1);
    osn_message* stored = newest->messages[0];
    osn_free(newest);
    osn_media_quote quote = {};
    std::memcpy(quote.sender, User(A).GetMyAddress().Bytes, 32);
    quote.timestamp = stored->timestamp, quote.msg_crc = stored->msg_crc;
    osn_free(stored);

    // B's reply and like, in A's feed.
    ASSERT_EQ(Send(B, in_b, "nice", &quote), 1);
    ASSERT_TRUE(RunUntil([&] { return Page(A, in_a, &quote).size() == 1; }, 30000));
    ASSERT_TRUE(Apps(B).feed.SetLike(in_b, quote, true));
    ASSERT_TRUE(RunUntil(
        [&]
        {
            const uint8_t* status = Apps(A).feed.GetlikeStatus(in_a, &quote);
            return status && status[0] == 0 && status[1] == 1;
        },
        30000));

    // The announcement reaches C, who lists the feed once its flags and wallpaper have come.
    ASSERT_TRUE(RunUntil([&] { return Discovered(C) == std::vector<std::string>{link}; }, 120000));
    const auto* record = static_cast<const osn::Contact*>(nodes[A]->GetContacts().GetContact(in_a));
    osn::AddressBytes community;
    std::memcpy(community.data(), record->GetAddress().Bytes, 32);
    osn::PreferenceManager& preferences = nodes[C]->GetUserModules().GetPreferences();
    ASSERT_TRUE(preferences.BlockControl_Block(community, community, 0));
    EXPECT_TRUE(Discovered(C).empty());
    ASSERT_TRUE(preferences.BlockControl_Unblock(community));
    EXPECT_EQ(Discovered(C), std::vector<std::string>{link});
}
} // namespace
