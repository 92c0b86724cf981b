// The chat store's write path: time keys, filing by action, repeats, revocations and the chat
// summary, over a real user store and contact book.
#include "qmx_vyra/src/apps/chats/chats_app_store.h"

#include "qmx_vyra/src/base/contact.h"
#include "qmx_vyra/src/base/user_storage.h"
#include "tests/qmx_vyra/src/apps/chats/chats_fixture.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{
using namespace chats_testing;
using osn::ChatsAppStore;

TEST(ChatTimeKeys, SortNewestFirstAndComeBack)
{
    const int64_t times[] = {LLONG_MAX, LLONG_MAX - 1, 1'700'000'000'000, 1, 0, -1, LLONG_MIN + 1, LLONG_MIN};
    for(size_t i = 0; i < std::size(times); i++)
    {
        const osn::TimeKey key(times[i]);
        EXPECT_EQ(key.Get(), times[i]);
        if(i > 0)
        {
            const osn::TimeKey newer(times[i - 1]);
            EXPECT_LT(std::memcmp(newer.bytes, key.bytes, 8), 0) << times[i];
        }
    }
    const osn::TimeKey zero(0);
    EXPECT_EQ(zero.bytes[0], 0x7F); // the sign bit, flipped then inverted
    EXPECT_EQ(osn::TimeKey(LLONG_MAX).bytes[0], 0x00);
}

struct ChatStore : ::testing::Test
{
    FakeAppNode node;
    ChatsAppStore store{node};
    const osn::Contact* bob = node.AddPerson(2);
    const osn::Contact* stranger = node.AddPerson(3, 0x0000); // neither greeted nor befriended
    osn_contact b = bob->Handle;
    Owned owned;

    void SetUp() override { ASSERT_TRUE(store.Init()); }

    int Save(osn_contact chat, const MessageSpec& spec, bool overwrite = false)
    {
        return store.SaveMessage(chat, Build(spec), overwrite);
    }
    MessageSpec From(osn_contact sender, int64_t time, uint32_t crc, const std::string& text = "hi")
    {
        MessageSpec s;
        s.sender = sender, s.timestamp = time, s.crc = crc, s.payload = text;
        return s;
    }
    bool Has(osn_contact chat, int64_t time, uint32_t crc)
    {
        return owned(store.FindMessage(chat, time, -1, crc)) != nullptr;
    }
    // The summary in the store's memory (aligned there, so its fields read in place).
    const osn::ChatRec::Record& Summary(osn_contact chat) { return store._GetChatSession(chat)->record; }
};

TEST_F(ChatStore, SavingTwiceIsKnownUnlessOverwritten)
{
    EXPECT_EQ(Save(b, From(b, 100, 1)), 16);
    EXPECT_EQ(Save(b, From(b, 100, 1)), 0);
    EXPECT_EQ(Save(b, From(b, 100, 1, "changed"), true), 32);
    const osn_message* m = owned(store.FindMessage(b, 100, b, 1));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ContentText(*m), "changed");
    // Other applications and unknown chats store nothing.
    MessageSpec feed = From(b, 200, 2);
    feed.app = 3;
    EXPECT_EQ(Save(b, feed), 0);
    EXPECT_EQ(Save(4242, From(b, 200, 2)), 0);
    EXPECT_FALSE(Has(b, 200, 2));
}

TEST_F(ChatStore, AnEmptyContentKeepsOnlyTheKey)
{
    MessageSpec nothing = From(b, 100, 1, "");
    nothing.kind = osne_mime_null;
    EXPECT_EQ(Save(b, nothing), 0);
    EXPECT_FALSE(Has(b, 100, 1));
    EXPECT_EQ(Save(b, From(b, 100, 1, "late")), 0); // the key is known
    EXPECT_EQ(Summary(b).last_message_time, 0);
}

