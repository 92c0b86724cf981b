// The community, feed and discovery C calls on the signed-in user's real communities and feed
// store (in a child process of its own, "node" on its command line): every call's empty answer
// before the start; a created feed community's link, flags, data and follow state; posts, replies
// and notifications as they arrived in the store; a like with a null quote sends nothing; leaving
// erases the feed; discovery's listings and the platform parameter's given value.
#include "qmx_vyra/src/nodes/lib_api_feeds.h"

#include "qmx_vyra/src/base/qr_links.h"
#include "qmx_vyra/src/nodes/lib_api_contacts.h"
#include "qmx_vyra/src/nodes/lib_api_messages.h"
#include "qmx_vyra/src/nodes/lib_api_user.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "tests/qmx_vyra/src/apps/chats/message_blocks.h"
#include "tests/qmx_vyra/src/nodes/c_texts.h"
#include "tests/qmx_vyra/src/nodes/child_check.h"
#include "tests/qmx_vyra/support/fake_replicated_store.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
using testing_support::TempFolder;

using c_texts::Cstr;
using c_texts::Take;

osn_media_quote QuoteOf(const uint8_t address[32], int64_t time, uint32_t crc)
{
    osn_media_quote quote;
    std::memcpy(quote.sender, address, 32);
    quote.timestamp = time, quote.msg_crc = crc;
    return quote;
}

void CheckRefused()
{
    const osn_media_quote quote = {};
    const std::string text = "x";
    const osn_cstr t = Cstr(text);
    osn_cstr link = {7, "x"};
    CHILD_CHECK(osn_feed_get_link(&link, 40).length == 0 && link.length == 0);
    CHILD_CHECK(osn_feed_forward(40, 1, 1, 41, &t) == 0);
    CHILD_CHECK(osn_feed_get_history(40, LLONG_MAX, 0, 10, nullptr) == nullptr);
    CHILD_CHECK(osn_feed_search_history_by_quote(40, &quote) == nullptr);
    CHILD_CHECK(osn_feed_search_history(40, 1, 1, nullptr) == nullptr);
    CHILD_CHECK(!osn_feed_nuke_history(40) && !osn_feed_delete_history_by_quote(40, &quote));
    CHILD_CHECK(!osn_feed_set_like(40, &quote, true) && osn_feed_get_like_status(40, &quote) == nullptr);
    CHILD_CHECK(osn_feed_list_notification(LLONG_MAX, 0, 10).count == 0);
    CHILD_CHECK(osn_feed_get_notification(40, 1, 1, nullptr) == nullptr);
    CHILD_CHECK(!osn_feed_delete_notification(40, 1, 1, nullptr) && !osn_feed_clean_notification());
    CHILD_CHECK(osn_community_discovery(false, false, false).length == 0);
    CHILD_CHECK(osn_community_discovery(true, false, false).length == 0);
    CHILD_CHECK(osn_webrtc_list_server().length == 0);
    CHILD_CHECK(osn_order_list_platform_param(&t, &t).length == 0);
}

// A feed message of the author as the relay would have handed it to the store.
chats_testing::MessageBlock FeedMessage(const uint8_t author[32], int64_t time, uint32_t crc, uint8_t kind,
                                        const std::string& payload, uint16_t action = 4097)
{
    chats_testing::MessageSpec spec;
    spec.sender = -2, spec.timestamp = time, spec.crc = crc, spec.app = 3, spec.action = action;
    spec.kind = kind, spec.payload = payload;
    spec.greeting = chats_testing::Greeting(0);
    std::memcpy(spec.greeting.data(), author, 32);
    return chats_testing::Build(spec);
}

std::string Raw(const osn_media_quote& quote)
{
    return std::string(reinterpret_cast<const char*>(&quote), sizeof(quote));
}

