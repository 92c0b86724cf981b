// The feed store: posts, replies and likes of one community saved once, paged newest first,
// notifications for the user, deletions of whole reply trees, and revocations that count only
// from the author of what they revoke.
#include "qmx_vyra/src/apps/chats/feed_app_store.h"

#include "qmx_vyra/src/apps/chats/chats_app.h"
#include "tests/qmx_vyra/src/apps/chats/chats_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace chats_testing;
using osn::FeedAppStore;

namespace
{
// Drives a FeedAppStore through one test community at a time and checks what its searches give
// back. Feed sets up a fake node, the chats app and the store, turns short calls such as Post or
// Like into whole decoded messages and passes them to SaveMessage. What is read back is reduced to
// times, kinds or number pairs that compare easily. Author, time and crc together name a message,
// and a quote of the same three ties a reply, like or revoke to it. Rows pile up within a test, so
// its calls depend on their order.
constexpr uint8_t USER = 1, ALICE = 2, BOB = 3;

osn_media_quote QuoteOf(uint8_t author, int64_t time, uint32_t crc)
{
    osn_media_quote quote;
    std::memcpy(quote.sender, FakeAppNode::AddressOf(author).Bytes, 32);
    quote.timestamp = time, quote.msg_crc = crc;
    return quote;
}

struct Feed
{
    // Declaration order matters from here to the store: chats is built on node, and store on both,
    // so each must exist before the next and is destroyed after it.
    FakeAppNode node;
    osn::ChatsApp chats{node};
    FeedAppStore store{node, chats};
    osn_contact community = 0;
    Owned owned;

    explicit Feed(bool followed = false, bool owned_community = false)
    {
        EXPECT_TRUE(chats.Init());
        EXPECT_TRUE(store.Init());
        osn::ContactCommunity* record = vyra_testing::MakeCommunity(node.social, 40, owned_community, true);
        // The flag is added to the relationship bits MakeCommunity has set, and before the record
        // goes into the book.
        if(followed)
            record->SetRelationship(record->GetRelationship() | osn::COMMUNITY_FOLLOWED);
        community = node.book._InsertContact(record)->Handle;
    }
    ~Feed()
    {
        // The reverse of the order in which Init was called, since the store works with the chats
        // app.
        store.Term();
        chats.Term();
    }
    // The author travels in the greeting alone: spec.sender keeps its default of 20 for everybody,
    // so the store can tell Alice from Bob by nothing else here. Posts and replies share the
    // default action 4097, while likes pass 4100 and revokes 4099.
    MessageBlock Message(uint8_t author, int64_t time, uint32_t crc, uint8_t kind, std::string payload,
                         uint16_t action = 4097)
    {
        MessageSpec spec;
        spec.timestamp = time, spec.crc = crc, spec.app = 3, spec.action = action, spec.kind = kind;
        spec.payload = std::move(payload);
        spec.greeting = GreetingFrom(author);
        return Build(spec);
    }
    bool Post(uint8_t author, int64_t time, uint32_t crc)
    {
        return store.SaveMessage(community, Message(author, time, crc, osne_mime_text_utf8, "post"));
    }
    // A quote payload is the raw quote followed by an inner content record. Five zero bytes are
    // the smallest such record: kind 0 and a 32-bit length of 0.
    bool Reply(uint8_t author, int64_t time, uint32_t crc, const osn_media_quote& to)
    {
        return store.SaveMessage(community,
                                 Message(author, time, crc, osne_mime_quote, Raw(to) + std::string(5, '\0')));
    }
    bool Like(uint8_t author, int64_t time, uint32_t crc, const osn_media_quote& to, uint8_t state)
    {
        // The inner record holds one byte: its kind, the length 1 in little-endian order, then the
        // state, where 1 likes and 0 takes the like back.
        std::string inner = {char(osne_mime_binary), 1, 0, 0, 0, char(state)};
        return store.SaveMessage(community,
                                 Message(author, time, crc, osne_mime_quote, Raw(to) + inner, 4100));
    }
    // The result is SaveMessage's own: true says the revoke was accepted, not that it hit a post,
    // and false comes back when the quote names somebody other than the sender.
    bool Revoke(uint8_t author, int64_t time, uint32_t crc, const osn_media_quote& what)
    {
        return store.SaveMessage(
            community, Message(author, time, crc, osne_mime_quote, Raw(what) + std::string(5, '\0'), 4099));
    }
    static std::string Raw(const osn_media_quote& quote)
    {
        return std::string(reinterpret_cast<const char*>(&quote), sizeof(quote));
    }
    // Times run downwards: from is the upper end and included, to is the lower end and left out.
    // Without a quote the posts are listed, with one the replies to that message.
    std::vector<int64_t> Page(int64_t from, int64_t to, int count, const osn_media_quote* quote = nullptr)
    {
        return Times(owned(store.SearchMessage(community, from, to, count, quote)));
    }
    // False for a blanked row as well as for one that was not stored, since both searches return
    // null.
    bool Visible(int64_t time, uint32_t crc)
    {
        return owned(store.SearchMessage(community, time, crc, nullptr));
    }
    std::vector<uint32_t> Kinds()
    {
        osn_feed_notifications list = store.SearchNotifications(INT64_MAX, 0, 100);
        std::vector<uint32_t> kinds;
        for(uint32_t i = 0; i < list.count; i++)
            kinds.push_back(list.items[i].kind);
        // The list belongs to the caller, so it is released once the kinds have been copied out.
        osn_free(list.items);
        return kinds;
    }
    std::pair<int, int> Likes(const osn_media_quote& post)
    {
        // The summary is one byte for the user's own like followed by a 32-bit count. The count
        // starts at offset 1, off its boundary, hence the memcpy. The pair -1, -1 stands for no
        // summary at all, which differs from 0, 0 after all likes are withdrawn.
        const uint8_t* summary = store.GetlikeStatus(community, &post);
        if(!summary)
            return {-1, -1};
        uint32_t count;
        std::memcpy(&count, summary + 1, 4);
        return {summary[0], int(count)};
    }
};
} // namespace

