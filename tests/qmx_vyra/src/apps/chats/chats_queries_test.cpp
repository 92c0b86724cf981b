// The chat store's read side and deletions over a real user store: pages in both directions,
// exact finds, deletions that keep keys, greetings lists, chat lists and counts.
#include "qmx_vyra/src/apps/chats/chats_app_store.h"

#include "qmx_vyra/src/base/greeting_open_address.h"
#include "qmx_vyra/src/base/user_storage.h"
#include "tests/qmx_vyra/src/apps/chats/chats_fixture.h"

#include <gtest/gtest.h>

namespace
{
using namespace chats_testing;
using osn::ChatsAppStore;
using Times_ = std::vector<int64_t>;

// Fills a real store with a few messages at round times, then checks what queries and deletions
// return. From describes a message, Save builds and stores it, and Page runs a search and reduces
// the result to its times, so a page can be compared as a plain list. The store is built on the
// node, so node comes first, and SetUp has to initialise the store before a test saves.
struct ChatQueries : ::testing::Test
{
    FakeAppNode node;
    ChatsAppStore store{node};
    const osn::Contact* bob = node.AddPerson(2);
    const osn::Contact* carol = node.AddPerson(3);
    osn_contact b = bob->Handle, c = carol->Handle;
    Owned owned;

