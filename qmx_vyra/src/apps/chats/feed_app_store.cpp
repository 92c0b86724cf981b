// The feed store's families, its queries and its deletions.
#include "qmx_vyra/src/apps/chats/feed_app_store.h"

#include "qmx_vyra/src/apps/app_node.h"
#include "qmx_vyra/src/apps/chats/osn_message_parser.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/user_storage.h"
#include "qmx_vyra/src/nodes/lib_api.h"

#include <memory>
#include <string>

namespace osn
{
namespace
{
// The order must match the handles array in Init, which pairs names and members by position. The
// static_assert there catches a differing count, not a swapped pair.
const char* const FAMILIES[] = {
    "feed.entity-quote-time-crc.msg",       "feed.quote-uid.time-state", "feed.time-crc-quote.action",
    "feed.entity-quote-time-crc.notifymsg", "feed.entity.link",          "feed.time-entity-crc.revoke",
    "feed.entity-time-crc.index",
};
constexpr size_t FAMILY_COUNT = sizeof(FAMILIES) / sizeof(FAMILIES[0]);

// Stands on the first key at or after from. The iterator can be null, so callers test it before
// Valid().
std::unique_ptr<rocksdb::Iterator> Walk(const ext::RocksDB& family, const ext::SliceValue& from)
{
    std::unique_ptr<rocksdb::Iterator> it(family.NewIterator());
    if(it)
        it->Seek(from);
    return it;
}

FeedPostKey FirstOf(osn_contact community)
{
    FeedPostKey key;
    key.entity = community;
    // Rows run newest first, so Set(0) would start at the old end of a thread. Zeroed bytes sort
    // ahead of any stored time.
    std::memset(static_cast<void*>(&key.time), 0, sizeof(key.time));
    return key;
}

bool SameAuthor(const osn_message& message, const uint8_t* author)
{
    // A null author accepts any message; with an author given, a message without a greeting never
    // matches.
    return !author || (message.greeting && !std::memcmp(message.greeting, author, 32));
}

// Returns raw memory without running a constructor, or null when the allocation fails; callers
// test it and fill in the fields.
template <typename T> T* Allocated() { return static_cast<T*>(osn_alloc(sizeof(T))); }
} // namespace

FeedAppStore::FeedAppStore(AppNode& node, ChatsApp& chats) : _node(node), _chats(chats)
{
    std::memset(_myself.Bytes, 0, sizeof(_myself.Bytes));
}

FeedAppStore::~FeedAppStore() { Term(); }

bool FeedAppStore::Init()
{
    // A repeated Init starts from released handles, and a failure on the way leaves the store not
    // ready.
    Term();
    _myself = _node.GetMyAddress();
    UserStorage& store = _node.GetUserStorage();
    if(!store.IsOpen())
        return false;
    ext::RocksDB* handles[] = {&_posts, &_likes,   &_notifications, &_notification_messages,
                               &_links, &_revokes, &_index};
    static_assert(std::size(handles) == FAMILY_COUNT);
    for(size_t i = 0; i < FAMILY_COUNT; i++)
        *handles[i] = store.GetDatabase().Get(FAMILIES[i], true);
    // The revocations do not count: without them, no revocation is kept.
    for(const ext::RocksDB* handle :
        {&_posts, &_likes, &_notifications, &_notification_messages, &_links, &_index})
        if(handle->IsEmpty())
        {
            // One absent family among these six closes the others again, so _ready implies that
            // the six are usable.
            Term();
            return false;
        }
    _ready = true;
    return true;
}

void FeedAppStore::Term()
{
    // Cleared before the handles go, since the queries take this flag as leave to use them.
    _ready = false;
    for(ext::RocksDB* handle :
        {&_index, &_revokes, &_links, &_notification_messages, &_notifications, &_likes, &_posts})
        handle->Empty();
}

bool FeedAppStore::_IsCommunity(osn_contact community) const
{
    // Includes the _ready test, so methods that begin with this call need no test of their own.
    const ContactBase* record = _ready ? _node.GetContacts().GetContact(community) : nullptr;
    return record && record->GetKind() == CONTACT_COMMUNITY;
}

template <typename Visit> void FeedAppStore::_WalkCommunity(osn_contact community, Visit&& visit) const
{
    const FeedPostKey first = FirstOf(community);
    auto it = Walk(_posts, KeySlice(first));
    // Rows of one community are adjacent, so the first foreign or unreadable key ends the walk.
    // The value slice is valid only during the visit.
    for(FeedPostKey key; it && it->Valid() && ReadKey(it->key(), key) && key.SameEntity(first); it->Next())
        if(!visit(key, it->value()))
            return;
}

template <typename Visit>
void FeedAppStore::_WalkMessage(osn_contact community, int64_t time, uint32_t crc, Visit&& visit) const
{
    FeedIndexKey first;
    first.entity = community, first.time.Set(time), first.crc = crc;
    auto it = Walk(_index, KeySlice(first));
    // Several posts can share a time and CRC under different quotes. Their index keys are
    // neighbours, and Post() turns each one back into its key in the posts family.
    for(FeedIndexKey key; it && it->Valid() && ReadKey(it->key(), key) && key.SameMessage(first); it->Next())
        if(!visit(key.Post()))
            return;
}

// The post is written before its index entry, so a query running meanwhile does not find an entry
// ahead of its row. The entry's value is empty because its key says everything.
void FeedAppStore::_StorePost(const FeedPostKey& key, const std::string& record)
{
    (void)_posts.Set(KeySlice(key), record);
    (void)_index.Set(KeySlice(FeedIndexKey::Of(key)), ext::SliceValue("", 0));
}

// Tries the rows of that time and CRC until one parses and has the right author; absent and
// blanked rows are passed over. Use found, copy and record only on true: after a miss, record may
// hold the bytes of a row that did not match.
bool FeedAppStore::_FindByTimeAndCrc(osn_contact community, int64_t time, uint32_t crc, const uint8_t* author,
                                     FeedPostKey* found, std::string& record, osn_message** copy) const
{
    bool hit = false;
    _WalkMessage(community, time, crc,
                 [&](const FeedPostKey& key)
                 {
                     if(!_posts.Get(KeySlice(key), record))
                         return true;
                     osn_message_parser parser(reinterpret_cast<const uint8_t*>(record.data()),
                                               record.size());
                     const osn_message* message = parser.Message();
                     hit = message && SameAuthor(*message, author);
                     if(hit && found)
                         *found = key;
                     // Copied here because the message rests on record and on a parser that ends
                     // with this visit.
                     if(hit && copy)
                         *copy = CopyMessageBlock(*message);
                     return !hit;
                 });
    return hit;
}

osn_message* FeedAppStore::_Copy(const std::string& record)
{
    osn_message_parser parser(reinterpret_cast<const uint8_t*>(record.data()), record.size());
    const osn_message* message = parser.Message();
    return message ? CopyMessageBlock(*message) : nullptr;
}

osn_message* FeedAppStore::SearchQuotedMessage(osn_contact community, const osn_media_quote& quote)
{
    std::string record;
    osn_message* copy = nullptr;
    if(_IsCommunity(community))
        (void)_FindByTimeAndCrc(community, quote.timestamp, quote.msg_crc, quote.sender, nullptr, record,
                                &copy);
    return copy;
}

osn_message* FeedAppStore::SearchMessage(osn_contact community, int64_t time, uint32_t crc,
                                         const osn_media_quote* quote)
{
    if(!_IsCommunity(community))
        return nullptr;
    FeedPostKey key;
    key.entity = community, key.quote = FeedQuote::Of(quote), key.time.Set(time), key.crc = crc;
    std::string record;
    // The exact key is the cheap case, in the posts and then in the notification copies. A blanked
    // post is still a successful Get: the copies are then not asked, _Copy answers null, and the
    // search goes on through the index.
    if(_posts.Get(KeySlice(key), record) || _notification_messages.Get(KeySlice(key), record))
        if(osn_message* found = _Copy(record))
            return found;
    osn_message* copy = nullptr;
    (void)_FindByTimeAndCrc(community, time, crc, nullptr, nullptr, record, &copy);
    return copy;
}

osn_messages* FeedAppStore::SearchMessage(osn_contact community, int64_t from, int64_t to, int count,
                                          const osn_media_quote* quote)
{
    // Pages run only back in time, so from must be the newer bound. With from 300 and to 100, rows
    // at 300 and 200 are listed and the one at 100 ends the page.
    if(!_IsCommunity(community) || from <= to)
        return nullptr;
    FeedPostKey first;
    first.entity = community, first.quote = FeedQuote::Of(quote), first.time.Set(from);
    MessageListBuilder list;
    // One parser for the page keeps its buffer; each value is read where the iterator holds it.
    osn_message_parser parser;
    auto it = Walk(_posts, KeySlice(first));
    for(FeedPostKey key; it && it->Valid() && int(list.GetCount()) < count && ReadKey(it->key(), key) &&
                         key.SameThread(first) && key.time.Get() > to;
        it->Next())
    {
        const rocksdb::Slice value = it->value();
        parser.init(reinterpret_cast<const uint8_t*>(value.data()), value.size());
        const osn_message* message = parser.Message();
        // Likes share the thread's rows; they and blanked rows are skipped without using up count.
        if(message && message->action != FEED_ACTION_LIKE)
            (void)list.Add(*message);
    }
    return list.Take(community);
}

osn_feed_notifications FeedAppStore::SearchNotifications(int64_t from, int64_t to, int count)
{
    osn_feed_notifications out = {0, nullptr};
    if(!_ready || to >= from || count <= 0)
        return out;
    std::vector<osn_feed_notification> found;
    FeedNotificationKey first;
    first.time.Set(from);
    auto it = Walk(_notifications, KeySlice(first));
    for(; it && it->Valid() && int(found.size()) < count; it->Next())
    {
        FeedNotificationKey key;
        // A key that does not read as a notification is removed on the way, so later walks do not
        // meet it again.
        if(!ReadKey(it->key(), key))
        {
            (void)_notifications.Delete(ext::SliceValue(it->key().data(), it->key().size()));
            continue;
        }
        // Newest first, so the first time at or below to ends the page.
        if(key.time.Get() <= to)
            break;
        osn_feed_notification record = {key.time.Get(), key.quote.Get(), key.crc, key.entity, 0};
        const rocksdb::Slice value = it->value();
        // A value shorter than four bytes leaves the kind at 0.
        if(value.size() >= sizeof(uint32_t))
            std::memcpy(&record.kind, value.data(), sizeof(uint32_t));
        found.push_back(record);
    }
    if(found.empty())
        return out;
    out.items = static_cast<osn_feed_notification*>(osn_alloc(uint32_t(found.size() * sizeof(found[0]))));
    // The count is still 0 here, so a failed allocation gives a consistent empty list.
    if(!out.items)
        return out;
    std::memcpy(out.items, found.data(), found.size() * sizeof(found[0]));
    out.count = uint32_t(found.size());
    return out;
}

bool FeedAppStore::_FindNotification(osn_contact community, int64_t time, uint32_t crc,
                                     FeedNotificationKey& found, uint32_t& kind)
{
    if(!_ready)
        return false;
    FeedNotificationKey first;
    // From the zero quote on: the first key of that time, community and CRC, whatever its quote.
    first.time.Set(time), first.entity = community, first.crc = crc;
    auto it = Walk(_notifications, KeySlice(first));
    for(; it && it->Valid(); it->Next())
    {
        if(ReadKey(it->key(), found))
            break;
        (void)_notifications.Delete(ext::SliceValue(it->key().data(), it->key().size()));
    }
    // The seek may stop at a neighbour, so all three fields are compared. On false, found may hold
    // that neighbour's key and must not be used.
    if(!it || !it->Valid() || found.entity != community || found.crc != crc || found.time.Get() != time)
        return false;
    kind = 0;
    if(it->value().size() >= sizeof(kind))
        std::memcpy(&kind, it->value().data(), sizeof(kind));
    return true;
}

osn_feed_notification* FeedAppStore::SearchNotification(osn_contact community, int64_t time, uint32_t crc,
                                                        const osn_media_quote* /*quote*/)
{
    FeedNotificationKey key;
    uint32_t kind;
    if(!_FindNotification(community, time, crc, key, kind))
        return nullptr;
    auto* record = Allocated<osn_feed_notification>();
    // The stored key supplies the quote; the caller's is ignored.
    if(record)
        *record = {time, key.quote.Get(), crc, community, kind};
    return record;
}

bool FeedAppStore::DeleteNotification(osn_contact community, int64_t time, uint32_t crc,
                                      const osn_media_quote* /*quote*/)
{
    FeedNotificationKey key;
    uint32_t kind;
    // Removes the notification only; the copy of its message in _notification_messages stays until
    // CleanNotification.
    return _FindNotification(community, time, crc, key, kind) && _notifications.Delete(KeySlice(key));
}

bool FeedAppStore::CleanNotification()
{
    for(ext::RocksDB* family : {&_notifications, &_notification_messages})
    {
        std::unique_ptr<rocksdb::Iterator> it(family->NewIterator());
        // The iterator reads a fixed view of the family, so deleting rows behind it does not
        // disturb the walk.
        for(it ? it->SeekToFirst() : void(); it && it->Valid(); it->Next())
            (void)family->Delete(ext::SliceValue(it->key().data(), it->key().size()));
    }
    return true;
}

bool FeedAppStore::NukeHistory(osn_contact community)
{
    if(!_IsCommunity(community))
        return false;
    // Removes keys along with their index entries, where DeleteHistory only empties values. Likes
    // go too; links, revocations and notifications stay.
    _WalkCommunity(community,
                   [&](const FeedPostKey& key, const rocksdb::Slice&)
                   {
                       (void)_posts.Delete(KeySlice(key));
                       (void)_index.Delete(KeySlice(FeedIndexKey::Of(key)));
                       return true;
                   });
    FeedLikeKey first;
    first.entity = community;
    auto it = Walk(_likes, KeySlice(first));
    for(FeedLikeKey key; it && it->Valid() && ReadKey(it->key(), key) && key.entity == community; it->Next())
        (void)_likes.Delete(KeySlice(key));
    return true;
}

// Works in three steps: empty the likes of the quoted message, blank its answers and follow each
// one down, then, at depth 0 only, blank the message itself.
bool FeedAppStore::DeleteHistory(osn_contact community, const osn_media_quote& quote, int depth)
{
    if(!_IsCommunity(community))
        return false;
    const FeedQuote thread = FeedQuote::Of(&quote);
    FeedLikeKey likes;
    likes.entity = community, likes.quote = thread;
    auto it = Walk(_likes, KeySlice(likes));
    for(FeedLikeKey key;
        it && it->Valid() && ReadKey(it->key(), key) && key.entity == community && key.quote == thread;
        it->Next())
        (void)_likes.Set(KeySlice(key), ext::SliceValue("", 0));

    FeedPostKey first = FirstOf(community);
    first.quote = thread;
    std::vector<FeedPostKey> answers;
    std::vector<FeedQuote> nested;
    auto posts = Walk(_posts, KeySlice(first));
    for(FeedPostKey key; posts && posts->Valid() && ReadKey(posts->key(), key) && key.SameThread(first);
        posts->Next())
    {
        const rocksdb::Slice value = posts->value();
        std::string copy(value.data(), value.size());
        osn_message_parser parser(reinterpret_cast<const uint8_t*>(copy.data()), copy.size());
        const osn_message* message = parser.Message();
        if(!message)
            continue;
        // Builds the quote under which replies to this answer are filed: its author, time and CRC.
        osn_media_quote own = {};
        if(message->greeting)
            std::memcpy(own.sender, message->greeting, 32);
        own.timestamp = key.time.Get(), own.msg_crc = key.crc;
        answers.push_back(key);
        nested.push_back(FeedQuote::Of(&own));
    }
    // Each answer is blanked before its own answers are followed: a blank row never parses, so
    // answers that quote each other in a ring are each met once, and the walk stays linear.
    for(size_t i = 0; i < answers.size(); i++)
    {
        (void)_posts.Set(KeySlice(answers[i]), ext::SliceValue("", 0));
        // An answer filed under its own quote is not followed again. Depth runs from 0 to 63, so
        // answers up to 64 levels below the message are blanked and deeper ones are left.
        if(!(nested[i] == thread) && depth + 1 < MAX_DELETE_DEPTH)
            (void)DeleteHistory(community, nested[i].Get(), depth + 1);
    }
    // In a nested call the message is an answer its caller has just blanked.
    if(depth > 0)
        return true;
    bool blanked = false;
    // Blanks the first row the index gives for that time and CRC. False means that no row was
    // found or the write failed, although likes and answers may already be gone.
    _WalkMessage(community, quote.timestamp, quote.msg_crc,
                 [&](const FeedPostKey& key)
                 {
                     blanked = _posts.Set(KeySlice(key), ext::SliceValue("", 0));
                     return false;
                 });
    return blanked;
}

const uint8_t* FeedAppStore::GetlikeStatus(osn_contact community, const osn_media_quote* post)
{
    // The returned pointer aims into this buffer, so it holds only until the next call on the same
    // thread.
    thread_local std::string summary;
    if(!_ready)
        return nullptr;
    FeedLikeKey key;
    key.entity = community, key.quote = FeedQuote::Of(post);
    if(!_likes.Get(KeySlice(key), summary) || summary.size() != sizeof(FeedLikeSummary))
        return nullptr;
    return reinterpret_cast<const uint8_t*>(summary.data());
}

bool FeedAppStore::SaveLink(osn_contact community, const rt::String_Ref& link)
{
    if(!_ready)
        return false;
    rt::String text(link);
    // Only an empty link asks the contacts for the entry link; if that fails, the link stored
    // before stays.
    if(text.IsEmpty() && !_node.GetContacts().CreateCommunityEntryLink(community, text))
        return false;
    return _links.Set(KeySlice(community), ext::SliceValue(text.Begin(), text.GetLength()));
}

bool FeedAppStore::LoadLink(osn_contact community, rt::String& link)
{
    std::string stored;
    // On false, link keeps what the caller had in it.
    if(!_ready || !_links.Get(KeySlice(community), stored))
        return false;
    link = rt::String_Ref(stored.data(), stored.size());
    return true;
}
} // namespace osn