TEST(FeedStore, PostsAreSavedOncePagedNewestFirstAndLikesNeverListed)
{
    Feed f;
    ASSERT_TRUE(f.Post(ALICE, 100, 1));
    ASSERT_TRUE(f.Post(BOB, 200, 2));
    ASSERT_TRUE(f.Post(ALICE, 300, 3));
    EXPECT_FALSE(f.Post(ALICE, 300, 3)); // a repeated delivery
    const osn_media_quote second = QuoteOf(BOB, 200, 2);
    ASSERT_TRUE(f.Reply(ALICE, 250, 4, second));
    ASSERT_TRUE(f.Like(ALICE, 260, 5, second, 1));

    EXPECT_EQ(f.Page(300, 0, 10), (std::vector<int64_t>{300, 200, 100}));
    EXPECT_EQ(f.Page(300, 100, 10), (std::vector<int64_t>{300, 200})); // to < time <= from
    EXPECT_EQ(f.Page(300, 0, 2), (std::vector<int64_t>{300, 200}));
    // The like at 260 carries the same quote as the reply at 250, yet just the reply is listed.
    EXPECT_EQ(f.Page(INT64_MAX, 0, 10, &second), (std::vector<int64_t>{250}));
    // A reversed range, an empty one, a count of zero and a contact that is not this community all
    // give null instead of an empty list.
    EXPECT_EQ(f.store.SearchMessage(f.community, 100, 300, 10, nullptr), nullptr);
    EXPECT_EQ(f.store.SearchMessage(f.community, 300, 300, 10, nullptr), nullptr);
    EXPECT_EQ(f.store.SearchMessage(f.community, 300, 0, 0, nullptr), nullptr);
    EXPECT_EQ(f.store.SearchMessage(osn::CONTACT_DEV_TEAM, 300, 0, 10, nullptr), nullptr);
}

