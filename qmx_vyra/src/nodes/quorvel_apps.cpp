// The node as the apps see it: the view filter, the dispatch of decoded messages by application
// id, and the one-shot threads of automatic replies.
#include "qmx_vyra/src/base/contact.h"
#include "qmx_vyra/src/base/content_helper.h"
#include "qmx_vyra/src/nodes/lib_api.h"
#include "qmx_vyra/src/nodes/local_user_records.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <cstring>
#include <thread>
#include <vector>

namespace osn
{
namespace
{
constexpr uint16_t ACTION_REVOKE = 0x1003;
constexpr uint32_t QUOTE_MIN_LENGTH = 49; // the author's 32-byte address and the rest of the quote
constexpr uint16_t ACTION_LAST_CONVERSATIONAL = 0x1FFF;
constexpr osn_contact CHAT_ALL_USERS = -3;
constexpr osn_contact CHAT_STRANGERS = -2;
constexpr osn_contact FIRST_PERSON_HANDLE = 18;
constexpr uint16_t RELATIONSHIP_GREETED = 0x0001;
} // namespace

bool QuorvelFullNode::IsInCurrentView(const ContactBase* record) const
{
    const osn_view view = _user.GetCurrentView();
    if(!record || view == VIEW_NONE)
        return false;
    if(_sessions && _sessions->IsMasterMode())
        return true;
    return record->IsContact() && view >= 0 && view < VIEW_COUNT &&
           static_cast<const Contact*>(record)->HasView(view);
}

bool QuorvelFullNode::ContentMentions(const osn_content& content, const ContactAddress* address) const
{
    const ContentHelper mentions(content);
    return address ? mentions.ContainReminder(*address) : mentions.MentionsEveryone();
}

void QuorvelFullNode::RunOneShot(std::function<void()> job) { std::thread(std::move(job)).detach(); }

void QuorvelFullNode::_OnMessageRecv(osn_contact chat, const osn_message* message, bool in_view)
{
    if(!message)
        return;
    Contacts& book = GetContacts();
    if(message->action == ACTION_REVOKE)
    {
        // The quote names the author of the message revoked: it must be the sender. The user's own
        // revocations, from any device, carry the user's address.
        const osn_content& content = message->content;
        if(content.kind != osne_mime_quote || content.length < QUOTE_MIN_LENGTH)
            return;
        ContactAddress sender;
        if(message->greeting)
            std::memcpy(sender.Bytes, message->greeting, 32);
        else if(message->sender == CONTACT_MYSELF)
            sender = GetMyAddress();
        else
        {
            const ContactBase* record = book.GetContact(message->sender);
            if(!record || record->GetKind() != CONTACT_USER)
                return;
            sender = static_cast<const Contact*>(record)->GetAddress();
        }
        if(std::memcmp(content.Payload(), sender.Bytes, 32) != 0)
            return;
    }
    const MessageHandler& entry = _handlers[message->app < APPLICATION_COUNT ? message->app : 0];
    osn_message_callback callback;
    void* context;
    {
        os::CriticalSection::Holder hold(_message_callback_lock);
        callback = _message_callback, context = _message_context;
    }
    if(chat == CHAT_ALL_USERS)
    {
        std::vector<osn_contact> users;
        book.PopulateContacts(users, VIEW_ALL, CONTACT_USER);
        const osn_view view = _user.GetCurrentView();
        for(osn_contact user : users)
        {
            if(user < FIRST_PERSON_HANDLE)
                continue;
            const bool shown = !entry.call || entry.call(entry.object, user, message);
            if(shown && callback && view != VIEW_NONE && book.HasView(user, view))
                callback(context, user, message);
        }
        return;
    }
    const bool shown = !entry.call || entry.call(entry.object, chat, message);
    osn_contact reported = chat;
    if(chat >= CONTACT_FIRST_DRAWN && chat == message->sender &&
       message->action <= ACTION_LAST_CONVERSATIONAL)
    {
        const ContactBase* record = book.GetContact(chat);
        if(!record || !record->IsContact())
            return;
        // Not yet an established contact: the pages see it among the greetings.
        if(!(static_cast<const Contact*>(record)->GetRelationship() & RELATIONSHIP_GREETED))
            reported = CHAT_STRANGERS;
    }
    if(shown && callback && in_view)
        callback(context, reported, message);
}
} // namespace osn
