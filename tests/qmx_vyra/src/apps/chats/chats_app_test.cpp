// The chats module: what it refuses, local texts and their CRCs, and the partner chat's answers.
#include "qmx_vyra/src/apps/chats/chats_app.h"

#include "Nubo/core/os/codec/encoding.h"
#include "tests/qmx_vyra/src/apps/chats/chats_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace
{
using namespace chats_testing;

// Drives a ChatsApp over a faked node: built message blocks or texts go in through OnMessage and
// the insert calls, and come back through GetHistory, FindMessage and the counts. The app is built
// on the node, so node is declared first and outlives it; owned is declared last and frees the
// query results before either goes. The fixture does not call Init, because one test checks what
// happens before it, so each test has to call it before it expects anything to be stored.
struct ChatsModule : ::testing::Test
{
    FakeAppNode node;
    osn::ChatsApp app{node};
    // Seed 2 is also the seed the tests pass to GreetingFrom, so a greeting built with it carries
    // Bob's address.
    const osn::Contact* bob = node.AddPerson(2);
    osn_contact b = bob->Handle;
    Owned owned;

    // Chat, time and CRC tell messages apart here, so a call with a new time and CRC gives a
    // message that cannot count as a repeat.
    MessageBlock Message(int64_t time, uint32_t crc)
    {
        MessageSpec s;
        s.sender = b, s.timestamp = time, s.crc = crc;
        return Build(s);
    }
};

TEST_F(ChatsModule, StoresNothingUntilInitialisedAndNeverTheSystemCommunity)
{
    // The same block is offered in each state. Had a refused attempt left its key in Bob's chat,
    // the later accepted call would return false as a repeat.
    const MessageBlock m = Message(100, 1);
    EXPECT_FALSE(app.OnMessage(b, m));
    ASSERT_TRUE(app.Init());
    EXPECT_EQ(owned(app.GetHistory(b, LLONG_MAX, 0, 10, false)), nullptr); // the early one was dropped
    // The community is put in the book under the fixed handle first, so the refusal cannot come
    // from the chat being unknown.
    const osn::Contact* system = node.AddCommunity(50, osn::CONTACT_SYSTEM_COMMUNITY);
    ASSERT_EQ(osn_contact(system->Handle), osn::CONTACT_SYSTEM_COMMUNITY);
    EXPECT_FALSE(app.OnMessage(osn::CONTACT_SYSTEM_COMMUNITY, m));
    EXPECT_EQ(owned(app.GetHistory(osn::CONTACT_SYSTEM_COMMUNITY, LLONG_MAX, 0, 10, false)), nullptr);
    EXPECT_TRUE(app.OnMessage(b, m));
    EXPECT_FALSE(app.OnMessage(b, m)); // already stored
    EXPECT_EQ(app.GetUnreadCount(b), 1);
    app.Term();
    // A new time and CRC are used after Term, so false here means refused and not already stored.
    EXPECT_FALSE(app.OnMessage(b, Message(200, 2)));
}

TEST_F(ChatsModule, LocalTextsGetTheSameCrcWithOrWithoutAGreeting)
{
    ASSERT_TRUE(app.Init());
    // The results are those of a save: 16 for a new message, 0 for a known one, 32 for one
    // overwritten. A last argument of 0 has the app work out the CRC itself.
    EXPECT_EQ(app.InsertTextMessage(b, 0, 1, 4097, "a notice", 500, nullptr, false, 0), 16);
    EXPECT_EQ(app.InsertTextMessage(b, 0, 1, 4097, "a notice", 500, nullptr, false, 0), 0);
    const osn_messages* page = owned(app.GetHistory(b, LLONG_MAX, 0, 10, false));
    ASSERT_NE(page, nullptr);
    const uint32_t crc = page->messages[0]->msg_crc;
    EXPECT_NE(crc, 0u);
    // Two greetings at different places in memory: the same message, the same CRC.
    const std::string g = GreetingFrom(2);
    // Both blocks start zeroed, so they are equal byte for byte and differ only in address. A CRC
    // that took in the pointer would make the second insert a new message, 16 instead of 0.
    osn_greeting one = {}, two = {};
    std::memcpy(one.bytes, g.data(), g.size());
    std::memcpy(two.bytes, g.data(), g.size());
    EXPECT_EQ(app.InsertTextMessage(b, b, 1, 4097, "greeted", 600, &one, false, 0), 16);
    EXPECT_EQ(app.InsertTextMessage(b, b, 1, 4097, "greeted", 600, &two, false, 0), 0);
    EXPECT_EQ(app.InsertTextMessage(b, b, 1, 4097, "greeted", 600, &two, true, 0), 32);
    const osn_messages* both = owned(app.GetHistory(b, LLONG_MAX, 0, 10, false));
    // Four greeted or plain inserts were made after the first, but repeats add no entry: one
    // message at 600 and one at 500 remain, newest first, so the notice is at index 1.
    ASSERT_EQ(both->count, 2u);
    EXPECT_EQ(Val(both->messages[1]->msg_crc), crc);
    EXPECT_NE(Val(both->messages[0]->msg_crc), crc);
    // The same text at another time is another message; a given CRC is kept.
    EXPECT_EQ(app.InsertTextMessage(b, 0, 1, 4097, "a notice", 501, nullptr, false, 0), 16);
    EXPECT_EQ(app.InsertTextMessage(b, 0, 1, 4097, "a notice", 700, nullptr, false, 1234), 16);
    EXPECT_NE(owned(app.FindMessage(b, 700, 0, 1234)), nullptr);
}

TEST_F(ChatsModule, GreetingsHistoryMarksEveryStrangerRead)
{
    ASSERT_TRUE(app.Init());
    MessageSpec hello;
    hello.sender = -2, hello.greeting = GreetingFrom(9);
    ASSERT_TRUE(app.OnMessage(osn::CHAT_GREETINGS, Build(hello)));
    EXPECT_EQ(owned(app.GetGreetingHistory(nullptr))->count, 1u);
    const osn_messages* list = owned(app.GetHistory(osn::CHAT_GREETINGS, 0, 0, 0, false)); // range ignored
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 1u);
    // The count fell from 1 to 0 across the GetHistory call, while the lookup by address below
    // still finds the greeting: reading does not delete.
    EXPECT_EQ(owned(app.GetGreetingHistory(nullptr))->count, 0u);
    const osn::ContactAddress nine = FakeAppNode::AddressOf(9);
    // Both point at the same address bytes and differ only in the stated length, so the refusals
    // below come from the length of 31.
    const osn_cdata uid = {32, nine.Bytes}, short_uid = {31, nine.Bytes};
    EXPECT_EQ(owned(app.GetGreetingHistory(&uid))->count, 1u);
    EXPECT_EQ(owned(app.GetGreetingHistory(&short_uid)), nullptr);
    EXPECT_FALSE(app.NukeGreetingHistory(&short_uid));
    EXPECT_TRUE(app.NukeGreetingHistory(&uid));
}

