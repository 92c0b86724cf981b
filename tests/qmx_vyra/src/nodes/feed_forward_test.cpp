// Forwarding: a stored chat message goes to other recipients without its quote, with the forward's
// own countdown only for one recipient; re-posting a stored feed post: a complex post goes to the
// target feed with the re-post JSON; a post that is missing, not complex or whose JSON does not
// parse goes nowhere.
#include "qmx_vyra/src/base/smart_content.h"
#include "qmx_vyra/src/nodes/lib_api_messages.h"
#include "tests/qmx_vyra/src/apps/chats/message_blocks.h"
#include "tests/qmx_vyra/src/nodes/published_node.h"
#include "tests/qmx_vyra/src/nodes/two_users_on_fabric.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace road_testing;
using FeedForwardOnFabric = TwoUsersOnFabric;
using MessageForwardOnFabric = TwoUsersOnFabric;

// Posts by time, each the decoded message block.
struct FakeFeeds final : osn::NodeFeeds
{
    // The time is the only key, so adding a second post at the same time replaces the first.
    std::map<int64_t, std::string> posts;
    // Counts the entry links asked for, which lets the test see that a re-post asked for exactly
    // one.
    int links = 0;

    // The feed and the third argument are ignored and only the time decides. With no post at that
    // time it answers false and leaves out untouched.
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
    // Lays out a block as a message header followed directly by the content and its payload, so
    // the content has to be the last member of osn_message. The rest of the header stays zero.
    void Add(int64_t timestamp, osn_contact sender, const osn_content& content)
    {
        std::string block(sizeof(osn_message) - sizeof(osn_content), '\0');
        auto* message = reinterpret_cast<osn_message*>(block.data());
        // The header is filled in before the append below, because growing the string may move its
        // buffer and leave message dangling.
        message->sender = sender, message->timestamp = timestamp, message->app = 3, message->action = 4098;
        // Copies the fixed part of the content plus its length in payload bytes; "just text" adds
        // 9 bytes after sizeof(osn_content).
        block.append(reinterpret_cast<const char*>(&content), sizeof(osn_content) + content.length);
        posts[timestamp] = block;
    }
};

TEST_F(FeedForwardOnFabric, AComplexPostIsRepostedAndAnythingElseIsNot)
{
    SignInBoth();
    FakeFeeds feeds;
    a.node->SetFeeds(&feeds);
    // A community in A's own contacts serves as both feeds in the calls below, so the cases differ
    // only in the post's time.
    const osn_contact feed = osn_contact(
        a.node->GetContacts()._InsertContact(vyra_testing::MakeCommunity(*a.node, 0x61, true, true))->Handle);
    const std::string json = R"({"text":"first hand"})";
    const osn::SmartContent complex(osn_cstr{uint32_t(json.size()), json.data()}, osn_cdata{0, nullptr});
    feeds.Add(10, b_in_a, complex.Get());
    const osn::SmartContent plain{rt::String_Ref("just text")};
    feeds.Add(11, b_in_a, plain.Get());
    const std::string broken = "{not json";
    // Built from the same two parts as the complex post, so what sets it apart is the JSON, which
    // lacks its closing brace and a valid key.
    const osn::SmartContent bad(osn_cstr{uint32_t(broken.size()), broken.data()}, osn_cdata{0, nullptr});
    feeds.Add(12, b_in_a, bad.Get());

    const osn_cstr comment{4, "wow!"};
    EXPECT_EQ(a.node->FeedForward(feed, 10, 0, feed, &comment), 1);
    EXPECT_EQ(feeds.links, 1);
    EXPECT_EQ(a.node->FeedForward(feed, 99, 0, feed, &comment), 0) << "no such post";
    EXPECT_EQ(a.node->FeedForward(feed, 11, 0, feed, &comment), 0) << "not complex";
    EXPECT_EQ(a.node->FeedForward(feed, 12, 0, feed, &comment), 0) << "its JSON does not parse";
    {
        // The C call finds a node only while this object lives. The block ends before the next
        // call, which repeats the arguments that just gave 1 and now gets 0.
        vyra_testing::PublishedNode published(*a.node);
        EXPECT_EQ(osn_feed_forward(feed, 10, 0, feed, &comment), 1) << "through the C call";
        EXPECT_EQ(osn_feed_forward(feed, 11, 0, feed, &comment), 0);
    }
    EXPECT_EQ(osn_feed_forward(feed, 10, 0, feed, &comment), 0) << "no node started";
    // The fake is a local of this test while the node belongs to the fixture, so it is detached
    // before it goes out of scope. Post 10 is still in the fake, so the 0 below comes from the
    // missing module.
    a.node->SetFeeds(nullptr);
    EXPECT_EQ(a.node->FeedForward(feed, 10, 0, feed, &comment), 0) << "no feed module";
}
} // namespace