TEST(FeedStore, TheSingleSearchesFindByQuoteAuthorOrFallBackToTimeAndCrc)
{
    Feed f;
    ASSERT_TRUE(f.Post(ALICE, 100, 1));
    const osn_media_quote post = QuoteOf(ALICE, 100, 1);
    ASSERT_TRUE(f.Reply(BOB, 150, 2, post));
    osn_message* quoted = f.owned(f.store.SearchQuotedMessage(f.community, post));
    ASSERT_NE(quoted, nullptr);
    EXPECT_EQ(Val(quoted->timestamp), 100);
    EXPECT_EQ(f.store.SearchQuotedMessage(f.community, QuoteOf(BOB, 100, 1)), nullptr); // another author

    // Under its quote, and without one through the walk of the whole community.
    EXPECT_NE(f.owned(f.store.SearchMessage(f.community, 150, 2, &post)), nullptr);
    EXPECT_NE(f.owned(f.store.SearchMessage(f.community, 150, 2, nullptr)), nullptr);
    // The time fits the reply but the crc does not, and both have to match.
    EXPECT_EQ(f.store.SearchMessage(f.community, 150, 3, nullptr), nullptr);
}

TEST(FeedStore, ContentlessAndEarlyRevokedPostsLeaveEmptyRowsButOnlyForTheirAuthor)
{
    Feed f;
    // The false result does not mean nothing was written: the row takes the key, which is why the
    // proper post after it is refused like a repeat.
    EXPECT_FALSE(f.store.SaveMessage(f.community, f.Message(ALICE, 100, 1, osne_mime_null, "")));
    EXPECT_FALSE(f.Post(ALICE, 100, 1)); // its key stays
    EXPECT_FALSE(f.Visible(100, 1));

    // Revokes that came first: Alice's of her post, and Bob's forged one of another of hers.
    EXPECT_TRUE(f.Revoke(ALICE, 500, 10, QuoteOf(ALICE, 200, 2)));
    EXPECT_FALSE(f.Revoke(BOB, 501, 11, QuoteOf(ALICE, 300, 3)));
    EXPECT_TRUE(f.Revoke(BOB, 502, 12, QuoteOf(BOB, 400, 4))); // names Bob, but the post is Alice's
    // The revoke saved above was waiting for this author, time and crc, so the post is turned down
    // on arrival. The next two go through: Bob's forged revoke was not kept, and his other one
    // waits for a post by Bob.
    EXPECT_FALSE(f.Post(ALICE, 200, 2));
    EXPECT_TRUE(f.Post(ALICE, 300, 3));
    EXPECT_TRUE(f.Post(ALICE, 400, 4));
    EXPECT_EQ(f.Page(INT64_MAX, 0, 10), (std::vector<int64_t>{400, 300})); // revokes are never shown
}

TEST(FeedStore, OnlyTheAuthorsRevokeBlanksAPost)
{
    Feed f;
    ASSERT_TRUE(f.Post(ALICE, 100, 1));
    const osn_media_quote post = QuoteOf(ALICE, 100, 1);
    // Bob claims Alice's authorship, then names himself: neither touches her post.
    EXPECT_FALSE(f.Revoke(BOB, 200, 2, post));
    // Accepted because sender and quoted author agree, but no row matches Bob with time 100 and
    // crc 1, so Alice's post stays.
    EXPECT_TRUE(f.Revoke(BOB, 201, 3, QuoteOf(BOB, 100, 1)));
    EXPECT_TRUE(f.Visible(100, 1));
    EXPECT_EQ(f.Page(INT64_MAX, 0, 10), (std::vector<int64_t>{100}));
    EXPECT_TRUE(f.Revoke(ALICE, 300, 4, post));
    EXPECT_FALSE(f.Visible(100, 1));
    EXPECT_EQ(f.Page(INT64_MAX, 0, 10), (std::vector<int64_t>{}));
}

