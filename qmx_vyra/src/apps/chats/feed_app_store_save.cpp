// Saving the feed messages the relay delivers: posts, replies, likes and revokes, the user's
// notifications and the community's chat session; and sending likes.
#include "qmx_vyra/src/apps/app_node.h"
#include "qmx_vyra/src/apps/chats/chats_app.h"
#include "qmx_vyra/src/apps/chats/feed_app_store.h"
#include "qmx_vyra/src/apps/chats/osn_message_fb_builder.h"
#include "qmx_vyra/src/apps/chats/osn_message_parser.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/smart_content.h"

#include <string>

namespace osn
{
namespace
{
constexpr osn_scenario FEED_SCENARIO = 3;
constexpr uint32_t QUOTE_SIZE = sizeof(osn_media_quote);

// The quote of a kind-27 content that holds one, else null.
const osn_media_quote* QuoteOf(const osn_content& content)
{
    // The length test comes before the cast, so a caller that gets a non-null quote can read its
    // whole record within the payload.
    if(content.kind != osne_mime_quote || content.length < QUOTE_SIZE)
        return nullptr;
    return reinterpret_cast<const osn_media_quote*>(content.Payload());
}

// The state byte of a like's inner content (one raw byte), or -1 when it is no such content.
int LikeState(const osn_content& content)
{
    // Room for the quote, the inner header and one byte is checked first, since the lines below
    // read all three. The caller must have checked that the content starts with a quote.
    if(content.length < QUOTE_SIZE + sizeof(osn_content) + 1)
        return -1;
    const auto* inner = reinterpret_cast<const osn_content*>(content.Payload() + QUOTE_SIZE);
    if(inner->kind != osne_mime_binary || inner->length != 1)
        return -1;
    // The byte comes back as 0 to 255, so 0 (like taken back) stays distinct from -1 (no like
    // content).
    return inner->Payload()[0];
}

// A zero-length value blanks a post but keeps its key, so the duplicate test in SaveMessage still
// finds the row.
ext::SliceValue Empty() { return ext::SliceValue("", 0); }
} // namespace

// Returns true when the message was stored or its revoke accepted, and false when it was refused,
// already known or blanked on arrival. The duplicate and revoke checks must come before any like
// is counted or notification raised, or a second delivery would repeat those effects.
bool FeedAppStore::SaveMessage(osn_contact community, const osn_message* message)
{
    const ContactBase* record = _ready && message ? _node.GetContacts().GetContact(community) : nullptr;
    if(!record || record->GetKind() != CONTACT_COMMUNITY || !message->greeting)
        return false;
    // The kind check above is what makes this downcast valid.
    const auto* chat = static_cast<const ContactCommunity*>(record);
    const uint8_t* author = message->greeting;
    ContactAddress author_address;
    std::memcpy(author_address.Bytes, author, 32);
    const Contact* sender = _node.GetContacts().GetContact(author_address);
    // An author without a contact is still accepted; the stored record then keeps the message's
    // own sender field.
    const osn_contact sender_handle = sender ? osn_contact(sender->Handle) : CONTACT_UNASSIGNED;

    FeedPostKey key;
    key.entity = community, key.time.Set(message->timestamp), key.crc = message->msg_crc;
    const osn_media_quote* quote = QuoteOf(message->content);
    // Without this return the message would get an all-zero quote in its key and be filed as a
    // top-level post.
    if(message->content.kind == osne_mime_quote && !quote)
        return false; // a quote too short to hold what it quotes
    // Tells a quoted reply from a quoted post, which picks the notification kind below. It stays
    // false when the quoted message is not found or its record does not parse, so such a target
    // counts as a post.
    bool quotes_reply = false;
    if(quote)
    {
        key.quote = FeedQuote::Of(quote);
        std::string quoted;
        if(_FindByTimeAndCrc(community, quote->timestamp, quote->msg_crc, quote->sender, nullptr, quoted))
        {
            osn_message_parser parser(reinterpret_cast<const uint8_t*>(quoted.data()), quoted.size());
            const osn_message* found = parser.Message();
            quotes_reply = found && found->content.kind == osne_mime_quote;
        }
    }
    // Blanked rows count as present too, so a revoked message that is delivered again does not
    // come back.
    if(_posts.Has(KeySlice(key)))
        return false;
    // A blank row is written instead of the message, so later deliveries of it stop at the
    // duplicate test above.
    if(message->content.kind == osne_mime_null || _RevokedBeforeArrival(key, author))
    {
        (void)_posts.Set(KeySlice(key), Empty());
        return false;
    }
    if(message->action == FEED_ACTION_REVOKE)
        return _ApplyRevoke(community, *message, key);

    const osn_message_fb_builder built(*message,
                                       sender_handle != CONTACT_UNASSIGNED ? &sender_handle : nullptr);
    const std::string stored(reinterpret_cast<const char*>(built.GetBuffer()), built.GetSize());
    _StorePost(key, stored);

    // With bit 0 of Owned set, messages update the chat session by default; otherwise only those
    // that pass through raise do.
    bool update_chat = chat->Owned & 1;
    const bool from_user = !std::memcmp(author, _myself.Bytes, 32);
    const bool concerns_user = quote && !std::memcmp(quote->sender, _myself.Bytes, 32);
    // The user's own messages raise no notification, but they still mark the chat session for an
    // update.
    auto raise = [&](uint32_t kind)
    {
        if(!from_user)
            _Notify(key, kind, stored);
        update_chat = true;
    };
    // A quoting like whose inner content is malformed gives -1 and matches none of the branches
    // below: its post row stays, but nothing is counted or notified.
    const int like = quote && message->action == FEED_ACTION_LIKE ? LikeState(message->content) : -1;
    if(like >= 0)
    {
        // Taking a like back (0) leaves the chat session alone, even in a community with the Owned
        // bit set.
        update_chat = (chat->Owned & 1) && like;
        FeedLikeKey liker;
        liker.entity = community, liker.quote = key.quote;
        std::memcpy(liker.user, author, 32);
        std::string previous;
        FeedLikeState state;
        const bool had = _likes.Get(KeySlice(liker), previous) && ReadKey(rocksdb::Slice(previous), state);
        // Likes may arrive out of order, so only a strictly newer one replaces the liker's state.
        // With a like stored at time 200, an unlike from time 150 changes nothing here.
        if(!had || state.time < message->timestamp)
        {
            const FeedLikeState latest = {message->timestamp, uint8_t(like ? 1 : 0)};
            (void)_likes.Set(KeySlice(liker), KeySlice(latest));
            // The count is rebuilt from the likers' rows, so the new state must already be
            // written.
            _CountLikes(community, key.quote);
            // Only a liker's first recorded state can notify: like, unlike, like again raises one
            // notification, not two.
            if(!had && like && concerns_user)
                raise(quotes_reply ? FEED_NOTIFY_LIKE_REPLY : FEED_NOTIFY_LIKE_POST);
        }
    }
    else if(quote && message->action != FEED_ACTION_LIKE)
    {
        if(concerns_user)
            raise(quotes_reply ? FEED_NOTIFY_REPLY_REPLY : FEED_NOTIFY_REPLY_POST);
    }
    else if(!quote && (chat->GetRelationship() & COMMUNITY_FOLLOWED))
        raise(FEED_NOTIFY_POST);
    // Runs once per message, after the branches above have settled the flag and written their
    // rows.
    if(update_chat)
        _chats.UpdateChatSessionByMessage(community, message, sender_handle);
    return true;
}

// A revoke counts only from the author of what it quotes, and blanks only that author's post;
// anyone else's leaves every post as it was.
bool FeedAppStore::_ApplyRevoke(osn_contact community, const osn_message& revoke, const FeedPostKey& own)
{
    const osn_media_quote* quote = QuoteOf(revoke.content);
    (void)_posts.Set(KeySlice(own), Empty());
    // The revoke's own row is already blanked at this point, so a refused revoke is also
    // recognised as a duplicate when it comes again.
    if(!quote || std::memcmp(quote->sender, revoke.greeting, 32) != 0)
        return false;
    const osn_message_fb_builder built(revoke);
    // The revoke is filed under the time and CRC of the message it quotes, not its own, so that
    // _RevokedBeforeArrival can find it from the post's key if the post arrives later.
    FeedRevokeKey waiting;
    waiting.time.Set(quote->timestamp), waiting.entity = community, waiting.crc = quote->msg_crc;
    if(!_revokes.IsEmpty())
        (void)_revokes.Set(KeySlice(waiting), ext::SliceValue(built.GetBuffer(), built.GetSize()));
    // The search fills in the full key, including the quote the post lies under, which the revoke
    // does not carry.
    FeedPostKey revoked;
    std::string record;
    if(_FindByTimeAndCrc(community, quote->timestamp, quote->msg_crc, quote->sender, &revoked, record))
        (void)_posts.Set(KeySlice(revoked), Empty());
    return true;
}

// Looks for a revoke that _ApplyRevoke filed under this post's time, community and CRC.
bool FeedAppStore::_RevokedBeforeArrival(const FeedPostKey& post, const uint8_t* author)
{
    FeedRevokeKey key;
    key.time = post.time, key.entity = post.entity, key.crc = post.crc;
    std::string stored;
    if(_revokes.IsEmpty() || !_revokes.Get(KeySlice(key), stored))
        return false;
    osn_message_parser parser(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
    const osn_message* revoke = parser.Message();
    // Time and CRC alone do not prove authorship, so the revoke counts only when its greeting
    // starts with the same 32-byte address as the post's author.
    return revoke && revoke->greeting && !std::memcmp(revoke->greeting, author, 32);
}

// Writes two rows: the kind under the time-first key, and the message record under the post key.
// Both keys hold the same four fields, so a reader of the first can build the key of the second.
void FeedAppStore::_Notify(const FeedPostKey& post, uint32_t kind, const std::string& record)
{
    FeedNotificationKey key;
    key.time = post.time, key.entity = post.entity, key.crc = post.crc, key.quote = post.quote;
    (void)_notifications.Set(KeySlice(key), ext::SliceValue(&kind, sizeof(kind)));
    (void)_notification_messages.Set(KeySlice(post), record);
}

// Rebuilds the summary by walking the likers' rows of one message. States 1, 0 and 1 from three
// likers give a count of 2.
void FeedAppStore::_CountLikes(osn_contact community, const FeedQuote& quote)
{
    FeedLikeKey first;
    first.entity = community, first.quote = quote;
    FeedLikeSummary summary = {0, 0};
    std::unique_ptr<rocksdb::Iterator> it(_likes.NewIterator());
    // The zero address in the first key makes the walk start at the summary row, ahead of the
    // likers.
    for(it ? it->Seek(KeySlice(first)) : void(); it && it->Valid(); it->Next())
    {
        FeedLikeKey key;
        if(!ReadKey(it->key(), key) || key.entity != community || !(key.quote == quote))
            break;
        FeedLikeState state;
        static constexpr uint8_t NOBODY[32] = {};
        // The summary row lies in the same range and must not count as a liker; rows of another
        // size and likes that are off are skipped as well.
        if(!std::memcmp(key.user, NOBODY, 32) || !ReadKey(it->value(), state) || !(state.on & 1))
            continue;
        summary.count++;
        if(!std::memcmp(key.user, _myself.Bytes, 32))
            summary.own = 1;
    }
    (void)_likes.Set(KeySlice(first), KeySlice(summary));
}

// Only sends the like and changes no row of the store. A negative result from the send is reported
// as false.
bool FeedAppStore::SetLike(osn_contact community, const osn_media_quote& post, bool like)
{
    const uint8_t state = like ? 1 : 0;
    const SmartContent content(&state, 1);
    osn_variant variant = {};
    variant.type = osne_variant_content;
    // The variant holds bare pointers to the quote and the content, so both must stay alive until
    // the send returns.
    variant.quote = &post;
    variant.content = &content.Get();
    return _node.osn_message_send_variant(&community, 1, FEED_SCENARIO, FEED_ACTION_LIKE, 0, variant,
                                          nullptr) >= 0;
}
} // namespace osn