struct Revocations : ChatStore
{
    MessageSpec Revoke(osn_contact sender, const osn::ContactAddress& author, int64_t time, uint32_t crc,
                       int64_t at = 500, uint32_t own_crc = 77)
    {
        MessageSpec r = From(sender, at, own_crc, Quote(author, time, crc));
        r.kind = osne_mime_quote, r.action = osn::osne_chats_revoke;
        return r;
    }
};

TEST_F(Revocations, TheAuthorBlanksAMessageAlreadyStored)
{
    ASSERT_EQ(Save(b, From(b, 100, 1, "older")), 16);
    ASSERT_EQ(Save(b, From(b, 200, 2, "newer")), 16);
    EXPECT_EQ(Summary(b).unread_count, 2);
    EXPECT_EQ(Save(b, Revoke(b, bob->GetAddress(), 200, 2)), 32);
    EXPECT_FALSE(Has(b, 200, 2));
    EXPECT_FALSE(Has(b, 500, 77)); // the revocation itself shows nothing
    const osn::ChatRec::Record& r = Summary(b);
    EXPECT_EQ(r.last_message_time, 100);
    EXPECT_EQ(ContentText(*r.last_message.Message()), "older");
    EXPECT_EQ(r.unread_count, 1);
    // The user revokes the user's own message, from another device too (sender 0).
    ASSERT_EQ(Save(b, From(0, 300, 3, "mine")), 16);
    EXPECT_EQ(Save(b, Revoke(0, node.GetMyAddress(), 300, 3, 600, 78)), 32);
    EXPECT_FALSE(Has(b, 300, 3));
}

TEST_F(Revocations, NobodyButTheAuthorRevokes)
{
    ASSERT_EQ(Save(b, From(0, 300, 3, "the user's")), 16);
    // Bob names himself as the author: the message is the user's, so nothing happens.
    EXPECT_EQ(Save(b, Revoke(b, bob->GetAddress(), 300, 3)), 32);
    EXPECT_TRUE(Has(b, 300, 3));
    // Bob names the user as the author: he is not the user.
    EXPECT_EQ(Save(b, Revoke(b, node.GetMyAddress(), 300, 3, 501, 79)), 32);
    EXPECT_TRUE(Has(b, 300, 3));
    EXPECT_EQ(ContentText(*Summary(b).last_message.Message()), "the user's");
}

TEST_F(Revocations, ARevocationThatComesFirstWaitsForItsAuthorsMessage)
{
    EXPECT_EQ(Save(b, Revoke(b, bob->GetAddress(), 200, 2)), 32);
    EXPECT_EQ(Save(b, From(b, 200, 2, "too late")), 0);
    EXPECT_FALSE(Has(b, 200, 2));
    EXPECT_EQ(Summary(b).unread_count, 0);
    // One that names the user's message waits in vain: the user's message is kept.
    EXPECT_EQ(Save(b, Revoke(b, node.GetMyAddress(), 300, 3, 502, 80)), 32);
    EXPECT_EQ(Save(b, From(0, 300, 3, "kept")), 16);
    EXPECT_TRUE(Has(b, 300, 3));
}

TEST_F(Revocations, OneWhoseContentIsNoQuoteChangesNothing)
{
    ASSERT_EQ(Save(b, From(b, 100, 1)), 16);
    MessageSpec text = From(b, 500, 9, "not a quote");
    text.action = osn::osne_chats_revoke;
    EXPECT_EQ(Save(b, text), 0);
    EXPECT_TRUE(Has(b, 100, 1));
}

TEST_F(ChatStore, InvisibleActionsBlankAndAnAcceptedRequestBringsTheChatForward)
{
    MessageSpec invisible = From(b, 100, 1);
    invisible.action = osn::osne_chats_invisible;
    EXPECT_EQ(Save(b, invisible), 0);
    EXPECT_FALSE(Has(b, 100, 1));
    EXPECT_EQ(Summary(b).archive_time, 1); // a new chat starts archived
    MessageSpec accept = From(b, 700, 2);
    accept.action = osn::osne_chats_accept_request;
    EXPECT_EQ(Save(b, accept), 0);
    EXPECT_FALSE(Has(b, 700, 2));
    EXPECT_EQ(Summary(b).archive_time, 0);
    EXPECT_EQ(Summary(b).active_time, 700);
}