TEST(FeedStore, LikesKeepEachLikersLatestStateTheCountAndTheOwnByte)
{
    Feed f;
    ASSERT_TRUE(f.Post(USER, 100, 1));
    const osn_media_quote post = QuoteOf(USER, 100, 1);
    // Before the first like there is no summary, rather than one with a zero count.
    EXPECT_EQ(f.Likes(post), std::make_pair(-1, -1));
    ASSERT_TRUE(f.Like(BOB, 500, 2, post, 1));
    EXPECT_EQ(f.Likes(post), std::make_pair(0, 1));
    ASSERT_TRUE(f.Like(BOB, 400, 3, post, 0)); // older than Bob's state: nothing changes
    EXPECT_EQ(f.Likes(post), std::make_pair(0, 1));
    ASSERT_TRUE(f.Like(USER, 450, 4, post, 1));
    EXPECT_EQ(f.Likes(post), std::make_pair(1, 2));
    ASSERT_TRUE(f.Like(BOB, 600, 5, post, 0));
    EXPECT_EQ(f.Likes(post), std::make_pair(1, 1));
    // The last like is gone and the summary stays, now reading 0, 0.
    ASSERT_TRUE(f.Like(USER, 610, 6, post, 0));
    EXPECT_EQ(f.Likes(post), std::make_pair(0, 0));
    ASSERT_TRUE(f.Like(BOB, 700, 7, post, 1)); // a second like after an unlike
    // Bob's likes at 500 and 700 leave one notification between them, and the user's own like at
    // 450 leaves none.
    EXPECT_EQ(f.Kinds(), (std::vector<uint32_t>{osn::FEED_NOTIFY_LIKE_POST}));
}

TEST(FeedStore, NotificationsOfEveryKindAreFoundAndDeletedByCommunityTimeAndCrc)
{
    // The community has to be followed for Alice's post to notify; the replies and likes notify
    // because they answer the user.
    Feed f(true);
    ASSERT_TRUE(f.Post(ALICE, 100, 1)); // 1: followed
    ASSERT_TRUE(f.Post(USER, 200, 2));  // the user's own: none
    const osn_media_quote mine = QuoteOf(USER, 200, 2);
    ASSERT_TRUE(f.Reply(BOB, 300, 3, mine));                    // 4: reply to the user's post
    ASSERT_TRUE(f.Like(BOB, 310, 4, mine, 1));                  // 2: like of it
    ASSERT_TRUE(f.Reply(USER, 400, 5, QuoteOf(ALICE, 100, 1))); // the user's reply
    const osn_media_quote my_reply = QuoteOf(USER, 400, 5);
    ASSERT_TRUE(f.Reply(ALICE, 500, 6, my_reply));   // 5: reply to the user's reply
    ASSERT_TRUE(f.Like(ALICE, 510, 7, my_reply, 1)); // 3: like of it
    // Newest first, so the kinds belong to the times 510, 500, 310, 300 and 100.
    EXPECT_EQ(f.Kinds(), (std::vector<uint32_t>{3, 5, 2, 4, 1}));

    // A quote that fits nothing stored. The notification is still found by community, time and
    // crc, so the quote does not decide the match.
    const osn_media_quote other = QuoteOf(BOB, 1, 1);
    osn_feed_notification* found = f.store.SearchNotification(f.community, 300, 3, &other);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(Val(found->kind), 4u);
    osn_free(found);
    EXPECT_EQ(f.store.SearchNotification(f.community, 300, 9, nullptr), nullptr);
    EXPECT_TRUE(f.store.DeleteNotification(f.community, 300, 3, nullptr));
    EXPECT_FALSE(f.store.DeleteNotification(f.community, 300, 3, nullptr));
    EXPECT_EQ(f.Kinds(), (std::vector<uint32_t>{3, 5, 2, 1}));
    // The notified message's copy outlives the post's row.
    EXPECT_TRUE(f.store.NukeHistory(f.community));
    EXPECT_NE(f.owned(f.store.SearchMessage(f.community, 500, 6, &my_reply)), nullptr);
    EXPECT_TRUE(f.store.CleanNotification());
    EXPECT_TRUE(f.Kinds().empty());
    // Cleaning a list that is already empty succeeds too.
    EXPECT_TRUE(f.store.CleanNotification());
    osn_feed_notifications none = f.store.SearchNotifications(0, 100, 10);
    EXPECT_EQ(none.count, 0u);
}