namespace
{
// The pair by which a forward names a stored message, copied out so that it outlives the history
// page.
struct Stored
{
    int64_t time;
    uint32_t crc;
};

// The newest message of a chat.
Stored Newest(osn::QuorvelFullNode& node, osn_contact chat)
{
    // Asks for one message with the latest possible time as the bound, which gives the newest.
    osn_messages* page =
        node.GetUserModules().GetChatModules().chats.GetHistory(chat, LLONG_MAX, 0, 1, false);
    // An ASSERT needs a function returning void, so a failure is only recorded here and the caller
    // gets {0, 0}.
    EXPECT_TRUE(page && page->count == 1);
    Stored found{0, 0};
    if(page && page->count == 1)
        found = {page->messages[0]->timestamp, page->messages[0]->msg_crc};
    // The caller owns the page and each message in it as separate allocations, so the messages are
    // freed first, then the page that holds their pointers. A null page skips the loop.
    for(uint32_t i = 0; page && i < page->count; i++)
        osn_free(page->messages[i]);
    osn_free(page);
    return found;
}

TEST_F(MessageForwardOnFabric, AStoredTextGoesOnWithoutItsQuote)
{
    SignInBoth();
    // B's chat with A holds a text that quotes an earlier message.
    const std::string words = "worth passing on";
    osn_media_quote quote;
    // Filler bytes make the quote non-empty, so a forward that kept it would differ from the bare
    // words.
    std::memset(&quote, 0x21, sizeof(quote));
    const osn::SmartContent inner{rt::String_Ref(words.data(), words.size())};
    const osn::SmartContent quoted(quote, inner.Get());
    ASSERT_NE(Broadcast(Seal({b_in_a}, quoted.Get())), 0u);
    net.Run(2000);
    ASSERT_EQ(History(a_in_b), 1u);
    osn_messages* page =
        b.node->GetUserModules().GetChatModules().chats.GetHistory(a_in_b, LLONG_MAX, 0, 1, false);
    ASSERT_TRUE(page && page->count == 1);
    // Time and crc are copied before the frees below, since the message is gone after them.
    const int64_t time = page->messages[0]->timestamp;
    const uint32_t crc = page->messages[0]->msg_crc;
    osn_free(page->messages[0]);
    osn_free(page);
    (void)pages.Take();

    // B passes it back to A.
    const osn_contact to_two[] = {a_in_b, a_in_b};
    // Both entries are the same contact, so the refusal follows from the list's length of 2
    // together with the countdown of 30, not from who the recipients are.
    EXPECT_EQ(b.node->MessageForward(a_in_b, time, crc, to_two, 2, 30), 0)
        << "a countdown takes one recipient";
    EXPECT_EQ(b.node->MessageForward(a_in_b, time + 1, crc, &a_in_b, 1, 0), 0) << "no such message";
    EXPECT_EQ(b.node->MessageForward(a_in_b, time, crc, &a_in_b, 1, 0), 1);
    net.Run(2000);
    // The comparison is with the whole list, so it also shows that the two refused forwards above
    // sent nothing to A.
    EXPECT_EQ(FromOthers(a_pages.Take()), (std::vector<Seen>{{b_in_a, b_in_a, words}}))
        << "the quote is dropped";
}
} // namespace

namespace
{
// What a handler of the chats' entry sees of a message: its content and the bodies it names.
struct Arrived
{
    std::mutex lock;
    std::vector<std::pair<std::string, std::vector<std::string>>> seen;

