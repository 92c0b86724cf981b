/*
 * Files chat messages in a key-value database and keeps a cached summary, the session, for each
 * chat. SaveMessage first settles which chat a message belongs to, then builds its key from that
 * chat, the timestamp and the CRC, and only then checks for repeats, applies revocations, writes
 * the record and updates the session. Sessions are loaded on first use, from their saved record or
 * else from the newest message. Parsed messages point into a parser and buffers owned by the
 * calling method, so these must stay alive as long as the message is used. Init must have opened
 * all five families before anything is saved.
 */
#include "qmx_vyra/src/apps/chats/chats_app_store.h"

#include "qmx_vyra/src/apps/app_node.h"
#include "qmx_vyra/src/apps/chats/osn_message_fb_builder.h"
#include "qmx_vyra/src/base/contact.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/user_storage.h"

#include <cstring>

namespace osn
{
namespace
{
constexpr uint16_t RELATIONSHIP_GREETED = 0x0001; // the person greeted the user
constexpr uint16_t RELATIONSHIP_BEFRIENDED = 0x0002;

ext::SliceValue KeyOf(const ChatMessageKey& key) { return ext::SliceValue(&key, sizeof(key)); }

// The 32 address bytes at the start of the content's payload, or null when it holds fewer.
const uint8_t* ContentAddress(const osn_message& message)
{
    return message.content.length >= 32 ? message.content.Payload() : nullptr;
}

// The quote a revocation's content starts with.
bool ReadQuote(const osn_message& message, osn_media_quote& out)
{
    // Both tests must precede the copy: a payload shorter than the quote would be read past its
    // end. Copying also spares the payload from having to be aligned for the struct.
    if(message.content.kind != osne_mime_quote || message.content.length < sizeof(osn_media_quote))
        return false;
    std::memcpy(&out, message.content.Payload(), sizeof(out));
    return true;
}

// A greeting block that keeps within its bounds, or null.
const uint8_t* GreetingOf(const osn_message& message)
{
    return GreetingSize(message.greeting) ? message.greeting : nullptr;
}
} // namespace

// Only registers open options for the five families. The handles stay empty until Init fetches
// them, by which time the options are in place.
ChatsAppStore::ChatsAppStore(AppNode& node) : _node(node)
{
    ext::RocksStorage& database = _node.GetUserStorage().GetDatabase();
    for(const char* family : {CHATS_MESSAGES, CHATS_OFFLOADS, CHATS_READ_TIMES, CHATS_RECORDS, CHATS_REVOKES})
        database.SetDBOpenOption(family, ext::RocksDBOpenOption());
}

// Opens all five families or none: if one handle comes back empty, Term releases the others.
// SaveMessage can therefore test _messages alone to learn whether the store is open.
bool ChatsAppStore::Init()
{
    Term();
    UserStorage& store = _node.GetUserStorage();
    if(!store.IsOpen())
        return false;
    ext::RocksStorage& database = store.GetDatabase();
    _messages = database.Get(CHATS_MESSAGES, true);
    _offloads = database.Get(CHATS_OFFLOADS, true);
    _read_times = database.Get(CHATS_READ_TIMES, true);
    _records = database.Get(CHATS_RECORDS, true);
    _revokes = database.Get(CHATS_REVOKES, true);
    if(_messages.IsEmpty() || _offloads.IsEmpty() || _read_times.IsEmpty() || _records.IsEmpty() ||
       _revokes.IsEmpty())
    {
        Term();
        return false;
    }
    _RebuildMemory();
    return true;
}

// Releases the database handles only. The read times and sessions in memory stay until
// _RebuildMemory clears them in the next successful Init.
void ChatsAppStore::Term()
{
    for(ext::RocksDB* family : {&_messages, &_offloads, &_read_times, &_records, &_revokes})
        family->Empty();
}

void ChatsAppStore::_RebuildMemory()
{
    _read_time_map.clear();
    ext::RocksCursor cursor(_read_times.NewIterator(), 32);
    for(cursor.GetIterator() ? cursor.GetIterator()->SeekToFirst() : void(); cursor.IsValid(); cursor.Next())
    {
        // A value that is not exactly eight bytes cannot be a time and is passed over.
        if(cursor.Value().size() != sizeof(int64_t))
            continue;
        ContactAddress address;
        std::memcpy(address.Bytes, cursor.Key().data(), 32);
        int64_t time;
        std::memcpy(&time, cursor.Value().data(), sizeof(time));
        _read_time_map[address] = time;
    }
    // emplace leaves an existing entry alone, so a time loaded by the loop wins over this default
    // of 0.
    _read_time_map.emplace(_zero_key, 0);
    // Sessions are not loaded here; _GetChatSession reads each one again when it is next asked
    // for.
    _sessions.clear();
}

// Accepts null so that the results of ContentAddress and GreetingOf can be passed in unchecked;
// null then simply means no contact.
const Contact* ChatsAppStore::_ContactOfAddress(const uint8_t* bytes) const
{
    if(!bytes)
        return nullptr;
    ContactAddress address;
    std::memcpy(address.Bytes, bytes, 32);
    return _node.GetContacts().GetContact(address);
}

// Parses once to learn the format. A legacy record is parsed a second time if the offloads family
// holds a hash list under the same key. The list lives in the caller's hashes string, so it
// remains valid after this method returns.
const osn_message* ChatsAppStore::_Parse(osn_message_parser& parser, const rocksdb::Slice& key,
                                         const rocksdb::Slice& value, std::string& hashes)
{
    parser.init(reinterpret_cast<const uint8_t*>(value.data()), value.size());
    if(parser.GetFormat() == osn_message_parser::FORMAT_LEGACY &&
       _offloads.Get(ext::SliceValue(key.data(), key.size()), hashes) && hashes.size() >= 2)
    {
        const auto* list = reinterpret_cast<const osn_message_offloads*>(hashes.data());
        // The list states its own size, so it is used only if the stored bytes really reach that
        // far; otherwise the result of the first parse stands.
        if(hashes.size() >= OffloadsSize(list))
            parser.init(reinterpret_cast<const uint8_t*>(value.data()), value.size(), list);
    }
    return parser.Message();
}

const osn_message* ChatsAppStore::_Read(osn_message_parser& parser, const ChatMessageKey& key,
                                        std::string& value, std::string& hashes)
{
    // An empty value marks a deleted message, so it reads the same as a missing key.
    if(!_messages.Get(KeyOf(key), value) || value.empty())
        return nullptr;
    return _Parse(parser, KeyOf(key), value, hashes);
}

// The greeting is tried first, so a message that carries one is attributed to the greeting's
// address even when its sender is a community or the user. False means the author is unknown, and
// the revocation code then blanks nothing.
bool ChatsAppStore::_AuthorOf(const osn_message& message, ContactAddress& out) const
{
    if(const uint8_t* greeting = GreetingOf(message))
    {
        std::memcpy(out.Bytes, greeting, 32);
        return true;
    }
    if(message.sender == CONTACT_MYSELF)
    {
        out = _node.GetMyAddress();
        return true;
    }
    const ContactBase* record = _node.GetContacts().GetContact(osn_contact(message.sender));
    if(!record || !record->IsContact())
        return false;
    out = static_cast<const Contact*>(record)->GetAddress();
    return true;
}

// Looks in the cache, then in the saved records, and last rebuilds from the messages. Null means
// the chat has no contact record. Sessions are shared pointers, so one still held by a caller
// survives its removal from the cache.
std::shared_ptr<ChatSession> ChatsAppStore::_GetChatSession(osn_contact chat)
{
    if(auto found = _sessions.find(chat); found != _sessions.end())
        return found->second;
    const ContactBase* record = _node.GetContacts().GetContact(chat);
    if(!record)
        return nullptr;
    auto session = std::make_shared<ChatSession>(chat);
    session->kind = uint8_t(record->GetKind());
    const int32_t key = chat;
    std::string stored;
    // The size test has to come first because the next test reads a field through a cast. A record
    // that is short or not marked present is treated as missing and rebuilt.
    if(_records.Get(ext::SliceValue(&key, sizeof(key)), stored) && stored.size() >= sizeof(ChatRec::Record) &&
       reinterpret_cast<const ChatRec::Record*>(stored.data())->present != 0)
    {
        std::memcpy(&session->record, stored.data(), sizeof(ChatRec::Record));
        if(!session->record.last_message.IsValid())
            session->ClearLastMessage();
    }
    else
        _RebuildChatSession(session);
    _sessions[chat] = session;
    return session;
}

void ChatsAppStore::_RebuildChatSession(const std::shared_ptr<ChatSession>& session)
{
    // Set even when the chat has no message, so that _SaveChatSession writes a record and the next
    // load finds one.
    session->changed = true;
    osn_message_parser parser;
    if(const osn_message* newest = _NewestMessage(session->chat, parser, false))
    {
        session->record.last_message_time = newest->timestamp;
        _StoreLastMessage(*session, *newest);
    }
    _SaveChatSession(session);
}

void ChatsAppStore::_StoreLastMessage(ChatSession& session, const osn_message& message)
{
    (void)session.record.last_message.Store(message); // one too large keeps the previous copy
}

void ChatsAppStore::_SaveChatSession(const std::shared_ptr<ChatSession>& session)
{
    // Whoever alters session->record must also set changed, or the alteration stays in memory and
    // is never written by this call.
    if(!session->changed)
        return;
    session->changed = false;
    const int32_t key = session->chat;
    (void)_records.Set(ext::SliceValue(&key, sizeof(key)),
                       ext::SliceValue(&session->record, sizeof(session->record)));
}

// Walks forward from the chat's first key and relies on the key order putting newer messages
// first. With a blank, an unreadable and a good record in that order, it returns the good one, but
// with first_only it gives null at the unreadable one. The blank is skipped in both cases.
const osn_message* ChatsAppStore::_NewestMessage(osn_contact chat, osn_message_parser& parser,
                                                 bool first_only)
{
    std::unique_ptr<rocksdb::Iterator> it(_messages.NewIterator());
    if(!it)
        return nullptr;
    const ChatMessageKey first = ChatMessageKey::First(chat);
    std::string hashes;
    for(it->Seek(KeyOf(first)); it->Valid(); it->Next())
    {
        const rocksdb::Slice key = it->key();
        // The key begins with the chat's id, so a different start means the walk has run into the
        // next chat.
        if(key.size() != sizeof(ChatMessageKey) || std::memcmp(key.data(), &chat, sizeof(chat)) != 0)
            break;
        if(it->value().empty())
            continue;
        // The rebuilt message is the parser's own copy, which outlives the iterator.
        if(const osn_message* message = _Parse(parser, key, it->value(), hashes))
            return message;
        if(first_only)
            return nullptr;
    }
    return nullptr;
}

// Dropping the cached session forces a fresh load. The messages are consulted only if the saved
// record is not usable.
void ChatsAppStore::RebuildChats(const osn_contact* chats, int count)
{
    for(int i = 0; i < count; i++)
    {
        _sessions.erase(chats[i]);
        (void)_GetChatSession(chats[i]);
    }
}

// Looks for a waiting revocation under the timestamp, chat and CRC of the arriving message, the
// same three values _SaveRevocation takes from the quote. A failed author check leaves the message
// to be stored normally.
bool ChatsAppStore::_RevokedBeforeArrival(osn_contact chat, const osn_message& message)
{
    const ChatRevokeKey key(message.timestamp, chat, message.msg_crc);
    std::string stored;
    if(!_revokes.Get(ext::SliceValue(&key, sizeof(key)), stored))
        return false;
    osn_message_parser parser(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
    const osn_message* revoke = parser.Message();
    osn_media_quote quote;
    ContactAddress revoker, author;
    // The order matters: each address and the quote are compared only after the call that fills
    // them has succeeded.
    return revoke && ReadQuote(*revoke, quote) && _AuthorOf(*revoke, revoker) && _AuthorOf(message, author) &&
           author == revoker && std::memcmp(author.Bytes, quote.sender, 32) == 0;
}

int ChatsAppStore::_SaveRevocation(osn_contact chat, const osn_message& revoke)
{
    osn_media_quote quote;
    if(!ReadQuote(revoke, quote))
        return CHATS_SAVED_NOTHING;
    osn_message_fb_builder record(revoke);
    // Stored before any author check, because the quoted message may not have arrived yet.
    // _RevokedBeforeArrival checks the authors when it does.
    const ChatRevokeKey waiting(quote.timestamp, chat, quote.msg_crc);
    (void)_revokes.Set(ext::SliceValue(&waiting, sizeof(waiting)),
                       ext::SliceValue(record.GetBuffer(), record.GetSize()));

    // Only the quote's author may revoke, and only what that author wrote.
    ContactAddress revoker, author;
    const bool by_author = _AuthorOf(revoke, revoker) && std::memcmp(revoker.Bytes, quote.sender, 32) == 0;
    const ChatMessageKey quoted(chat, quote.timestamp, quote.msg_crc);
    osn_message_parser parser;
    std::string value, hashes;
    const osn_message* target = by_author ? _Read(parser, quoted, value, hashes) : nullptr;
    if(target && _AuthorOf(*target, author) && author == revoker)
    {
        (void)_Blank(quoted);
        // The blanked message may be the one the session shows, so the summary has to be brought
        // up to date.
        _UpdateChatSession(chat, quote.timestamp);
    }
    (void)_Blank(ChatMessageKey(chat, revoke.timestamp, revoke.msg_crc));
    // Returned even if no message was blanked. The revocation's own key now exists with an empty
    // value, so a second delivery without overwrite stops at the repeat check in SaveMessage.
    return CHATS_SAVED_REPLACED;
}

// Here e is the chat the message is filed under and g the contact behind its greeting, with -1 for
// none. The first half only settles these two; everything after the key is built works on e, so
// any new redirection belongs before that point.
int ChatsAppStore::SaveMessage(osn_contact chat, const osn_message* message, bool overwrite)
{
    if(!message || message->app != 1 || _messages.IsEmpty())
        return CHATS_SAVED_NOTHING;
    const osn_message& m = *message;
    const uint8_t* greeting = GreetingOf(m);
    const uint16_t action = m.action;
    const bool from_someone = m.sender != CONTACT_MYSELF;
    osn_contact e = chat, g = -1;
    // Messages already addressed to the greetings chat stay there; only the contact they name is
    // looked up.
    if(chat == CHAT_GREETINGS)
    {
        if(from_someone && action == osne_chats_greeting_of)
            if(const Contact* named = _ContactOfAddress(ContentAddress(m)); named && named->Handle > 0)
                g = named->Handle;
    }
    else
    {
        const ContactBase* record = _node.GetContacts().GetContact(chat);
        if(!record || !record->IsContact())
            return CHATS_SAVED_NOTHING;
        const ContactType kind = record->GetKind();
        const uint16_t relationship = static_cast<const Contact*>(record)->GetRelationship();
        const bool person_not_greeted = kind == CONTACT_USER && !(relationship & RELATIONSHIP_GREETED);
        if(greeting && kind == CONTACT_COMMUNITY)
        {
            // Runs before the repeat check, so repeats count too. Taking the maximum keeps a late,
            // older message from moving the time back.
            if(auto session = _GetChatSession(chat))
                session->latest_community_send =
                    std::max(session->latest_community_send, int64_t(m.timestamp));
            // The partner chat's greetings come from a bridge and name anybody: a label, never a
            // contact, so its messages keep their sender.
            const Contact* speaker =
                chat == CONTACT_PARTNER_COMMUNITY ? nullptr : _ContactOfAddress(greeting);
            g = speaker ? osn_contact(speaker->Handle) : -1;
        }
        // The content names another contact. If the person sending it has not greeted the user,
        // the message goes to the greetings chat, with the named contact as g.
        if(action == osne_chats_by_contact && from_someone && m.content.length > 0)
        {
            const Contact* named = _ContactOfAddress(ContentAddress(m));
            if(named && named->Handle > 0 && person_not_greeted)
                e = CHAT_GREETINGS, g = named->Handle;
        }
        else if(action == osne_chats_for_contact)
        {
            // The content must be exactly one address. If it belongs to a known contact the
            // message is filed under that contact, otherwise it stays in the chat it came with.
            if(m.content.length != 32)
                return CHATS_SAVED_NOTHING;
            if(const Contact* named = _ContactOfAddress(ContentAddress(m)); named && named->Handle > 0)
                e = named->Handle;
        }
        else if(action == osne_chats_greeting_from && from_someone)
        {
            if(person_not_greeted)
                e = g = CHAT_GREETINGS;
        }
        else if(greeting && kind == CONTACT_USER && from_someone && (action < 8192 || action == 8193) &&
                !(relationship & (RELATIONSHIP_GREETED | RELATIONSHIP_BEFRIENDED)))
            e = g = CHAT_GREETINGS;
    }

    const ChatMessageKey key(e, m.timestamp, m.msg_crc);
    // Blanked messages keep their key, so they count as existing: a deleted message that is
    // delivered again is not restored unless overwrite is set.
    const bool existed = _messages.Has(KeyOf(key));
    if(existed && !overwrite)
        return CHATS_SAVED_NOTHING;
    // A message with null content leaves an empty value under its key, which also erases an
    // earlier record when overwrite is set.
    if(m.content.kind == osne_mime_null)
    {
        (void)_Blank(key);
        return CHATS_SAVED_NOTHING;
    }
    if(_RevokedBeforeArrival(e, m))
    {
        (void)_Blank(key);
        _UpdateChatSession(e, m.timestamp);
        return CHATS_SAVED_NOTHING;
    }
    switch(action)
    {
    // These actions are never kept as messages. Only the key remains, so that a repeat is
    // recognised.
    case osne_chats_invisible:
    case osne_chats_accept_request:
        (void)_Blank(key);
        if(action == osne_chats_accept_request)
            if(auto session = _GetChatSession(e); session && m.timestamp > session->record.last_message_time)
            {
                session->changed = true;
                session->record.archive_time = 0;
                session->record.active_time = m.timestamp;
                _SaveChatSession(session);
            }
        return CHATS_SAVED_NOTHING;
    case osne_chats_revoke: return _SaveRevocation(e, m);
    default: break;
    }
    // The contact is passed along only if a valid greeting exists and g was settled above.
    // CHAT_GREETINGS is -2, not -1, so it is passed as well.
    const osn_message_fb_builder record(m, greeting && g != -1 ? &g : nullptr);
    (void)_messages.Set(KeyOf(key), ext::SliceValue(record.GetBuffer(), record.GetSize()));
    // Follows the write, and hands over the original message together with the chat and greeting
    // contact chosen above.
    _UpdateChatSessionByMessage(e, &m, g);
    return existed ? CHATS_SAVED_REPLACED : CHATS_SAVED_NEW;
}
} // namespace osn