TEST(FeedStore, TheUsersOwnReplyUpdatesTheChatWithoutNotifying)
{
    Feed f;
    auto last_time = [&]
    {
        // The chat info and its last message are separate allocations, so the message is freed
        // first, while the pointer to it can still be read.
        osn_chatinfo* info = f.chats.GetChatInfo(f.community);
        const int64_t time = info ? Val(info->last_time) : -1;
        if(info)
            osn_free(info->last_message);
        osn_free(info);
        return time;
    };
    ASSERT_TRUE(f.Post(USER, 100, 1));
    const int64_t before = last_time();
    // Makes sure that the 200 seen at the end comes from the reply and was not there before it.
    EXPECT_NE(before, 200);
    ASSERT_TRUE(f.Reply(USER, 200, 2, QuoteOf(USER, 100, 1)));
    EXPECT_TRUE(f.Kinds().empty());
    EXPECT_EQ(last_time(), 200);
}

TEST(FeedStore, DeletingAPostBlanksItsReplyTreeAndLikesAndASelfQuotingAnswerEnds)
{
    Feed f;
    ASSERT_TRUE(f.Post(ALICE, 100, 1));
    const osn_media_quote post = QuoteOf(ALICE, 100, 1);
    ASSERT_TRUE(f.Reply(BOB, 200, 2, post));
    const osn_media_quote reply = QuoteOf(BOB, 200, 2);
    ASSERT_TRUE(f.Reply(ALICE, 300, 3, reply));
    ASSERT_TRUE(f.Like(BOB, 110, 4, post, 1));
    ASSERT_TRUE(f.Like(ALICE, 210, 5, reply, 1));
    ASSERT_TRUE(f.Post(BOB, 400, 6));
    // An answer stored under the very quote it has itself, and one that leads back to the post
    // from below: neither is followed round again.
    ASSERT_TRUE(f.Reply(ALICE, 100, 1, post));
    // Saved although author, time and crc are those of the post: the quote a message is stored
    // under is part of what makes it a repeat or not.
    ASSERT_TRUE(f.Reply(ALICE, 100, 1, QuoteOf(ALICE, 300, 3)));

    EXPECT_TRUE(f.store.DeleteHistory(f.community, post, 0));
    EXPECT_EQ(f.Page(INT64_MAX, 0, 10), (std::vector<int64_t>{400}));
    EXPECT_TRUE(f.Page(INT64_MAX, 0, 10, &post).empty());
    // Bob's reply was blanked and so was the answer below it, which shows the deletion going down
    // more than one level.
    EXPECT_TRUE(f.Page(INT64_MAX, 0, 10, &reply).empty());
    EXPECT_EQ(f.Likes(post), std::make_pair(-1, -1));
    EXPECT_EQ(f.Likes(reply), std::make_pair(-1, -1));
    EXPECT_FALSE(f.store.DeleteHistory(f.community, QuoteOf(ALICE, 999, 9), 0));
}

TEST(FeedStore, LinksAndAStoreThatIsNotReady)
{
    Feed f;
    const osn_contact created = f.node.book.CreateCommunity("club", 0x10);
    ASSERT_TRUE(f.store.SaveLink(created, ""));
    rt::String link, expected;
    ASSERT_TRUE(f.store.LoadLink(created, link));
    ASSERT_TRUE(f.node.book.CreateCommunityEntryLink(created, expected));
    EXPECT_EQ(std::string(link.Begin(), link.GetLength()),
              std::string(expected.Begin(), expected.GetLength()));
    ASSERT_TRUE(f.store.SaveLink(f.community, "given"));
    // The same string is passed again, so LoadLink has to replace what it held and not append to
    // it.
    ASSERT_TRUE(f.store.LoadLink(f.community, link));
    EXPECT_EQ(std::string(link.Begin(), link.GetLength()), "given");
    EXPECT_FALSE(f.store.LoadLink(12345, link));

    // The destructor calls Term once more, so Term must bear being called twice.
    f.store.Term();
    EXPECT_FALSE(f.Post(ALICE, 100, 1));
    EXPECT_FALSE(f.store.CleanNotification() && f.store.IsReady());
    EXPECT_EQ(f.store.GetlikeStatus(f.community, nullptr), nullptr);
}