    void SetUp() override { ASSERT_TRUE(store.Init()); }
    MessageSpec From(osn_contact sender, int64_t time, uint32_t crc, const std::string& text = "hi")
    {
        MessageSpec s;
        s.sender = sender, s.timestamp = time, s.crc = crc, s.payload = text;
        return s;
    }
    // Insists on 16, a newly stored message, so each call needs a key not used before in that
    // chat. Tests that expect a repeat call SaveMessage directly.
    void Save(osn_contact chat, const MessageSpec& spec)
    {
        ASSERT_EQ(store.SaveMessage(chat, Build(spec), false), 16);
    }
    // Bob's chat at 100, 200, ..., 500, and Carol's at 300 and 600 beside it.
    void Fill()
    {
        // Message i has time 100 * i and CRC i, so the one at 300 has CRC 3. Later lookups rely on
        // this pairing.
        for(int i = 1; i <= 5; i++)
            Save(b, From(b, 100 * i, uint32_t(i)));
        // Carol's 300 equals one of Bob's times, so a page that strayed into the other chat would
        // show a wrong list.
        Save(c, From(c, 300, 9));
        Save(c, From(c, 600, 10));
    }
    Times_ Page(osn_contact chat, int64_t from, int64_t to, int count, bool media = false)
    {
        // Times gives an empty list for a null result too, so a comparison with an empty page does
        // not tell null from a list of none.
        return Times(owned(store.SearchMessageByChat(chat, from, to, count, media)));
    }
};

TEST_F(ChatQueries, PagesGoBackNewestFirstAndForwardOldestFirst)
{
    Fill();
    struct Case
    {
        int64_t from, to;
        int count;
        Times_ times;
    };
    // The order of the two bounds picks the direction: from above to goes back in time, from below
    // to goes forward. From is included and to is not. For {450, 0, 2} the page starts at 400, the
    // first message not newer than 450, adds 300 and stops at the count.
    const Case cases[] = {
        {500, 200, 10, {500, 400, 300}}, // (to, from]
        {450, 0, 2, {400, 300}},         // stops at the count
        {LLONG_MAX, LLONG_MIN, 10, {500, 400, 300, 200, 100}},
        {200, 500, 10, {200, 300, 400}}, // [from, to)
        {250, LLONG_MAX, 2, {300, 400}},
        {LLONG_MIN, LLONG_MAX, 10, {100, 200, 300, 400, 500}},
        {600, LLONG_MAX, 10, {}}, // past the chat's newest
        {50, 40, 10, {}},
    };
    for(const Case& k : cases)
        EXPECT_EQ(Page(b, k.from, k.to, k.count), k.times) << k.from << " " << k.to;
    // Carol's chat, the family's last: a forward page that starts past every key.
    EXPECT_EQ(Page(c, 100, LLONG_MAX, 10), (Times_{300, 600}));
    EXPECT_EQ(Page(c, 601, LLONG_MAX, 10), Times_{});
    // Equal times follow the byte order of their stored (little-endian) CRCs.
    Save(b, From(b, 300, 0x01000000));
    // The window (299, 300] holds the two messages at 300. CRC 3 is stored as 03 00 00 00 and
    // 0x01000000 as 00 00 00 01, so the larger number sorts first.
    EXPECT_EQ(Page(b, 300, 299, 10), (Times_{300, 300}));
    EXPECT_EQ(Val(owned(store.SearchMessageByChat(b, 300, 299, 10, false))->messages[0]->msg_crc),
              0x01000000u);
}

TEST_F(ChatQueries, MediaOnlyPagesTakeCompoundsOfPicturesAndSoundsOnly)
{
    // Builds an 11-byte payload: the metadata kind, a four-byte length of 6, and six zero bytes as
    // the metadata.
    auto compound = [](uint8_t metadata_kind)
    {
        std::string payload(1, char(metadata_kind));
        const uint32_t n = 6;
        payload.append(reinterpret_cast<const char*>(&n), 4).append(6, '\0');
        return payload;
    };
    MessageSpec picture = From(b, 100, 1, compound(osne_mime_image_metadata));
    picture.kind = osne_mime_compound;
    MessageSpec sound = From(b, 200, 2, compound(osne_mime_audio_metadata));
    sound.kind = osne_mime_compound;
    Save(b, picture);
    Save(b, sound);
    Save(b, From(b, 300, 3, "text"));
    // The text at 300 is the newest message in range, so a media page has to step over it to reach
    // the two compounds.
    EXPECT_EQ(Page(b, 1000, 0, 10, true), (Times_{200, 100}));
    EXPECT_EQ(Page(b, 1000, 0, 10, false), (Times_{300, 200, 100}));
}

TEST_F(ChatQueries, FindsAndDeletionsNeedTheExactKey)
{
    Fill();
    EXPECT_EQ(owned(store.FindMessage(b, 300, -1, 4)), nullptr); // a neighbour's CRC
    EXPECT_EQ(owned(store.FindMessage(b, 301, -1, 3)), nullptr);
    // The time and CRC match Bob's message, so the sender alone makes this find fail.
    EXPECT_EQ(owned(store.FindMessage(b, 300, c, 3)), nullptr); // another sender
    EXPECT_NE(owned(store.FindMessage(b, 300, b, 3)), nullptr);
    EXPECT_FALSE(store.DeleteMessageByChatCRC(b, 300, -1, 4));
    EXPECT_FALSE(store.DeleteMessageByChatCRC(b, 300, c, 3));
    EXPECT_TRUE(store.DeleteMessageByChatCRC(b, 500, -1, 5));
    EXPECT_FALSE(store.DeleteMessageByChatCRC(b, 500, -1, 5)); // already empty
    // With 500 deleted, the summary falls back to the newest message left, at 400.
    EXPECT_EQ(store._GetChatSession(b)->record.last_message_time, 400);
    EXPECT_EQ(store.SaveMessage(b, Build(From(b, 500, 5)), false), 0); // still known
}

TEST_F(ChatQueries, DeletingAChatKeepsItsKeys)
{
    Fill();
    // The result counts the messages emptied. The keys stay, which is why saving 300 again is
    // refused below and a second deletion finds 0.
    EXPECT_EQ(store.DeleteChat(b), 5);
    EXPECT_EQ(Page(b, LLONG_MAX, LLONG_MIN, 10), Times_{});
    EXPECT_EQ(store.SaveMessage(b, Build(From(b, 300, 3)), false), 0);
    EXPECT_EQ(Page(b, LLONG_MAX, LLONG_MIN, 10), Times_{});
    EXPECT_EQ(Page(c, LLONG_MAX, LLONG_MIN, 10), (Times_{600, 300}));
    EXPECT_EQ(store.DeleteChat(b), 0);
    EXPECT_EQ(store._GetChatSession(b)->record.last_message_time, 0); // rebuilt with nothing left
}

TEST_F(ChatQueries, DeletingAWindowByItsTimesAndSender)
{
    Fill();
    Save(b, From(0, 250, 7));                                // the user's own
    EXPECT_EQ(store.DeleteMessageByChat(b, 50, 0, -1), 0);   // the newest key reached is older: nothing
    // Unlike a search, a deletion includes its lower bound: the message at 200 goes as well.
    EXPECT_EQ(store.DeleteMessageByChat(b, 400, 200, b), 3); // 400, 300, 200, not the user's 250
    EXPECT_EQ(Page(b, LLONG_MAX, LLONG_MIN, 10), (Times_{500, 250, 100}));
    EXPECT_EQ(store.DeleteMessageByChat(b, 1000, 600, -1), 0); // 500 lies outside the window
    // The sender -1 takes in everybody, so the three left at 500, 250 and 100 go, the user's own
    // among them.
    EXPECT_EQ(store.DeleteMessageByChat(b, LLONG_MAX, 0, -1), 3);
    EXPECT_EQ(Page(b, LLONG_MAX, LLONG_MIN, 10), Times_{});
}

TEST_F(ChatQueries, ADamagedRecordEndsADeletionEarly)
{
    Fill();
    ext::RocksDB messages;
    messages = node.GetUserStorage().GetDatabase().Get(osn::CHATS_MESSAGES, false);
    // Chat, time and CRC are those Fill used for 300, so the write replaces that message's value
    // instead of adding a key.
    const osn::ChatMessageKey damaged(b, 300, 3);
    ASSERT_TRUE(messages.Set(ext::SliceValue(&damaged, sizeof(damaged)), "not a record"));
    // The deletion runs from the newest back and stops at the value it cannot parse, so 200 and
    // 100 survive it.
    EXPECT_EQ(store.DeleteMessageByChat(b, LLONG_MAX, 0, -1), 2);     // 500 and 400
    EXPECT_EQ(Page(b, LLONG_MAX, LLONG_MIN, 10), (Times_{200, 100})); // the damaged one is skipped
    EXPECT_EQ(store._GetChatSession(b)->record.last_message_time, 0); // its newest value does not parse
    messages.Empty();
}

struct Greetings : ChatQueries
{
    // Files a greeting as from a stranger: sender -2, with the seed's address in the greeting
    // block. That address, not the sender, tells strangers apart.
    void Hello(uint8_t seed, int64_t time, uint32_t crc)
    {
        MessageSpec hello = From(-2, time, crc);
        hello.greeting = GreetingFrom(seed);
        Save(osn::CHAT_GREETINGS, hello);
    }
};

TEST_F(Greetings, ListedByStrangerNewestFirstAndFilteredByTheView)
{
    Hello(9, 100, 1);
    Hello(8, 200, 2);
    Hello(9, 300, 3);
    Hello(2, 400, 4); // Bob, a contact, wrote before he was one
    // Four greetings come from three addresses, since seed 9 wrote twice.
    EXPECT_EQ(owned(store.ListNeverReadUID())->count, 3u);
    // Each stranger is shown by the newest greeting: 400 for seed 2, 300 for seed 9 and 200 for
    // seed 8. The older one at 100 appears when seed 9 is searched for.
    EXPECT_EQ(Times(owned(store.ListUID())), (Times_{400, 300, 200}));
    EXPECT_EQ(Times(owned(store.SearchGreetingByUID(FakeAppNode::AddressOf(9)))), (Times_{300, 100}));
    // With a view selected that does not hold Bob, his greetings are left out.
    node.all_views = false;
    // Seeds 8 and 9 have no record in the book, and the view does not hide them.
    EXPECT_EQ(owned(store.ListNeverReadUID())->count, 2u);
    EXPECT_EQ(Times(owned(store.ListUID())), (Times_{300, 200}));
    node.in_view.insert(b);
    EXPECT_EQ(Times(owned(store.ListUID())), (Times_{400, 300, 200}));
}

TEST_F(Greetings, NukedGreetingsStayUnreadUntilAllAreRead)
{
    Hello(9, 100, 1);
    Hello(9, 200, 2);
    EXPECT_TRUE(store.NukeGreetingByUID(FakeAppNode::AddressOf(9)));
    EXPECT_FALSE(store.NukeGreetingByUID(FakeAppNode::AddressOf(9)));
    EXPECT_EQ(owned(store.SearchGreetingByUID(FakeAppNode::AddressOf(9))), nullptr);
    // The stranger is still counted though both greetings are gone: being unread is kept apart
    // from the messages, and ReadAllGreeting is what clears it.
    EXPECT_EQ(owned(store.ListNeverReadUID())->count, 1u);
    store.ReadAllGreeting();
    const osn_messages* none = owned(store.ListNeverReadUID());
    ASSERT_NE(none, nullptr); // answered even when empty
    EXPECT_EQ(none->count, 0u);
    EXPECT_EQ(none->chat, osn::CHAT_GREETINGS);
}

TEST_F(Greetings, SpeakersAreEachGreetingsOpenAddressOnce)
{
    // The text comes with its length and belongs to the caller, who frees it after copying.
    osn_cstr none = store.ListSpeaker(b);
    EXPECT_EQ(std::string(none.text, none.length), "[]");
    osn_free(const_cast<char*>(none.text));
    const osn::Contact* club = node.AddCommunity(40);
    for(auto [seed, time] : {std::pair<uint8_t, int64_t>{9, 100}, {8, 200}, {9, 300}})
    {
        MessageSpec post = From(-2, time, uint32_t(time));
        post.greeting = GreetingFrom(seed);
        ASSERT_EQ(store.SaveMessage(club->Handle, Build(post), false), 16);
    }
    // Three posts by two speakers: seed 9 wrote at 100 and 300 but is named once.
    osn_cstr speakers = store.ListSpeaker(club->Handle);
    const std::string text(speakers.text, speakers.length);
    osn_free(const_cast<char*>(speakers.text));
    rt::String nine, eight;
    const std::string g9 = GreetingFrom(9), g8 = GreetingFrom(8);
    // The expected addresses are worked out from the same greeting bytes the posts carried, so the
    // comparison covers the exact text, down to the space after the opening bracket.
    ASSERT_TRUE(osn::_details::GreetingToOpenAddrStr(reinterpret_cast<const uint8_t*>(g9.data()), nine));
    ASSERT_TRUE(osn::_details::GreetingToOpenAddrStr(reinterpret_cast<const uint8_t*>(g8.data()), eight));
    EXPECT_EQ(nine.GetLength(), 104u);
    EXPECT_EQ(text,
              "[ \"" + std::string(nine.Begin(), 104) + "\",\"" + std::string(eight.Begin(), 104) + "\"]");
}

TEST_F(ChatQueries, ChatListsComeLatestFirstAndSkipUnknownChats)
{
    Fill();
    const osn::Contact* dave = node.AddPerson(4); // a chat without messages
    // The block is a four-byte count followed by room for four entries, zeroed so that fields not
    // set below start at 0.
    std::vector<uint8_t> block(4 + 4 * sizeof(osn_chatinfo), 0);
    auto* chats = reinterpret_cast<osn_chats*>(block.data());
    chats->count = 4;
    const osn_contact asked[] = {b, 4242, c, b};
    for(int i = 0; i < 4; i++)
        chats->chats[i].chat = asked[i];
    chats->chats[3].unread_count = -7; // an entry left as it was
    chats->chats[3].chat = dave->Handle;
    chats->chats[1].chat = 4242;
    // The list asks for Bob, 4242, Carol and Dave. The three known chats are sorted into the first
    // slots and the last slot is not written, so its -7 survives.
    ASSERT_TRUE(store.Populate(chats));
    EXPECT_EQ(Val(chats->chats[0].chat), c);                         // 600
    EXPECT_EQ(Val(chats->chats[1].chat), b);                         // 500
    EXPECT_EQ(Val(chats->chats[2].chat), osn_contact(dave->Handle)); // order time 1
    EXPECT_EQ(Val(chats->chats[3].unread_count), -7);
    EXPECT_EQ(Val(chats->chats[0].last_time), 600);
    // The last message of a filled entry is the caller's to free. The loop ends at three, the
    // number of known chats.
    for(int i = 0; i < 3; i++)
        osn_free(Val(chats->chats[i].last_message));
    // Equal order times: the higher handle first.
    std::vector<uint8_t> two(4 + 2 * sizeof(osn_chatinfo), 0);
    auto* pair = reinterpret_cast<osn_chats*>(two.data());
    pair->count = 2;
    const osn::Contact* erin = node.AddPerson(5);
    const osn_contact d = dave->Handle, e = erin->Handle;
    // The lower handle goes in first, so the expected order is reached only if Populate swaps the
    // two.
    pair->chats[0].chat = std::min(d, e);
    pair->chats[1].chat = std::max(d, e);
    ASSERT_TRUE(store.Populate(pair));
    EXPECT_EQ(Val(pair->chats[0].chat), std::max(d, e));
    EXPECT_EQ(store.GetChatInfo(4242), nullptr);
    osn_chatinfo* info = store.GetChatInfo(b);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Val(info->unread_count), 5);
    // The message is freed before the info block, because the pointer to it lies inside that
    // block.
    osn_free(Val(info->last_message));
    osn_free(info);
}