    // The lambda captures nothing and gets this object back through the context pointer, so the
    // object must stay in place for as long as the handler may be called.
    osn::QuorvelFullNode::MessageHandler AsHandler()
    {
        return {[](void* object, osn_contact, const osn_message* message)
                {
                    auto& self = *static_cast<Arrived*>(object);
                    std::vector<std::string> bodies;
                    const osn_message_offloads* list = message->offloads;
                    // A message without offloads has a null list and is recorded with no bodies.
                    // Each hash is kept as its 32 raw bytes, so it compares directly with one read
                    // from a stored message.
                    for(uint32_t i = 0; list && i < list->total; i++)
                        bodies.emplace_back(reinterpret_cast<const char*>(list->Hashes()[i].bytes), 32);
                    std::lock_guard<std::mutex> hold(self.lock);
                    self.seen.emplace_back(chats_testing::ContentText(*message), bodies);
                    return true;
                },
                this};
    }
};

// The C call passes a stored text on as the node call does, and refuses an empty list.
TEST_F(MessageForwardOnFabric, TheCallForwardsAStoredMessageToTheListItIsGiven)
{
    SignInBoth();
    ASSERT_NE(Send({b_in_a}, "pass it on"), 0u);
    net.Run(2000);
    const Stored stored = Newest(*b.node, a_in_b);
    (void)pages.Take();
    osn_contact to = a_in_b;
    const osn_contact_list list{1, &to}, empty{0, nullptr};
    // The same arguments give 1 once the node is published, so only the missing node explains this
    // 0.
    EXPECT_EQ(osn_message_forward(a_in_b, stored.time, stored.crc, &list, 0), 0) << "no node started";
    vyra_testing::PublishedNode published(*b.node);
    EXPECT_EQ(osn_message_forward(a_in_b, stored.time, stored.crc, nullptr, 0), 0);
    EXPECT_EQ(osn_message_forward(a_in_b, stored.time, stored.crc, &empty, 0), 0);
    EXPECT_EQ(osn_message_forward(a_in_b, stored.time, stored.crc, &list, 0), 1);
    net.Run(2000);
    EXPECT_EQ(FromOthers(a_pages.Take()), (std::vector<Seen>{{b_in_a, b_in_a, "pass it on"}}));
}

// A forwarded medium refers to the bodies the relay already holds, retained for the new message;
// one whose bodies the relay no longer holds goes nowhere.
TEST_F(MessageForwardOnFabric, AMediumGoesOnWithItsStoredBodiesButNotOnceTheyAreGone)
{
    SignInBoth();
    SendBlobToB(std::string(5000, 'b'));
    const Stored stored = Newest(*b.node, a_in_b);
    osn_message* kept =
        b.node->GetUserModules().GetChatModules().chats.FindMessage(a_in_b, stored.time, -1, stored.crc);
    ASSERT_NE(kept, nullptr);
    const osn_message_offloads* offloads = kept->offloads;
    ASSERT_TRUE(offloads && offloads->total == 1);
    // Hash and content are copied because the found message belongs to the test and is freed just
    // below.
    const std::string hash(reinterpret_cast<const char*>(offloads->Hashes()[0].bytes), 32);
    const std::string content = chats_testing::ContentText(*kept);
    osn_free(kept);

    Arrived arrived;
    a.node->SetMessageHandler(1, arrived.AsHandler());
    EXPECT_EQ(b.node->MessageForward(a_in_b, stored.time, stored.crc, &a_in_b, 1, 0), 1);
    net.Run(2000);
    // Stops the test here if nothing arrived, as the next lines index the first entry.
    ASSERT_EQ(arrived.seen.size(), 1u);
    EXPECT_EQ(arrived.seen[0].first, content);
    // The same hash means that the forward names the body already stored, not a new one.
    EXPECT_EQ(arrived.seen[0].second, std::vector<std::string>{hash});

    chats_testing::MessageSpec gone;
    gone.sender = a_in_b, gone.timestamp = b.node->GetNetworkTime(), gone.crc = 0x600D;
    gone.hashes_total = 1, gone.hashes_first = 1; // a body no store holds
    // The message has to be in the chat for the next check to mean anything: its time and crc then
    // match, and the 0 comes from the body that cannot be found, not from a failed lookup.
    ASSERT_TRUE(
        b.node->GetUserModules().GetChatModules().chats.OnMessage(a_in_b, chats_testing::Build(gone)));
    EXPECT_EQ(b.node->MessageForward(a_in_b, gone.timestamp, gone.crc, &a_in_b, 1, 0), 0);
}
} // namespace