TEST_F(ChatStore, SpecialActionsFileTheirMessagesByTheContactTheyName)
{
    const osn::ContactAddress bob_address = bob->GetAddress();
    const std::string bob_bytes(reinterpret_cast<const char*>(bob_address.Bytes), 32);
    const osn_contact s = stranger->Handle;

    // 12288: the chat of the contact whose address is the whole content.
    MessageSpec to_bob = From(s, 100, 1, bob_bytes);
    to_bob.action = osn::osne_chats_for_contact;
    EXPECT_EQ(Save(s, to_bob), 16);
    EXPECT_TRUE(Has(b, 100, 1));
    to_bob.payload += "x";
    to_bob.crc = 2;
    EXPECT_EQ(Save(s, to_bob), 0);

    // 8195 in a chat with a person who never greeted the user: into the greetings, as Bob.
    MessageSpec by_bob = From(s, 200, 3, bob_bytes + " says hi");
    by_bob.action = osn::osne_chats_by_contact;
    EXPECT_EQ(Save(s, by_bob), 16);
    EXPECT_TRUE(Has(osn::CHAT_GREETINGS, 200, 3));
    const osn_message* filed = owned(store.FindMessage(osn::CHAT_GREETINGS, 200, -1, 3));
    ASSERT_NE(filed, nullptr);
    EXPECT_EQ(Val(filed->sender), s); // without a greeting the sender stays
    // The same in Bob's own chat stays there.
    by_bob.crc = 4;
    EXPECT_EQ(Save(b, by_bob), 16);
    EXPECT_TRUE(Has(b, 200, 4));

    // 8197 from a person who never greeted the user: the greetings; from a greeting person: the chat.
    MessageSpec greeting_from = From(s, 300, 5);
    greeting_from.action = osn::osne_chats_greeting_from;
    greeting_from.greeting = GreetingFrom(3);
    EXPECT_EQ(Save(s, greeting_from), 16);
    EXPECT_TRUE(Has(osn::CHAT_GREETINGS, 300, 5));
    greeting_from.sender = b;
    EXPECT_EQ(Save(b, greeting_from), 16);
    EXPECT_TRUE(Has(b, 300, 5));

    // An ordinary message with a greeting from a stranger in the book: the greetings, sender -2.
    MessageSpec hello = From(s, 400, 6);
    hello.greeting = GreetingFrom(3);
    EXPECT_EQ(Save(s, hello), 16);
    filed = owned(store.FindMessage(osn::CHAT_GREETINGS, 400, -1, 6));
    ASSERT_NE(filed, nullptr);
    EXPECT_EQ(Val(filed->sender), osn::CHAT_GREETINGS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Val(filed->greeting)), 69), hello.greeting);
}

TEST_F(ChatStore, GreetingsTrackEachStrangerOnceInTheReadTimes)
{
    MessageSpec hello = From(-2, 100, 1);
    hello.greeting = GreetingFrom(9);
    ASSERT_EQ(Save(osn::CHAT_GREETINGS, hello), 16);
    hello.crc = 2, hello.timestamp = 200;
    ASSERT_EQ(Save(osn::CHAT_GREETINGS, hello), 16);
    ext::RocksDB times;
    times = node.GetUserStorage().GetDatabase().Get(osn::CHATS_READ_TIMES, false);
    const osn::ContactAddress nine = FakeAppNode::AddressOf(9);
    EXPECT_EQ(times.GetAs<int64_t>(ext::SliceValue(nine.Bytes, 32), -1), 0);
    int entries = 0;
    ext::RocksCursor cursor(times.NewIterator());
    for(cursor.GetIterator()->SeekToFirst(); cursor.IsValid(); cursor.Next())
        entries++;
    EXPECT_EQ(entries, 1); // the zero key holds no real chat's time yet
    owned(store.ListNeverReadUID());
    EXPECT_EQ(owned(store.ListNeverReadUID())->count, 1u);
    // A greeting-less message under -2 tracks nobody.
    EXPECT_EQ(Save(osn::CHAT_GREETINGS, From(-2, 300, 3)), 16);
    EXPECT_EQ(owned(store.ListNeverReadUID())->count, 1u);
    // The newest time of a real chat goes under the zero key.
    ASSERT_EQ(Save(b, From(b, 900, 4)), 16);
    const osn::ContactAddress zero = {};
    EXPECT_EQ(times.GetAs<int64_t>(ext::SliceValue(zero.Bytes, 32), -1), 900);
    times.Empty();
}

