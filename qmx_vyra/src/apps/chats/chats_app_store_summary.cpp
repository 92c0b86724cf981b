// The chat store's summaries: updated from a message, after a removal, and when read.
#include "qmx_vyra/src/apps/app_log.h"
#include "qmx_vyra/src/apps/app_node.h"
#include "qmx_vyra/src/apps/chats/chats_app_store.h"
#include "qmx_vyra/src/base/compound_helper.h"
#include "qmx_vyra/src/base/contacts.h"

#include <simple/json.h>

#include <algorithm>
#include <cstring>

namespace osn
{
namespace
{
// A call record counts as unread only when its JSON says "notify": true.
bool NotifyFlag(const osn_message& message)
{
    // Other actions always notify. For a call record, a failed parse, a non-object or an absent
    // flag answers false, so it adds nothing to the unread count.
    if(message.action != osne_chats_call_record)
        return true;
    osn_cstr text;
    osn_cdata binary;
    osn_hashes hashes;
    const osn_media_quote* quote;
    if(!compound_helper::parse_complex_message(message, text, binary, hashes, quote))
        return false;
    const std::string_view json(text.text, text.length);
    simple::json parsed(json);
    bool notify = false;
    if(!parsed.is_object())
    {
        OSN_APP_LOG(os::LOG_NORMAL, "Unknown Webrtc Data Format: " + std::string(json));
        return false;
    }
    return parsed.get_kv("notify", notify) && notify;
}
} // namespace

void ChatsAppStore::_SetReadTime(const ContactAddress& address, int64_t time)
{
    // Keeps the map and the stored family in step; writes to the map should go through here, or
    // they would be lost with the process.
    _read_time_map[address] = time;
    (void)_read_times.Set(ext::SliceValue(address.Bytes, 32), ext::SliceValue(&time, sizeof(time)));
}

void ChatsAppStore::_UpdateChatSessionByMessage(osn_contact chat, const osn_message* message,
                                                osn_contact greeting_sender)
{
    const osn_message& m = *message;
    const int64_t t = m.timestamp;
    const bool notify = NotifyFlag(m);
    if(chat == CHAT_GREETINGS)
    {
        const uint8_t* greeting = GreetingSize(m.greeting) ? m.greeting : nullptr;
        if(!greeting)
        {
            OSN_APP_LOG(os::LOG_WARNING, "osne_contact_anonymous without greeting!");
            return;
        }
        ContactAddress address;
        std::memcpy(address.Bytes, greeting, 32);
        // Time 0 marks an address as not yet read, which ListNeverReadUID counts. An address
        // already known keeps its time, so a further greeting does not make it unread again.
        if(!_read_time_map.count(address))
            _SetReadTime(address, 0);
        return;
    }
    std::shared_ptr<ChatSession> session = _GetChatSession(chat);
    if(!session)
        return;
    ChatRec::Record& r = session->record;
    session->changed = true;
    // A new message in either direction takes the chat out of the archive.
    r.archive_time = 0;
    if(greeting_sender != CONTACT_MYSELF && m.sender != CONTACT_MYSELF)
    {
        // Messages may arrive out of order; the maximum keeps an older one from moving the time
        // back.
        r.last_recv_time = std::max(r.last_recv_time, t);
        // A late message timed at or before the last read time neither raises the unread count nor
        // sets the reminder. The mention test stands apart from muting, so a muted message can
        // still set it.
        if(t > r.last_read_time)
        {
            if(!_IsMute(m.action) && notify)
                r.unread_count++;
            if(_node.ContentMentions(m.content, nullptr) ||
               _node.ContentMentions(m.content, &_node.GetMyAddress()))
                r.flags |= ChatRec::FLAG_REMINDED;
        }
    }
    else
        r.last_sent_time = std::max(r.last_sent_time, t);
    // Strictly newer: on equal times the first message filed stays as the last message.
    if(t > r.last_message_time)
    {
        r.last_message_time = t;
        _StoreLastMessage(*session, m);
    }
    // Notes the newest message time over the chats under _zero_key. Greetings returned earlier and
    // do not move it.
    if(t > _read_time_map[_zero_key])
        _SetReadTime(_zero_key, t);
    _SaveChatSession(session);
}

void ChatsAppStore::_UpdateChatSession(osn_contact chat, int64_t removed_time)
{
    std::shared_ptr<ChatSession> session = _GetChatSession(chat);
    if(!session)
        return;
    ChatRec::Record& r = session->record;
    session->changed = true;
    osn_message_parser parser;
    if(const osn_message* newest = _NewestMessage(chat, parser, true))
    {
        r.last_message_time = r.active_time = newest->timestamp;
        // If the new text cannot be stored, the old one is cleared, so the summary does not go on
        // showing a removed message.
        if(!r.last_message.Store(*newest))
            r.last_message.Clear();
    }
    else
    {
        // With no message left, the last known message time becomes the active time before the
        // message itself is cleared.
        r.active_time = r.last_message_time;
        session->ClearLastMessage();
    }
    // Only a removed message newer than the last read time was unread: last read 100 and removed
    // 120 turn 3 into 2. The zero test keeps the count from going below 0.
    if(r.unread_count != 0 && r.last_read_time < removed_time)
        r.unread_count--;
    _SaveChatSession(session);
}

void ChatsAppStore::UpdateChatSessionByReadTime(osn_contact chat, int64_t read_time)
{
    std::shared_ptr<ChatSession> session = _GetChatSession(chat);
    if(!session || read_time < session->record.last_message_time)
        return;
    ChatRec::Record& r = session->record;
    // With the last message at 500, a read time of 499 changes nothing, 500 sets the unread count
    // to 1 and keeps the reminder, and 501 clears both.
    if(read_time == r.last_message_time)
        r.unread_count = 1;
    else
    {
        r.unread_count = 0;
        r.flags &= uint8_t(~ChatRec::FLAG_REMINDED);
    }
    // Stores the last message's time, not read_time, so a message that arrives later with a time
    // between the two still counts as unread.
    r.last_read_time = r.last_message_time;
    session->changed = true;
    _SaveChatSession(session);
    if(!_node.GetContacts().GetContact(chat))
        OSN_APP_LOG(os::LOG_NORMAL, "GetContact(" + std::to_string(chat) + ") Failed!");
}
} // namespace osn
