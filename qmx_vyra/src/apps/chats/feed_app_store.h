#pragma once
// osn::FeedAppStore: the feeds of the user's communities in seven families of the user store
// (feed_keys.h): posts and replies, likes per liker with a summary per message, notifications for
// the user with copies of their messages, community links, revocations, and an index of the posts
// by time and CRC, through which a quoted message is found with one seek rather than a walk of its
// community. SaveMessage files
// every feed message the node receives; the queries page posts and answers, find messages and
// notifications, and delete.
//
// Deleting a message replaces its value by an empty one: the key stays, so a repeated delivery is
// still known, and an empty row never parses. A revocation blanks a post only when the revoke's
// sender, its quote's author and the post's author are one address; one that arrives first waits
// under the post's time and CRC and blanks only that author's post.
//
// Threads: no lock of its own; each read and write is one atomic store operation and every walk
// has its own cursor, so queries and saves may run at once. GetlikeStatus answers a per-thread
// buffer.
// On failure: every call answers null, an empty list or false while not initialised or for a
// handle that is no community; stored values that do not parse are skipped.
#include "Nubo/core/ext/rocksdb/rocks_db.h"
#include "Nubo/core/rt/string.h"
#include "qmx_vyra/src/apps/chats/feed_keys.h"
#include "qmx_vyra/src/apps/chats/message_list.h"
#include "qmx_vyra/src/base/contact_base.h"

#include <cstdint>
#include <string>

#pragma pack(push, 1)
struct osn_feed_notification
{
    int64_t timestamp;
    osn_media_quote quote;
    uint32_t msg_crc;
    osn_contact community;
    uint32_t kind;
};
// A notification list: the count and one block of the records (osn_free).
struct osn_feed_notifications
{
    uint32_t count;
    osn_feed_notification* items;
};
#pragma pack(pop)
static_assert(sizeof(osn_feed_notification) == 64);

namespace osn
{
class AppNode;
class ChatsApp;

// The feed's actions.
enum : uint16_t
{
    FEED_ACTION_REVOKE = 4099,
    FEED_ACTION_LIKE = 4100,
};
// Notification kinds.
enum : uint32_t
{
    FEED_NOTIFY_POST = 1,
    FEED_NOTIFY_LIKE_POST = 2,
    FEED_NOTIFY_LIKE_REPLY = 3,
    FEED_NOTIFY_REPLY_POST = 4,
    FEED_NOTIFY_REPLY_REPLY = 5,
};

class FeedAppStore
{
public:
    // A reply tree is followed no deeper than this.
    static constexpr int MAX_DELETE_DEPTH = 64;

    // The chats app's sessions follow the community's posts.
    FeedAppStore(AppNode& node, ChatsApp& chats);
    ~FeedAppStore();
    FeedAppStore(const FeedAppStore&) = delete;
    FeedAppStore& operator=(const FeedAppStore&) = delete;

    bool Init();
    void Term();
    bool IsReady() const { return _ready; }

    // Saving (feed_app_store_save.cpp): true when the message was stored as a visible one.
    bool SaveMessage(osn_contact community, const osn_message* message);
    // Sends the like (or unlike) of the post to the community; true when it left.
    bool SetLike(osn_contact community, const osn_media_quote& post, bool like);

    // Queries: results are blocks of osn_alloc the caller releases (osn_free).
    //
    // The message by the quote's author, time and CRC.
    osn_message* SearchQuotedMessage(osn_contact community, const osn_media_quote& quote);
    // By time and CRC under the quote (zero when null), else anywhere in the community.
    osn_message* SearchMessage(osn_contact community, int64_t time, uint32_t crc,
                               const osn_media_quote* quote);
    // Posts (quote null) or a message's answers with to < time <= from, newest first, no likes.
    osn_messages* SearchMessage(osn_contact community, int64_t from, int64_t to, int count,
                                const osn_media_quote* quote);
    osn_feed_notifications SearchNotifications(int64_t from, int64_t to, int count);
    // Matched by community, time and CRC; the quote does not count.
    osn_feed_notification* SearchNotification(osn_contact community, int64_t time, uint32_t crc,
                                              const osn_media_quote* quote);
    bool DeleteNotification(osn_contact community, int64_t time, uint32_t crc, const osn_media_quote* quote);
    bool CleanNotification();
    bool NukeHistory(osn_contact community);
    // Blanks the message, every answer to it and to those, and their likes; callers pass depth 0.
    bool DeleteHistory(osn_contact community, const osn_media_quote& quote, int depth);
    // The 5-byte like summary of the post (top-level posts: null), or null.
    const uint8_t* GetlikeStatus(osn_contact community, const osn_media_quote* post);
    // An empty link stores the community's entry link.
    bool SaveLink(osn_contact community, const rt::String_Ref& link);
    bool LoadLink(osn_contact community, rt::String& link);

private:
    AppNode& _node;
    ChatsApp& _chats;
    ext::RocksDB _posts, _likes, _notifications, _notification_messages, _links, _revokes, _index;
    ContactAddress _myself;
    bool _ready = false;

    bool _IsCommunity(osn_contact community) const;
    // Walks every posts row of the community; the visitor answers false to stop.
    template <typename Visit> void _WalkCommunity(osn_contact community, Visit&& visit) const;
    // Walks the posts keys of one time and CRC in the community, by the index; the visitor
    // answers false to stop.
    template <typename Visit>
    void _WalkMessage(osn_contact community, int64_t time, uint32_t crc, Visit&& visit) const;
    // A visible row and its index entry.
    void _StorePost(const FeedPostKey& key, const std::string& record);
    // The stored message at the time and CRC whose author is the address (any when null).
    // Its record into the string and, when asked, a copy of its message (parsed once for both).
    bool _FindByTimeAndCrc(osn_contact community, int64_t time, uint32_t crc, const uint8_t* author,
                           FeedPostKey* key, std::string& record, osn_message** copy = nullptr) const;
    // A copy of a stored record's message, or null when it does not parse.
    static osn_message* _Copy(const std::string& record);
    // The first notification of that time, community and CRC, whatever its quote.
    bool _FindNotification(osn_contact community, int64_t time, uint32_t crc, FeedNotificationKey& found,
                           uint32_t& kind);
    void _CountLikes(osn_contact community, const FeedQuote& quote);
    void _Notify(const FeedPostKey& post, uint32_t kind, const std::string& record);
    // A revocation waiting for this post by its author; true when the post was blanked.
    bool _RevokedBeforeArrival(const FeedPostKey& post, const uint8_t* author);
    bool _ApplyRevoke(osn_contact community, const osn_message& revoke, const FeedPostKey& own);
};
} // namespace osn