TEST_F(ChatStore, TheSummaryCountsWhatOthersWroteSinceTheLastRead)
{
    struct Case
    {
        const char* name;
        osn_contact sender;
        uint16_t action;
        std::string text;
        int unread; // after the message
        bool reminded;
    };
    const std::string call_true = R"({"notify":true,"result":"cancel"})";
    const std::string call_one = R"({"notify":1})";
    const Case cases[] = {
        {"a message", b, 4097, "hi", 1, false},
        {"the user's own", 0, 4097, "mine", 1, false},
        {"a silent action", b, 12290, "quiet", 1, false},
        {"a call record to notify", b, 8208, call_true, 2, false},
        {"a call record with notify 1", b, 8208, call_one, 2, false},
        {"a call record without JSON", b, 8208, "not json", 2, false},
        {"everybody mentioned", b, 4097, "hey @all", 3, true},
    };
    int64_t t = 1000;
    for(const Case& c : cases)
    {
        t++;
        MessageSpec s = From(c.sender, t, uint32_t(t), c.text);
        if(c.action == 8208) // a complex content with the JSON as its text
        {
            std::string complex(1, char(13));
            const uint32_t n = uint32_t(c.text.size());
            complex.append(reinterpret_cast<const char*>(&n), 4).append(c.text);
            s.kind = osne_mime_complex, s.payload = complex;
        }
        s.action = c.action;
        ASSERT_EQ(Save(b, s), 16) << c.name;
        const osn::ChatRec::Record& r = Summary(b);
        EXPECT_EQ(r.unread_count, c.unread) << c.name;
        EXPECT_EQ((r.flags & 1) != 0, c.reminded) << c.name;
        EXPECT_EQ(r.last_message_time, t) << c.name;
        EXPECT_EQ(r.archive_time, 0) << c.name;
        EXPECT_EQ(c.sender ? r.last_recv_time : r.last_sent_time, t) << c.name;
    }
    // The user's own address mentioned reminds too.
    store.UpdateChatSessionByReadTime(b, 5000);
    const osn::ContactAddress me = node.GetMyAddress();
    ASSERT_EQ(Save(b, From(b, 6000, 1, "hi " + std::string(reinterpret_cast<const char*>(me.Bytes), 4))), 16);
    EXPECT_EQ(Summary(b).flags & 1, 1);
}

TEST_F(ChatStore, ALargeMessageMovesTheTimeButKeepsTheLastCopy)
{
    ASSERT_EQ(Save(b, From(b, 100, 1, "small")), 16);
    ASSERT_EQ(Save(b, From(b, 200, 2, std::string(2008, 'x'))), 16);
    EXPECT_EQ(Summary(b).last_message_time, 200);
    EXPECT_EQ(ContentText(*Summary(b).last_message.Message()), "small");
    ASSERT_EQ(Save(b, From(b, 300, 3, std::string(2007, 'y'))), 16);
    EXPECT_EQ(int(Summary(b).last_message.size), 2048);
    // An older message changes neither.
    ASSERT_EQ(Save(b, From(b, 50, 4, "old")), 16);
    EXPECT_EQ(Summary(b).last_message_time, 300);
}

