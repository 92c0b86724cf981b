// Forwarding: a stored chat message goes to other recipients without its quote, with the forward's
// own countdown only for one recipient; re-posting a stored feed post: a complex post goes to the
// target feed with the re-post JSON; a post that is missing, not complex or whose JSON does not
// parse goes nowhere.
#include "qmx_vyra/src/base/smart_content.h"
#include "tests/qmx_vyra/src/nodes/two_users_on_fabric.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>

namespace
{
using namespace road_testing;
using FeedForwardOnFabric = TwoUsersOnFabric;
using MessageForwardOnFabric = TwoUsersOnFabric;

// Posts by time, each the decoded message block.
struct FakeFeeds final : osn::NodeFeeds
{
    std::map<int64_t, std::string> posts;
    int links = 0;

    bool SearchMessage(osn_contact, int64_t timestamp, uint32_t, std::string& out) override
    {
        auto found = posts.find(timestamp);
        if(found == posts.end())
            return false;
        out = found->second;
        return true;
    }
    std::string CreateCommunityEntryLink(osn_contact) override
    {
        links++;
        return "entry-link";
    }
    void Add(int64_t timestamp, osn_contact sender, const osn_content& content)
    {
        std::string block(sizeof(osn_message) - sizeof(osn_content), '\0');
        auto* message = reinterpret_cast<osn_message*>(block.data());
        message->sender = sender, message->timestamp = timestamp, message->app = 3, message->action = 4098;
        block.append(reinterpret_cast<const char*>(&content), sizeof(osn_content) + content.length);
        posts[timestamp] = block;
    }
};

TEST_F(FeedForwardOnFabric, AComplexPostIsRepostedAndAnythingElseIsNot)
{
    SignInBoth();
    FakeFeeds feeds;
    a.node->SetFeeds(&feeds);
    const osn_contact feed = osn_contact(
        a.node->GetContacts()._InsertContact(vyra_testing::MakeCommunity(*a.node, 0x61, true, true))->Handle);
    const std::string json = R"({"text":"first hand"})";
    const osn::SmartContent complex(osn_cstr{uint32_t(json.size()), json.data()}, osn_cdata{0, nullptr});
    feeds.Add(10, b_in_a, complex.Get());
    const osn::SmartContent plain{rt::String_Ref("just text")};
    feeds.Add(11, b_in_a, plain.Get());
    const std::string broken = "{not json";
    const osn::SmartContent bad(osn_cstr{uint32_t(broken.size()), broken.data()}, osn_cdata{0, nullptr});
    feeds.Add(12, b_in_a, bad.Get());

    const osn_cstr comment{4, "wow!"};
    EXPECT_EQ(a.node->FeedForward(feed, 10, 0, feed, &comment), 1);
    EXPECT_EQ(feeds.links, 1);
    EXPECT_EQ(a.node->FeedForward(feed, 99, 0, feed, &comment), 0) << "no such post";
    EXPECT_EQ(a.node->FeedForward(feed, 11, 0, feed, &comment), 0) << "not complex";
    EXPECT_EQ(a.node->FeedForward(feed, 12, 0, feed, &comment), 0) << "its JSON does not parse";
    a.node->SetFeeds(nullptr);
    EXPECT_EQ(a.node->FeedForward(feed, 10, 0, feed, &comment), 0) << "no feed module";
}
} // namespace

namespace
{
TEST_F(MessageForwardOnFabric, AStoredTextGoesOnWithoutItsQuote)
{
    SignInBoth();
    // B's chat with A holds a text that quotes an earlier message.
    const std::string words = "worth passing on";
    osn_media_quote quote;
    std::memset(&quote, 0x21, sizeof(quote));
    const osn::SmartContent inner{rt::String_Ref(words.data(), words.size())};
    const osn::SmartContent quoted(quote, inner.Get());
    ASSERT_NE(Broadcast(Seal({b_in_a}, quoted.Get())), 0u);
    net.Run(2000);
    ASSERT_EQ(History(a_in_b), 1u);
    osn_messages* page =
        b.node->GetUserModules().GetChatModules().chats.GetHistory(a_in_b, LLONG_MAX, 0, 1, false);
    ASSERT_TRUE(page && page->count == 1);
    const int64_t time = page->messages[0]->timestamp;
    const uint32_t crc = page->messages[0]->msg_crc;
    osn_free(page->messages[0]);
    osn_free(page);
    (void)pages.Take();

    // B passes it back to A.
    const osn_contact to_two[] = {a_in_b, a_in_b};
    EXPECT_EQ(b.node->MessageForward(a_in_b, time, crc, to_two, 2, 30), 0)
        << "a countdown takes one recipient";
    EXPECT_EQ(b.node->MessageForward(a_in_b, time + 1, crc, &a_in_b, 1, 0), 0) << "no such message";
    EXPECT_EQ(b.node->MessageForward(a_in_b, time, crc, &a_in_b, 1, 0), 1);
    net.Run(2000);
    EXPECT_EQ(FromOthers(a_pages.Take()), (std::vector<Seen>{{b_in_a, b_in_a, words}}))
        << "the quote is dropped";
}
} // namespace
