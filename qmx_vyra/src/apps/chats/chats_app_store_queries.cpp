// The chat store's read side and deletions: pages of a chat, the strangers' greetings, the
// summaries and counts, and removing, archiving and activating chats.
#include "qmx_vyra/src/apps/app_node.h"
#include "qmx_vyra/src/apps/chats/chats_app_store.h"
#include "qmx_vyra/src/base/compound_helper.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/greeting_open_address.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace osn
{
namespace
{
// The keys of one chat in the messages family: newest first going forward.
class ChatWalk
{
public:
    // A null iterator makes an empty walk: the seeks do nothing, AtEnd() is true and Valid() is
    // false.
    ChatWalk(const ext::RocksDB& family, osn_contact chat) : _it(family.NewIterator()), _chat(chat) {}

    void SeekNewest() { Seek(ChatMessageKey::First(_chat)); }
    void Seek(const ChatMessageKey& key)
    {
        if(_it)
            _it->Seek(rocksdb::Slice(reinterpret_cast<const char*>(&key), sizeof(key)));
    }
    // The seek went past the family's last key.
    bool AtEnd() const { return !_it || !_it->Valid(); }
    void SeekLast()
    {
        if(_it)
            _it->SeekToLast();
    }
    // False also when the walk has crossed into a neighbouring chat, which is how the loops below
    // end. The size is tested first, because Of() reads the bytes as a whole ChatMessageKey.
    bool Valid() const
    {
        return _it && _it->Valid() && _it->key().size() == sizeof(ChatMessageKey) &&
               ChatMessageKey::Of(_it->key().data()).chat == _chat;
    }
    bool RawValid() const { return _it && _it->Valid(); }
    // Next() and Prev() do not test the iterator, so call them only while it stands on a row, even
    // one of another chat.
    void Next() { _it->Next(); }
    void Prev() { _it->Prev(); }
    int64_t Time() const { return ChatMessageKey::Of(_it->key().data()).time.Get(); }
    // The slices, and the reference from MessageKey(), point into the iterator's current row: copy
    // what must outlast the next move.
    rocksdb::Slice Key() const { return _it->key(); }
    rocksdb::Slice Value() const { return _it->value(); }
    const ChatMessageKey& MessageKey() const { return ChatMessageKey::Of(_it->key().data()); }

private:
    std::unique_ptr<rocksdb::Iterator> _it;
    osn_contact _chat;
};

// The content record itself a compound of image or audio metadata.
bool IsMedia(const osn_message& message)
{
    compound_helper::message_info info;
    // The order matters: info is read only once detect_content_info has filled it.
    return message.content.kind == osne_mime_compound &&
           compound_helper::detect_content_info(message.content, info) &&
           (info.kind == osne_mime_audio_metadata || info.kind == osne_mime_image_metadata);
}

// The first 32 bytes of a greeting are the stranger's address. On false, out keeps its old value,
// so callers must test the result.
bool GreetingAddress(const osn_message& message, ContactAddress& out)
{
    if(!GreetingSize(message.greeting))
        return false;
    std::memcpy(out.Bytes, message.greeting, 32);
    return true;
}
} // namespace

osn_message* ChatsAppStore::FindMessage(osn_contact chat, int64_t time, osn_contact sender, uint32_t crc)
{
    osn_message_parser parser;
    std::string value, hashes;
    const osn_message* message = _Read(parser, ChatMessageKey(chat, time, crc), value, hashes);
    // A sender of -1 matches anyone; otherwise a row whose time and CRC fit but whose sender
    // differs counts as not found.
    if(!message || value.size() <= 40 || (sender != -1 && sender != message->sender))
        return nullptr;
    // The parsed message rests on the local parser and strings, so the caller gets a copy.
    return CopyMessageBlock(*message);
}

// Lists up to count messages from the time from, inclusive, towards to, exclusive, in walking
// order. With rows at 100, 200 and 300, from 300 to 100 gives 300, 200, and from 100 to 300 gives
// 100, 200. Equal bounds give an empty list.
osn_messages* ChatsAppStore::SearchMessageByChat(osn_contact chat, int64_t from, int64_t to, int count,
                                                 bool media_only)
{
    MessageListBuilder list;
    ChatWalk walk(_messages, chat);
    const bool back_in_time = to < from;
    // CRC 0 lands ahead of the rows timed exactly from, so that they are included.
    if(back_in_time)
        walk.Seek(ChatMessageKey(chat, from, 0));
    else
    {
        // Going forward in time means walking with Prev(), so the start is the last row timed
        // from. The largest CRC seeks to the end of that time; the row found there is usually
        // already older, or of the next chat, and one step back corrects it. Past the family's end
        // there is no row to step back from, so SeekLast() takes its place.
        walk.Seek(ChatMessageKey(chat, from, 0xFFFFFFFF));
        if(walk.AtEnd())
            walk.SeekLast();
        else if(!walk.Valid() || walk.Time() < from)
            walk.Prev();
    }
    osn_message_parser parser;
    std::string hashes;
    while(walk.Valid() && int(list.GetCount()) < count)
    {
        const int64_t t = walk.Time();
        if(back_in_time ? t <= to : t >= to)
            break;
        // Empty values and, with media_only, other content are passed over without using up count.
        if(!walk.Value().empty())
            if(const osn_message* m = _Parse(parser, walk.Key(), walk.Value(), hashes);
               m && (!media_only || IsMedia(*m)))
                (void)list.Add(*m);
        back_in_time ? walk.Next() : walk.Prev();
    }
    return list.Take(chat);
}

osn_cstr ChatsAppStore::ListSpeaker(osn_contact chat)
{
    std::vector<std::string> texts;
    std::set<std::string> seen;
    ChatWalk walk(_messages, chat);
    osn_message_parser parser;
    std::string hashes;
    rt::String text;
    for(walk.SeekNewest(); walk.Valid(); walk.Next())
    {
        if(walk.Value().empty())
            continue;
        const osn_message* m = _Parse(parser, walk.Key(), walk.Value(), hashes);
        // Records whose greeting yields no open address are left out.
        if(!m || !_details::GreetingToOpenAddrStr(GreetingSize(m->greeting) ? m->greeting : nullptr, text))
            continue;
        std::string s(text.Begin(), size_t(text.GetLength()));
        // The set only filters repeats; the vector keeps the order of first sight, newest speaker
        // first.
        if(seen.insert(s).second)
            texts.push_back(std::move(s));
    }
    std::string json = "[ ";
    for(const std::string& s : texts)
        json += "\"" + s + "\",";
    // Overwrites the last character, either the trailing comma or the space of the opening "[ ".
    // No speakers give "[]", and one speaker A gives [ "A"].
    json.back() = ']';
    return ReturnText(rt::String_Ref(json.data(), json.size()));
}

void ChatsAppStore::ReadAllGreeting()
{
    const int64_t now = _node.GetNetworkTime();
    std::vector<ContactAddress> unread;
    // Addresses are gathered before _SetReadTime writes to the same map. The _zero_key entry is no
    // stranger: it holds the newest message time noted by _UpdateChatSessionByMessage.
    for(const auto& [address, time] : _read_time_map)
        if(!(address == _zero_key) && time < 1)
            unread.push_back(address);
    for(const ContactAddress& address : unread)
        _SetReadTime(address, now);
}

osn_messages* ChatsAppStore::ListNeverReadUID()
{
    uint32_t count = 0;
    for(const auto& [address, time] : _read_time_map)
    {
        if(address == _zero_key || time != 0)
            continue;
        const Contact* contact = _node.GetContacts().GetContact(address);
        // A stranger counts when no contact exists, when the contact is not a user, or when it is
        // in the current view. ListUID applies the same test.
        count += !contact || contact->GetKind() != CONTACT_USER || _node.IsInCurrentView(contact);
    }
    return MessageListBuilder::CountOnly(CHAT_GREETINGS, count);
}

// Visits the parsable greetings that carry an address, newest first. The message and the key are
// borrowed from the parser and the iterator, so a visitor copies whatever it keeps.
void ChatsAppStore::_WalkGreetings(
    const std::function<void(const osn_message&, const ContactAddress&, const ChatMessageKey&)>& visit)
{
    ChatWalk walk(_messages, CHAT_GREETINGS);
    osn_message_parser parser;
    std::string hashes;
    ContactAddress address;
    for(walk.SeekNewest(); walk.Valid(); walk.Next())
    {
        if(walk.Value().empty())
            continue;
        const osn_message* m = _Parse(parser, walk.Key(), walk.Value(), hashes);
        if(m && GreetingAddress(*m, address))
            visit(*m, address, walk.MessageKey());
    }
}

osn_messages* ChatsAppStore::ListUID()
{
    MessageListBuilder list;
    std::set<ContactAddress> seen;
    _WalkGreetings(
        [&](const osn_message& m, const ContactAddress& address, const ChatMessageKey&)
        {
            // The walk runs newest first, so the first greeting met of an address is its latest.
            // The address is noted before the contact is checked, so older greetings skip that
            // lookup as well.
            if(!seen.insert(address).second)
                return;
            const Contact* contact = _node.GetContacts().GetContact(address);
            if(!contact || contact->GetKind() != CONTACT_USER || _node.IsInCurrentView(contact))
                (void)list.Add(m);
        });
    return list.Take(CHAT_GREETINGS);
}

osn_messages* ChatsAppStore::SearchGreetingByUID(const uid_value& uid)
{
    MessageListBuilder list;
    _WalkGreetings(
        [&](const osn_message& m, const ContactAddress& address, const ChatMessageKey&)
        {
            if(address == uid)
                (void)list.Add(m);
        });
    return list.Take(CHAT_GREETINGS);
}

bool ChatsAppStore::NukeGreetingByUID(const uid_value& uid)
{
    // Keys are copied out during the walk and blanked after it, so reading and writing stay apart.
    // The result says whether a greeting was found, not whether each write succeeded.
    std::vector<ChatMessageKey> found;
    _WalkGreetings(
        [&](const osn_message&, const ContactAddress& address, const ChatMessageKey& key)
        {
            if(address == uid)
                found.push_back(key);
        });
    for(const ChatMessageKey& key : found)
        (void)_Blank(key);
    return !found.empty();
}

void ChatsAppStore::_DeleteGreetingByChat(osn_contact chat)
{
    const ContactBase* record = _node.GetContacts().GetContact(chat);
    // Only a record that IsContact() may be cast to Contact and has an address to look for; other
    // chats leave the greetings alone.
    if(record && record->IsContact())
        (void)NukeGreetingByUID(static_cast<const Contact*>(record)->GetAddress());
}

int ChatsAppStore::DeleteChat(osn_contact chat)
{
    // The cached session and its stored record both go, or one could bring the summary back from
    // the other. No summary is rebuilt afterwards, unlike in the message deletions.
    _sessions.erase(chat);
    const int32_t key = chat;
    (void)_records.Delete(ext::SliceValue(&key, sizeof(key)));
    std::vector<ChatMessageKey> found;
    ChatWalk walk(_messages, chat);
    for(walk.SeekNewest(); walk.Valid(); walk.Next())
        if(!walk.Value().empty())
            found.push_back(walk.MessageKey());
    for(const ChatMessageKey& k : found)
        (void)_Blank(k);
    // Counts the rows that still had a value; rows already empty are not counted again.
    return int(found.size());
}

bool ChatsAppStore::DeleteMessageByChatCRC(osn_contact chat, int64_t time, osn_contact sender, uint32_t crc)
{
    osn_message_parser parser;
    std::string value, hashes;
    const ChatMessageKey key(chat, time, crc);
    const osn_message* message = _Read(parser, key, value, hashes);
    // Checked before anything is written, so a wrong sender changes neither the row nor the
    // summary.
    if(!message || (sender != -1 && sender != message->sender))
        return false;
    (void)_Blank(key);
    // Runs after the blanking, because the summary is rebuilt from the newest message found. A
    // removed time of 0 leaves the unread count alone, as no last_read_time of 0 or more lies
    // below it.
    _UpdateChatSession(chat, 0);
    return true;
}

// Both bounds are inclusive: newest 200 and oldest 100 cover rows timed 200 and 100. A sender of
// -1 takes messages of anyone.
int ChatsAppStore::DeleteMessageByChat(osn_contact chat, int64_t newest, int64_t oldest, osn_contact sender)
{
    ChatWalk walk(_messages, chat);
    walk.Seek(ChatMessageKey(chat, newest, 0));
    if(walk.AtEnd())
        walk.SeekLast();
    // After a seek past the end, the family's last row is of another chat or newer than the
    // window, and is turned away here.
    if(!walk.Valid() || walk.Time() < oldest || walk.Time() > newest)
        return 0;
    std::vector<ChatMessageKey> found;
    osn_message_parser parser;
    std::string hashes;
    for(; walk.Valid() && walk.Time() >= oldest; walk.Next())
    {
        if(walk.Value().empty())
            continue;
        const osn_message* m = _Parse(parser, walk.Key(), walk.Value(), hashes);
        if(!m)
            break; // a damaged record ends the deletion
        if(sender == -1 || sender == m->sender)
            found.push_back(walk.MessageKey());
    }
    // Rows collected before a damaged record are still blanked and counted.
    for(const ChatMessageKey& key : found)
        (void)_Blank(key);
    if(!found.empty())
        _UpdateChatSession(chat, 0);
    return int(found.size());
}

bool ChatsAppStore::ArchiveMessageByChat(osn_contact chat)
{
    std::shared_ptr<ChatSession> session = _GetChatSession(chat);
    if(!session)
        return false;
    // The archive time lasts until ActiveChat or the next message filed into the chat sets it back
    // to 0.
    session->record.archive_time = _node.GetNetworkTime();
    session->changed = true;
    _SaveChatSession(session);
    return true;
}

bool ChatsAppStore::ActiveChat(osn_contact chat)
{
    std::shared_ptr<ChatSession> session = _GetChatSession(chat);
    if(!session)
        return false;
    session->record.active_time = _node.GetNetworkTime();
    session->record.archive_time = 0;
    session->changed = true;
    _SaveChatSession(session);
    return true;
}

int64_t ChatsAppStore::GetChatArchiveTime(osn_contact chat)
{
    std::shared_ptr<ChatSession> session = _GetChatSession(chat);
    // 0 means either not archived or no session.
    return session ? session->record.archive_time : 0;
}

int64_t ChatsAppStore::GetLatestCommunitySendTime(osn_contact chat)
{
    std::shared_ptr<ChatSession> session = _GetChatSession(chat);
    if(!session)
        return 0;
    // Three answers to tell apart: 0 without a session, NOT_A_COMMUNITY_TIME for other kinds of
    // chat, else the stored time.
    return session->kind == CONTACT_COMMUNITY ? session->latest_community_send : NOT_A_COMMUNITY_TIME;
}

osn_chatinfo* ChatsAppStore::GetChatInfo(osn_contact chat)
{
    std::shared_ptr<ChatSession> session = _GetChatSession(chat);
    if(!session)
        return nullptr;
    // The block comes from osn_alloc and passes to the caller; null means no session or no memory.
    auto* info = static_cast<osn_chatinfo*>(osn_alloc(sizeof(osn_chatinfo)));
    if(info)
        session->CopyChatInfoTo(*info);
    return info;
}

// Reads the chat ids from the entries, then writes the summaries back over the same array from the
// front, most recent first. Repeated ids and chats without a session yield no summary.
bool ChatsAppStore::Populate(osn_chats* chats)
{
    std::vector<std::shared_ptr<ChatSession>> found;
    std::set<osn_contact> seen;
    for(uint32_t i = 0; i < chats->count; i++)
    {
        osn_chatinfo& entry = chats->chats[i];
        const osn_contact chat = entry.chat;
        if(!seen.insert(chat).second)
            continue;
        if(std::shared_ptr<ChatSession> session = _GetChatSession(chat))
            found.push_back(std::move(session));
    }
    std::sort(found.begin(), found.end(),
              [](const std::shared_ptr<ChatSession>& a, const std::shared_ptr<ChatSession>& b)
              {
                  const int64_t ta = a->GetOrderTime(), tb = b->GetOrderTime();
                  // Equal times fall back to the higher chat id, which is unique after the filter
                  // above, so the order is the same on each call.
                  return ta != tb ? ta > tb : a->chat > b->chat;
              });
    for(size_t i = 0; i < found.size(); i++)
        found[i]->CopyChatInfoTo(chats->chats[i]);
    return true;
}

// Counts parsable messages with a positive sender id. With last_read_time 100 and such rows at
// 130, 120 and 100, unread_only gives 2: the walk stops at the first row that is not newer.
// Without a session the answer is 0, whatever rows exist.
int ChatsAppStore::GetMessageCountByChat(osn_contact chat, bool unread_only)
{
    std::shared_ptr<ChatSession> session = _GetChatSession(chat);
    if(!session)
        return 0;
    const int64_t stop = unread_only ? session->record.last_read_time : 0;
    int count = 0;
    ChatWalk walk(_messages, chat);
    osn_message_parser parser;
    std::string hashes;
    for(walk.SeekNewest(); walk.Valid() && walk.Time() > stop; walk.Next())
    {
        if(walk.Value().empty())
            continue;
        const osn_message* m = _Parse(parser, walk.Key(), walk.Value(), hashes);
        count += m && m->sender > 0;
    }
    return count;
}
} // namespace osn
