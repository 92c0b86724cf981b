/*
 * Turns an unsealed envelope into the message record for the apps, in two steps that share state.
 * HandleControlMessage settles the sender and stamps the contacts involved; GetOsnMessage then
 * copies that sender, the envelope's fields, the content and the media hashes into one buffer, so
 * it has to run second. A non-empty buffer also marks the message as built, so without Clear the
 * next envelope would get the previous message.
 */
#include "qmx_vyra/src/base/message_disassembler.h"

#include "qmx_net/src/mrc/mrc.h"
#include "qmx_vyra/src/base/contacts.h"

#include <cstring>

namespace osn
{
namespace
{
constexpr osn_contact SENDER_STRANGER = -2;
constexpr size_t HASH_COUNTS = 2;
} // namespace

MessageDisassembler::MessageDisassembler(MessagingNode& node)
    : jxq::MrcMessageDisassembler(node.GetMessageRelay()), _node(node)
{
}

void MessageDisassembler::Clear()
{
    jxq::MrcMessageDisassembler::Clear();
    _message.clear();
    _sender = CONTACT_UNASSIGNED;
}

void MessageDisassembler::_MarkActive(const ContactBase* record)
{
    // Accepts null, so callers can pass lookup results straight in.
    if(record && record->IsContact())
        _node.GetContacts().UpdateLastSent(const_cast<Contact*>(static_cast<const Contact*>(record)),
                                           _node.GetNetworkTime());
}

bool MessageDisassembler::HandleControlMessage(jxq::MrcRecvContext& context)
{
    // Runs first, so a refused envelope neither sets a sender nor marks a contact active.
    if(!_node.HandleRelayControl(*this, context))
        return false;
    const uint32_t type = GetEnvelope() ? GetEnvelope()->GetType() : jxq::MRC_ENVELOPE_RECIPIENT_LIST;
    if(IsUnsealed() && IsSentByMyself())
    {
        _sender = CONTACT_MYSELF;
        // Only the recipient-list form goes on to mark the contacts the user wrote to.
        if(type != jxq::MRC_ENVELOPE_RECIPIENT_LIST)
            return true;
        if(GetTinyGroupInfo())
            _MarkActive(_node.GetContactOfRelayId(GetTinyGroup()));
        else
        {
            // Must come before the slots are read. The loop visits every slot, and ids that name
            // no record are ignored by _MarkActive.
            ResolveAllRecipients();
            for(uint32_t i = 0; i < RESOLVED_MAX; i++)
                _MarkActive(_node.GetContactOfRelayId(GetResolvedContact(i)));
        }
        return true;
    }
    if(GetGreeting() && type == jxq::MRC_ENVELOPE_FIRST_CONTACT)
    {
        ContactAddress address;
        // A first contact is identified by the public key in its greeting rather than by the
        // relay's contact id.
        std::memcpy(address.Bytes, GetGreeting()->PublicKey, sizeof(address.Bytes));
        const Contact* contact = _node.GetContacts().GetContact(address);
        // A record of a kind below CONTACT_USER still counts as a stranger, even though the book
        // lists it.
        _sender = contact && contact->GetKind() >= CONTACT_USER ? contact->Handle : SENDER_STRANGER;
        if(_sender != SENDER_STRANGER)
            _MarkActive(contact);
        return true;
    }
    const ContactBase* sender = _node.GetContactOfRelayId(context.Contact);
    _sender = sender ? sender->Handle : CONTACT_UNASSIGNED;
    _MarkActive(sender);
    return true;
}

const osn_message* MessageDisassembler::GetOsnMessage(const jxq::MrcRecvContext& context)
{
    const jxq::MrcEnvelope* envelope = GetEnvelope();
    if(!IsUnsealed() || !envelope)
        return nullptr;
    if(!_message.empty())
        return reinterpret_cast<const osn_message*>(_message.data());
    const uint32_t length = HasContent() ? GetContentLength() : 0;
    uint32_t offloads = 0;
    const jxq::MrcMediaOffload* records = GetMediaOffloads(offloads);
    // Keeps the count in step with the missing records, so neither the size below nor the copy
    // loop relies on them.
    if(!records)
        offloads = 0;
    // Sized once for everything, because pointers into the block are taken below and growing it
    // would invalidate them. With 100 content bytes and three 32-byte hashes that is 41 + 100 + 2
    // + 96 = 239 bytes. The zero fill also leaves the offloads pointer null when there are no
    // hashes.
    _message.assign(sizeof(osn_message) + length + HASH_COUNTS + size_t(jxq::MRC_MEDIA_HASH_SIZE) * offloads,
                    0);

    auto* message = reinterpret_cast<osn_message*>(_message.data());
    message->sender = _sender;
    message->timestamp = envelope->Time.GetMs();
    message->msg_crc = uint32_t(context.MessageId);
    message->app = envelope->App;
    message->action = envelope->Action;
    message->greeting = reinterpret_cast<const uint8_t*>(GetGreeting());
    message->content.kind = HasContent() ? GetContentType() : uint8_t(osne_mime_null);
    message->content.length = length;
    if(length)
        std::memcpy(message->content.Payload(), GetContentData(), length);
    uint8_t* list = message->content.Payload() + length;
    if(offloads)
    {
        // Both counts are equal, so every hash belongs to the first list and the second is empty.
        list[0] = list[1] = uint8_t(offloads);
        for(uint32_t i = 0; i < offloads; i++)
            std::memcpy(list + HASH_COUNTS + jxq::MRC_MEDIA_HASH_SIZE * i, &records[i],
                        jxq::MRC_MEDIA_HASH_SIZE);
        message->offloads = reinterpret_cast<const osn_message_offloads*>(list);
    }
    return message;
}
} // namespace osn