TEST_F(ChatStore, MarkingReadAtAfterAndBeforeTheLastMessage)
{
    ASSERT_EQ(Save(b, From(b, 100, 1, "@all")), 16);
    ASSERT_EQ(Save(b, From(b, 200, 2)), 16);
    store.UpdateChatSessionByReadTime(b, 150); // before: nothing
    EXPECT_EQ(Summary(b).unread_count, 2);
    store.UpdateChatSessionByReadTime(b, 200); // at: one stays
    EXPECT_EQ(Summary(b).unread_count, 1);
    EXPECT_EQ(Summary(b).flags & 1, 1);
    EXPECT_EQ(Summary(b).last_read_time, 200);
    store.UpdateChatSessionByReadTime(b, 201); // after: none, and no reminder
    EXPECT_EQ(Summary(b).unread_count, 0);
    EXPECT_EQ(Summary(b).flags & 1, 0);
    EXPECT_EQ(Summary(b).last_read_time, 200);
    // A message older than the read time does not count.
    ASSERT_EQ(Save(b, From(b, 199, 3)), 16);
    EXPECT_EQ(Summary(b).unread_count, 0);
}

TEST_F(ChatStore, SummariesPersistAndADamagedRecordIsRebuilt)
{
    ASSERT_EQ(Save(b, From(b, 100, 1, "first")), 16);
    ASSERT_EQ(Save(b, From(b, 200, 2, "second")), 16);
    ext::RocksDB records;
    records = node.GetUserStorage().GetDatabase().Get(osn::CHATS_RECORDS, false);
    const int32_t key = b;
    std::string stored;
    ASSERT_TRUE(records.Get(ext::SliceValue(&key, 4), stored));
    ASSERT_EQ(stored.size(), 2114u);

    // Loaded again as it was.
    ASSERT_TRUE(store.Init());
    EXPECT_EQ(Summary(b).unread_count, 2);
    // A record cut short is rebuilt from the newest message.
    ASSERT_TRUE(records.Set(ext::SliceValue(&key, 4), stored.substr(0, 2000)));
    ASSERT_TRUE(store.Init());
    EXPECT_EQ(Summary(b).last_message_time, 200);
    EXPECT_EQ(ContentText(*Summary(b).last_message.Message()), "second");
    EXPECT_EQ(Summary(b).unread_count, 0); // counts are not rebuilt
    // A record whose stored message does not add up keeps its counts and loses the message.
    std::string damaged = stored;
    damaged[64] = char(0xFF), damaged[65] = char(0x07); // a size of 2047 for a smaller message
    ASSERT_TRUE(records.Set(ext::SliceValue(&key, 4), damaged));
    ASSERT_TRUE(store.Init());
    EXPECT_EQ(Summary(b).unread_count, 2);
    EXPECT_EQ(Summary(b).last_message_time, 0);
    EXPECT_EQ(int(Summary(b).last_message.size), 0);
    records.Empty();
}

TEST_F(ChatStore, ACommunitysGreetingsNameTheirSpeakerAndItsSendTime)
{
    const osn::Contact* club = node.AddCommunity(40);
    const osn_contact c = club->Handle;
    EXPECT_EQ(store.GetLatestCommunitySendTime(b), ChatsAppStore::NOT_A_COMMUNITY_TIME);
    MessageSpec post = From(-2, 800, 1);
    post.greeting = GreetingFrom(2); // Bob speaks in the community
    ASSERT_EQ(Save(c, post), 16);
    EXPECT_EQ(store.GetLatestCommunitySendTime(c), 800);
    const osn_message* m = owned(store.FindMessage(c, 800, -1, 1));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Val(m->sender), b);
    // In the partner chat a greeting is a label: the sender stays.
    const osn::Contact* partner = node.AddCommunity(41, osn::CONTACT_PARTNER_COMMUNITY);
    ASSERT_EQ(osn_contact(partner->Handle), 15);
    post.sender = 15;
    ASSERT_EQ(Save(15, post), 16);
    m = owned(store.FindMessage(15, 800, -1, 1));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Val(m->sender), 15);
}
} // namespace
