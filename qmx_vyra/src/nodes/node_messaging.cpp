/*
 * Answers the message assembler and disassembler by forwarding to the full node for the user's
 * book, clock, community state and mentions, and to the relay for control messages and broadcasts.
 * It keeps no state beyond its two references, so both must outlive it. Contact records cross the
 * relay as plain numbers, turned into ids and back by a matching pair of methods.
 */
#include "qmx_vyra/src/nodes/node_messaging.h"

#include "qmx_net/src/mrc/mrc.h"
#include "qmx_vyra/src/base/contact.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/contacts_repository.h"
#include "qmx_vyra/src/nodes/observatory_payload.h"
#include "qmx_vyra/src/nodes/quorvel.h"

namespace osn
{
Contacts& NodeMessaging::GetContacts() { return _node.GetContacts(); }

int64_t NodeMessaging::GetNetworkTime() const { return _node.GetNetworkTime(); }

uint64_t NodeMessaging::GetRelayContactId(const ContactBase& record) const
{
    return ContactsRepository::IdOf(&record);
}

const ContactBase* NodeMessaging::GetContactOfRelayId(uint64_t id) const
{
    // No lookup or check happens here: the id must have come from GetRelayContactId and its record
    // must still exist. An id of 0 gives null.
    return reinterpret_cast<const ContactBase*>(id);
}

bool NodeMessaging::IsCommunitySilent(osn_contact community) const
{
    return _node.IsCommunitySilent(community);
}

bool NodeMessaging::IsCommunitySwarmMature(const jxq::DhtAddress& swarm) const
{
    return _node.IsCommunitySwarmMature(swarm);
}

std::unique_ptr<ObservatoryPayload> NodeMessaging::CreateObservatoryPayload()
{
    ObservatoryDevice device;
    device.push_token = _node.GetPushIdentifier();
    device.location = _node.GetLocation();
    device.locale = uint8_t(_node.GetLocale());
    device.model = _node.GetDeviceModel();
    const ContactBase* own = _node.GetContacts().GetContact(CONTACT_MYSELF);
    // The book may have no own record, and IsContact must hold before the cast to Contact;
    // otherwise the push target stays as ObservatoryDevice made it.
    if(own && own->IsContact())
        static_cast<const Contact*>(own)->ComputePushTarget(device.own_push_target);
    return std::make_unique<SealedObservatoryPayload>(std::move(device));
}

bool NodeMessaging::ContentMentions(const osn_content& content, const ContactAddress* address) const
{
    return _node.ContentMentions(content, address);
}

bool NodeMessaging::HandleRelayControl(jxq::MrcMessageDisassembler& envelope, jxq::MrcRecvContext& context)
{
    return _relay.GetContactsControl().HandleControlMessage(envelope, context);
}

uint64_t NodeMessaging::Broadcast(const jxq::MrcEnvelope& envelope)
{
    return _relay.BroadcastEnvelope(&envelope, 0, false);
}
} // namespace osn