TEST_F(ChatsModule, NukingAHistoryEmptiesAndArchivesIt)
{
    ASSERT_TRUE(app.Init());
    ASSERT_TRUE(app.OnMessage(b, Message(100, 1)));
    ASSERT_TRUE(app.OnMessage(b, Message(200, 2)));
    // A sender of -1 matches whoever wrote the message. The repeat fails because the content is
    // already gone.
    EXPECT_TRUE(app.DeleteHistoryCRC(b, 200, -1, 2));
    EXPECT_FALSE(app.DeleteHistoryCRC(b, 200, -1, 2));
    // The nuke takes the node's network time as the archive time, hence the 9000 below.
    node.social.network_time = 9000;
    EXPECT_TRUE(app.NukeHistory(b));
    EXPECT_EQ(app.GetChatArchiveTime(b), 9000);
    EXPECT_EQ(owned(app.GetHistory(b, LLONG_MAX, 0, 10, false)), nullptr);
    EXPECT_FALSE(app.DeleteHistory(b, LLONG_MAX, 0, -1));
}

struct PartnerChat : ChatsModule
{
    // The fixed handle makes this the chat read as 15 below.
    const osn::Contact* partner = node.AddCommunity(41, osn::CONTACT_PARTNER_COMMUNITY);

    static std::string Bridge(const std::string& content, uint64_t time = 1000,
                              const std::string& peer = "peer-1")
    {
        // The content is dumped as a JSON string, so a nested JSON text gets its quotes escaped.
        // The peer is pasted in as it is and must need no escaping.
        return R"({"content":)" + nlohmann::json(content).dump() + R"(,"timestamp":)" + std::to_string(time) +
               R"(,"sender":"Ann","senderPeerID":")" + peer + R"(","id":"m1"})";
    }
    // Builds the content of a bridge message that itself carries JSON. The greeting is raw bytes,
    // so it is passed with its length and encoded as Base64.
    static std::string Inner(const std::string& greeting, uint64_t time = 2000)
    {
        rt::String content64, greeting64;
        (void)os::Base64Encode(rt::String_Ref("from another device"), content64);
        (void)os::Base64Encode(rt::String_Ref(greeting.data(), greeting.size()), greeting64);
        return R"({"timestamp":)" + std::to_string(time) + R"(,"content":")" +
               std::string(content64.Begin(), content64.GetLength()) + R"(","greeting":")" +
               std::string(greeting64.Begin(), greeting64.GetLength()) + R"(","senderID":"x"})";
    }
};

TEST_F(PartnerChat, AnswersWhatBecameOfTheBridgeMessage)
{
    ASSERT_TRUE(app.Init());
    const std::string plain = Bridge("hello from the partner");
    EXPECT_EQ(app.InsertPelmixoMessage(plain), 1); // new, placeholder greeting
    EXPECT_EQ(app.InsertPelmixoMessage(plain), 0); // already there, not overwritten
    // The outer time stays at its default of 1000 and the inner one is 2000. The list below shows
    // 2000 for this message, so the inner time is the one stored.
    const std::string real = Bridge(Inner(GreetingFrom(2)));
    EXPECT_EQ(app.InsertPelmixoMessage(real), 2); // new, a real greeting
    EXPECT_EQ(app.InsertPelmixoMessage(real), 3); // replaced
    EXPECT_EQ(app.InsertPelmixoMessage("not json"), 0);
    const osn_messages* page = owned(app.GetHistory(15, LLONG_MAX, 0, 10, false));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->count, 2u);
    EXPECT_EQ(Times(page), (std::vector<int64_t>{2000, 1000}));
    for(uint32_t i = 0; i < 2; i++)
    {
        EXPECT_EQ(Val(page->messages[i]->sender), 15); // a label, never Bob
        EXPECT_EQ(Val(page->messages[i]->action), 4096);
    }
    EXPECT_EQ(ContentText(*page->messages[0]), "from another device");
    EXPECT_EQ(ContentText(*page->messages[1]), "hello from the partner");
}
} // namespace