TEST_F(ChatQueries, CountsTakeOnlyWhatContactsWrote)
{
    Fill();
    Save(b, From(0, 600, 11));  // the user's, on another device
    Save(b, From(-2, 700, 12)); // a stranger's
    // Seven messages are now stored, but the one from the user and the one from a stranger do not
    // count, which leaves Bob's five.
    EXPECT_EQ(store.GetMessageCountByChat(b, false), 5);
    // A read time equal to the newest message's keeps one unread and a later one clears the count,
    // so both are given: 700 is the newest time and 701 lies past it.
    store.UpdateChatSessionByReadTime(b, 700);
    store.UpdateChatSessionByReadTime(b, 701);
    EXPECT_EQ(store.GetMessageCountByChat(b, true), 0);
    Save(b, From(b, 800, 13));
    // Bob's message at 800 is newer than the read time, so it is the one unread message among his
    // six.
    EXPECT_EQ(store.GetMessageCountByChat(b, true), 1);
    EXPECT_EQ(store.GetMessageCountByChat(4242, false), 0);
}

TEST_F(ChatQueries, ArchiveAndActivate)
{
    Fill();
    // Both network times lie far above the newest message at 500, so the archive and order times
    // checked below cannot come from a message.
    node.social.network_time = 5000;
    EXPECT_TRUE(store.ArchiveMessageByChat(b));
    EXPECT_EQ(store.GetChatArchiveTime(b), 5000);
    node.social.network_time = 6000;
    EXPECT_TRUE(store.ActiveChat(b));
    EXPECT_EQ(store.GetChatArchiveTime(b), 0);
    EXPECT_EQ(store._GetChatSession(b)->GetOrderTime(), 6000);
    EXPECT_FALSE(store.ArchiveMessageByChat(4242));
    // An unknown chat answers 0, the same as a chat that is not archived, so the time alone does
    // not tell them apart.
    EXPECT_EQ(store.GetChatArchiveTime(4242), 0);
}
} // namespace