void TheCallsReachTheRealCommunitiesAndFeed(const TempFolder& t)
{
    CheckRefused();
    vyra_testing::FakeReplicatedStoreMaker store;
    UseProcessOptions("-node");
    setenv("XDG_CONFIG_HOME", (t / "config").c_str(), 1);
    const std::string data = t / "data";
    const osn_cstr dir = Cstr(data);
    const osn_cstr passcode = {4, "main"};
    CHILD_CHECK(osn_init(&dir, nullptr, nullptr, nullptr, false) && osn_user_create(&passcode, 0));
    osn::QuorvelFullNode& node = *osn::StartedNode();

    // A public, linkable feed community of the user's: its flags, its link (also stored as the
    // feed's), its name and an 8-byte number.
    const std::string name = "garden";
    const osn_cstr n = Cstr(name);
    const osn_contact feed = osn_community_create(&n, true, true, false, true, false);
    CHILD_CHECK(feed > 15);
    CHILD_CHECK(osn_community_get_flag(feed, 0xFFFF) ==
                (osn::COMMUNITY_FLAG_PUBLIC | osn::COMMUNITY_FLAG_LINKABLE | osn::COMMUNITY_FLAG_FEED));
    CHILD_CHECK(osn_community_set_flag(feed, osn::COMMUNITY_FLAG_NSFW, true) & osn::COMMUNITY_FLAG_NSFW);
    CHILD_CHECK(osn_community_set_flag(feed, 0x0006, true) == 0); // several bits are refused
    // The feed's link was stored as the community was made, before its flags were.
    const std::string feed_prefix(osn::community_feed.Begin(), osn::community_feed.GetLength());
    CHILD_CHECK(Take(osn_community_create_link(feed)).rfind(feed_prefix, 0) == 0);
    osn_cstr stored = {};
    CHILD_CHECK(Take(osn_feed_get_link(&stored, feed)).rfind(feed_prefix, 0) == 0);
    const osn_cdata renamed = osn_community_get_data(feed, osn::COMMUNITY_DATA_NAME, nullptr);
    CHILD_CHECK(std::string(reinterpret_cast<const char*>(renamed.data), renamed.length) == name);
    osn_free(const_cast<uint8_t*>(renamed.data));
    CHILD_CHECK(osn_community_set_number(feed, osn::COMMUNITY_DATA_MSG_TTL, 0x1122334455667788ull) == 1);
    CHILD_CHECK(osn_community_get_number(feed, osn::COMMUNITY_DATA_MSG_TTL) == 0x1122334455667788ull);
    CHILD_CHECK(osn_feed_set_follow(feed, true) && osn_feed_get_follow_state(feed));
    CHILD_CHECK(osn_feed_set_follow(feed, false) && !osn_feed_get_follow_state(feed));
    CHILD_CHECK(!osn_feed_set_follow(2000, true)); // no community
    const std::string no_link = "just words";
    const osn_cstr w = Cstr(no_link);
    CHILD_CHECK(osn_community_add_bylink(&w) == -1000);

    // Posts and a reply as they arrived: the page, the answers, the searches, the reply's notice.
    osn::FeedAppStore& store_of_feed = node.GetUserModules().GetChatModules().feed;
    const uint8_t* me = node.GetMyAddress().Bytes;
    uint8_t alice[32];
    std::memset(alice, 0xA1, sizeof(alice));
    CHILD_CHECK(store_of_feed.SaveMessage(feed, FeedMessage(me, 100, 1, osne_mime_text_utf8, "first")));
    CHILD_CHECK(store_of_feed.SaveMessage(feed, FeedMessage(me, 200, 2, osne_mime_text_utf8, "second")));
    const osn_media_quote second = QuoteOf(me, 200, 2);
    CHILD_CHECK(store_of_feed.SaveMessage(
        feed, FeedMessage(alice, 300, 3, osne_mime_quote, Raw(second) + std::string(5, '\0'))));
    osn_messages* page = osn_feed_get_history(feed, LLONG_MAX, 0, 10, nullptr);
    CHILD_CHECK(page && page->count == 2 && page->messages[0]->timestamp == 200);
    for(uint32_t i = 0; i < page->count; i++)
        osn_free(page->messages[i]);
    osn_free(page);
    osn_messages* answers = osn_feed_get_history(feed, LLONG_MAX, 0, 10, &second);
    CHILD_CHECK(answers && answers->count == 1 && answers->messages[0]->timestamp == 300);
    osn_free(answers->messages[0]);
    osn_free(answers);
    osn_message* found = osn_feed_search_history_by_quote(feed, &second);
    CHILD_CHECK(found && found->msg_crc == 2);
    osn_free(found);
    CHILD_CHECK(osn_feed_search_history_by_quote(feed, nullptr) == nullptr);
    found = osn_feed_search_history(feed, 300, 3, nullptr);
    CHILD_CHECK(found && found->timestamp == 300);
    osn_free(found);
    osn_feed_notifications notices = osn_feed_list_notification(LLONG_MAX, 0, 10);
    CHILD_CHECK(notices.count == 1 && notices.items[0].kind == osn::FEED_NOTIFY_REPLY_POST);
    osn_free(notices.items);
    osn_feed_notification* notice = osn_feed_get_notification(feed, 300, 3, nullptr);
    CHILD_CHECK(notice && notice->community == feed);
    osn_free(notice);
    CHILD_CHECK(osn_feed_delete_notification(feed, 300, 3, nullptr) &&
                !osn_feed_get_notification(feed, 300, 3, nullptr));
    CHILD_CHECK(osn_feed_clean_notification());

    // A like of Alice's arrived; a like with a null quote is refused and changes nothing.
    const std::string liked = {char(osne_mime_binary), 1, 0, 0, 0, 1};
    CHILD_CHECK(store_of_feed.SaveMessage(
        feed, FeedMessage(alice, 310, 4, osne_mime_quote, Raw(second) + liked, 4100)));
    const uint8_t* status = osn_feed_get_like_status(feed, &second);
    CHILD_CHECK(status && status[0] == 0 && status[1] == 1);
    CHILD_CHECK(!osn_feed_set_like(feed, nullptr, true));
    status = osn_feed_get_like_status(feed, &second);
    CHILD_CHECK(status && status[0] == 0 && status[1] == 1);

    // Deleting the post blanks its reply; leaving the community erases the feed.
    CHILD_CHECK(osn_feed_delete_history_by_quote(feed, &second));
    CHILD_CHECK(osn_feed_search_history(feed, 300, 3, nullptr) == nullptr);
    CHILD_CHECK(osn_feed_get_like_status(feed, &second) == nullptr);
    CHILD_CHECK(!osn_feed_delete_history_by_quote(feed, nullptr));
    CHILD_CHECK(osn_community_leave(feed, false));
    CHILD_CHECK(osn_feed_get_history(feed, LLONG_MAX, 0, 10, nullptr) == nullptr);
    CHILD_CHECK(!osn_feed_nuke_history(5000)); // no community

    // Discovery without any settings or announcements, and the platform parameter's given value.
    CHILD_CHECK(Take(osn_community_discovery(false, false, false)).empty());
    CHILD_CHECK(Take(osn_webrtc_list_server()) == "[]");
    const std::string param = "feature", value = R"({"on":true})";
    const osn_cstr p = Cstr(param), v = Cstr(value), none = {0, nullptr};
    CHILD_CHECK(Take(osn_order_list_platform_param(&p, &v)) == value);
    CHILD_CHECK(Take(osn_order_list_platform_param(&p, &none)).empty());
    CHILD_CHECK(Take(osn_order_list_platform_param(&p, nullptr)).empty());
    osn_term();
}

class FeedCalls : public ::testing::Test
{
protected:
    TempFolder temp;
};

TEST_F(FeedCalls, TheCallsReachTheRealCommunitiesAndFeedAndAreRefusedWhenNotStarted)
{
    RunInChild([this] { TheCallsReachTheRealCommunitiesAndFeed(temp); });
}
} // namespace
