/*
 * Carries an envelope from the relay to the node's message dispatch through a chain of early
 * exits. OnEnvelopeRecv fills the calling thread's parser, wraps it in an Arrival and hands that
 * to one of two routing methods, which choose the conversation handle; _Deliver then applies
 * hiding and fills the push record. An Arrival holds a reference to the parser, so it is used up
 * before the parser is cleared. The file-source test is shared by the routing step, which punches
 * holes, and by the system handler, which replies, so both judge a request by the same rule.
 */
#include "qmx_vyra/src/nodes/receive_road.h"

#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/contact_community.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/contacts_repository.h"
#include "qmx_vyra/src/base/message_assembler.h"
#include "qmx_vyra/src/nodes/lib_api_messages.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include "Nubo/core/os/log.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

namespace osn
{
namespace
{
constexpr osn_contact CHAT_STRANGERS = -2;
constexpr osn_contact CHAT_ALL_USERS = -3;
constexpr osn_scenario APP_SYSTEM = 0, APP_CALLS = 4, APP_LAST = 4;
constexpr uint16_t ACTION_FILE_SOURCE_REQUEST = 1, ACTION_FILE_SOURCE_RESPONSE = 2;
constexpr uint16_t ACTION_GATED_FIRST = 0x2003, ACTION_GATED_LAST = 0x2005;
// Indexed by the action's distance from ACTION_GATED_FIRST, so the table needs one entry for each
// action of the gated range.
constexpr uint16_t SOCIAL_FLAG_OF_GATED[] = {0x08, 0x10, 0x20};
constexpr uint16_t RELATIONSHIP_BITS = 0x0007;
constexpr int64_t FILE_SOURCE_REQUEST_LIFETIME_MS = 600'000;

std::atomic<uint64_t> g_road_serials{0};

// Id 0 stands for no contact and gives null without a lookup; callers must also expect null for
// other ids.
const ContactBase* RecordOfRelayId(const MessagingNode& messaging, uint64_t id)
{
    return id ? messaging.GetContactOfRelayId(id) : nullptr;
}

// Relies on the numeric order of the contact kinds: a kind numbered below CONTACT_USER fails, and
// so does a null record.
bool IsPersonOrAbove(const ContactBase* record) { return record && record->GetKind() >= CONTACT_USER; }
} // namespace

ReceiveRoad::ReceiveRoad(QuorvelFullNode& node, MessagingNode& messaging)
    : _node(node), _messaging(messaging), _serial(++g_road_serials)
{
}

MessageDisassembler& ReceiveRoad::_Parser()
{
    // The map belongs to the thread, so finding and using a parser needs no lock. The first call
    // for a road on a thread inserts an empty pointer, which is filled just below.
    thread_local std::unordered_map<uint64_t, std::unique_ptr<MessageDisassembler>> parsers;
    std::unique_ptr<MessageDisassembler>& parser = parsers[_serial];
    if(!parser)
        parser = std::make_unique<MessageDisassembler>(_messaging);
    return *parser;
}

void ReceiveRoad::_SetCommunityOfSwarm(jxq::MrcRecvContext& context) const
{
    if(!context.Swarm || !_node.IsUserSignedIn())
        return;
    // The snapshot is held in a local so that the list stays alive while the community pointer
    // found in it is read.
    Contacts::Snapshot list(_node.GetContacts().GetList());
    if(const ContactCommunity* community = list->BySwarm.get(*context.Swarm))
        context.Contact = ContactsRepository::IdOf(community);
}

bool ReceiveRoad::_FlagsAllow(uint16_t action) const
{
    if(action < ACTION_GATED_FIRST || action > ACTION_GATED_LAST)
        return true;
    // Action 0x2004 gives index 1 and so tests flag 0x10; the range check above keeps the index
    // between 0 and 2.
    return (_node.GetUserSocialFlag() & SOCIAL_FLAG_OF_GATED[action - ACTION_GATED_FIRST]) != 0;
}

bool ReceiveRoad::OnEnvelopeRecv(const jxq::MrcEnvelope& envelope, jxq::MrcRecvContext& context)
{
    jxq::MessageRelayCore& relay = _messaging.GetMessageRelay();
    MessageDisassembler& parser = _Parser();
    // Several refusals below return without clearing, so the parser may still hold the previous
    // envelope's state here.
    parser.Clear();
    // Must come before Unseal, which is given the same context and so sees the community set as
    // its contact.
    _SetCommunityOfSwarm(context);
    if(!parser.Unseal(&envelope, context))
    {
        // An envelope that could not be unsealed for this user is still offered to the relay,
        // which may learn of offloaded media from it.
        relay.DiscoverOffloadsMediaFromAnonymousMessage(&envelope, context.Swarm);
        return false;
    }
    if(!parser.HandleControlMessage(context))
        return false;
    // The user's own messages from another device pass whatever the social flags say. An envelope
    // that is not unsealed has no proven sender, so it is gated like a stranger's.
    if(!(parser.IsUnsealed() && parser.IsSentByMyself()) && !_FlagsAllow(envelope.Action))
        return false;
    const bool replayed = context.Source == jxq::MrcRecvContext::SOURCE_SIGN_IN ||
                          context.Source == jxq::MrcRecvContext::SOURCE_NEW_SWARM;
    // Replayed call signalling skips delivery but still counts as taken: control falls through to
    // the final true.
    if(parser.IsUnsealed() && _node.IsUserSignedIn() && !(envelope.App == APP_CALLS && replayed))
    {
        const ContactBase* group =
            parser.GetTinyGroupInfo() && parser.GetEnvelopeType() == jxq::MRC_ENVELOPE_RECIPIENT_LIST
                ? RecordOfRelayId(_messaging, parser.GetTinyGroup())
                : nullptr;
        // UserPointer is read as a push result only when the source is a push; for other sources
        // the record stays null.
        const Arrival arrival{
            parser, parser.GetOsnMessage(context),
            context.Source == SOURCE_PUSH ? static_cast<osn_push_result*>(context.UserPointer) : nullptr};
        const ContactBase* peer = RecordOfRelayId(_messaging, parser.GetPeer());
        if(arrival.message && parser.IsSentByMyself())
            _FromMyOtherDevice(arrival, peer, group);
        else if(arrival.message && peer)
        {
            // A refusal by the relationship test makes the whole envelope count as not taken.
            if(!_FromSomeoneElse(arrival, peer, group))
                return false;
        }
        else if(arrival.message && parser.GetEnvelopeType() == jxq::MRC_ENVELOPE_FIRST_CONTACT)
            _Deliver(CHAT_STRANGERS, arrival, true);
    }
    parser.Clear();
    return true;
}

bool ReceiveRoad::_FromMyOtherDevice(const Arrival& arrival, const ContactBase* peer,
                                     const ContactBase* group)
{
    MessageDisassembler& parser = arrival.parser;
    _ObserveAccessPoints(parser, CONTACT_MYSELF, arrival.message->timestamp);
    const uint32_t type = parser.GetEnvelopeType();
    if(type == jxq::MRC_ENVELOPE_BROADCAST || type == jxq::MRC_ENVELOPE_COMMUNITY)
    {
        // For these casts the peer names the community, if there is one; a missing peer or one of
        // another kind means the cast went to all user contacts.
        const bool community = peer && peer->GetKind() == CONTACT_COMMUNITY;
        _Deliver(community ? peer->Handle : CHAT_ALL_USERS, arrival, true);
        return true;
    }
    if(group)
    {
        _Deliver(group->Handle, arrival, _InView(group));
        return true;
    }
    // Worked out once from the peer and applied to every recipient of the list.
    const bool in_view = _InView(peer);
    for(uint32_t i = 0; i < jxq::MrcMessageDisassembler::RESOLVED_MAX; i++)
    {
        // Slots with no id or an unknown one give null and are skipped, so the loop can run over
        // the full fixed range.
        const ContactBase* recipient = RecordOfRelayId(_messaging, parser.GetResolvedContact(i));
        if(IsPersonOrAbove(recipient))
            _Deliver(recipient->Handle, arrival, in_view);
    }
    return true;
}

bool ReceiveRoad::_FromSomeoneElse(const Arrival& arrival, const ContactBase* peer, const ContactBase* group)
{
    const MessageDisassembler& parser = arrival.parser;
    const osn_message* message = arrival.message;
    if(peer->GetKind() == CONTACT_USER && parser.GetAccessPoints())
    {
        _ObserveAccessPoints(parser, peer->Handle, message->timestamp);
        // Only a request the system handler will answer opens the way back to its sender.
        if(message->app == APP_SYSTEM && message->action == ACTION_FILE_SOURCE_REQUEST &&
           _WillAnswerFileSource(peer->Handle, *message))
            _PunchHoles(parser);
    }
    // Comes before the relationship test, so a group member with no relationship to the user is
    // still heard in the group.
    if(group)
    {
        _Deliver(group->Handle, arrival, _InView(group));
        return true;
    }
    // Only the low three bits count: 0x0008 masks to 0 and is refused, while 0x0009 masks to 1 and
    // passes. Peers of other kinds skip the test, which also keeps the cast to Contact valid.
    if(peer->GetKind() == CONTACT_USER &&
       !(static_cast<const Contact*>(peer)->GetRelationship() & RELATIONSHIP_BITS))
        return false;
    _Deliver(peer->Handle, arrival, _InView(peer));
    return true;
}

void ReceiveRoad::_ObserveAccessPoints(const MessageDisassembler& parser, osn_contact contact,
                                       int64_t time) const
{
    const uint8_t* attachment = parser.GetAccessPoints();
    NodePeerTunnels* tunnels = _node.GetPeerTunnels();
    if(!attachment || !tunnels)
        return;
    // The attachment opens with the sender's device id; the endpoint record follows it.
    const auto* points =
        reinterpret_cast<const jxq::NodeAccessPoints*>(attachment + NodePeerTunnels::DEVICE_ID_SIZE);
    tunnels->OnAccessPointsObserved(contact, attachment, *points, time);
}

void ReceiveRoad::_PunchHoles(const MessageDisassembler& parser) const
{
    jxq::NetworkServiceCore* core = _node.GetNetworkCore();
    if(!core || !(core->GetStartMask() & jxq::NETSVC_NAT))
        return;
    // The caller must have checked that GetAccessPoints is not null, since the offset is added
    // without a test.
    const auto* points = reinterpret_cast<const jxq::NodeAccessPoints*>(parser.GetAccessPoints() +
                                                                        NodePeerTunnels::DEVICE_ID_SIZE);
    // The public IPv4 endpoints, then the local ones after the public IPv6 list; the parser checked
    // that the record holds every endpoint its counts claim.
    const auto punch = [core](const uint8_t* endpoints, uint32_t count)
    {
        for(uint32_t i = 0; i < count; i++)
        {
            jxq::IPv4 endpoint;
            // Endpoints lie packed in a byte array, so each is copied out rather than read through
            // a cast pointer.
            std::memcpy(&endpoint, endpoints + i * jxq::NodeAccessPoints::IPV4_SIZE, sizeof(endpoint));
            core->NatHolePunch(endpoint);
        }
    };
    const uint8_t* at = points->Bytes + 3;
    punch(at, points->PublicCountV4());
    // With two public IPv4 and one public IPv6 endpoint this skips 2 * IPV4_SIZE + IPV6_SIZE
    // bytes, landing on the first local IPv4 one.
    at += points->PublicCountV4() * jxq::NodeAccessPoints::IPV4_SIZE +
          points->PublicCountV6() * jxq::NodeAccessPoints::IPV6_SIZE;
    punch(at, points->LocalCountV4());
}

bool ReceiveRoad::_InView(const ContactBase* record) const
{
    // In master mode every record counts as in view, whatever view is current.
    return _node.GetUserSessions().IsMasterMode() || _node.IsInCurrentView(record);
}

bool ReceiveRoad::_IsHidden(osn_contact handle, const osn_message* message) const
{
    if(message->sender == CONTACT_MYSELF)
        return false;
    ContactAddress address;
    // A greeting begins with the sender's address, which allows the test for a stranger who has no
    // contact record.
    if(message->greeting)
        std::memcpy(address.Bytes, message->greeting, sizeof(address.Bytes));
    else
    {
        // A negative sender is not a contact to look up, so the conversation's own handle is used
        // in its place.
        const ContactBase* record =
            _node.GetContacts().GetContact(message->sender < 0 ? handle : message->sender);
        if(!IsPersonOrAbove(record))
            return false;
        address = static_cast<const Contact*>(record)->GetAddress();
    }
    AddressBytes bytes;
    std::memcpy(bytes.data(), address.Bytes, bytes.size());
    return _node.GetUserModules().GetPreferences().IsHidden(bytes);
}

void ReceiveRoad::_Deliver(osn_contact handle, const Arrival& arrival, bool in_view)
{
    const osn_message* message = arrival.message;
    if(!_IsHidden(handle, message))
        _node._OnMessageRecv(handle, message, in_view);
    else if(message->app >= 1 && message->app <= APP_LAST)
    {
        // Conversations still count it: the header alone.
        osn_message header;
        // Blanks a copy, because the message itself is const and is still read below for the push
        // record.
        std::memcpy(&header, message, sizeof(header));
        header.content.kind = osne_mime_null;
        header.content.length = 0;
        _node._OnMessageRecv(handle, &header, in_view);
    }
    // Filled even when a hidden sender's message was cut down or dropped. If a message goes to
    // several recipients, the last one delivered is the chat that remains.
    if(osn_push_result* record = arrival.record)
    {
        record->chat = handle;
        record->sender = message->sender;
        record->time = message->timestamp;
        // What follows the message's checksum: its application and action. The pointers after
        // them are this process's and stay out of the caller's record.
        const uint16_t kind[2] = {message->app, message->action};
        std::memcpy(record->reserved, kind, sizeof(kind));
    }
}
bool ReceiveRoad::_WillAnswerFileSource(osn_contact sender, const osn_message& message) const
{
    NodePeerTunnels* tunnels = _node.GetPeerTunnels();
    // Kind and length are checked before the payload is read as a file hash. The time limit is
    // inclusive: a request stamped 1,000,000 is still answered at network time 1,600,000.
    return sender != CONTACT_MYSELF && tunnels && message.action == ACTION_FILE_SOURCE_REQUEST &&
           message.content.kind == osne_mime_binary &&
           message.content.length == NodePeerTunnels::FILE_HASH_SIZE &&
           message.timestamp + FILE_SOURCE_REQUEST_LIFETIME_MS >= _messaging.GetNetworkTime() &&
           tunnels->IsServedTo(message.content.Payload(), sender);
}

bool ReceiveRoad::OnSysMessage(void* object, osn_contact sender, const osn_message* message)
{
    // The object must be the ReceiveRoad registered with the handler, as the cast is unchecked.
    auto& road = *static_cast<ReceiveRoad*>(object);
    if(!message || sender == CONTACT_MYSELF ||
       message->timestamp + FILE_SOURCE_REQUEST_LIFETIME_MS < road._messaging.GetNetworkTime())
        return false;
    if(message->action == ACTION_FILE_SOURCE_RESPONSE)
    {
        // A response is only logged here; it starts no further step.
        std::string line = "Quorvel SysMessage, RECV: SMA_RESPONSE_FILESOURCE_APS, TM:";
        line += std::to_string(message->timestamp);
        os::LogWrite(line.c_str(), __FILE__, __LINE__, __func__, os::LOG_FILE | os::LOG_NORMAL);
        return false;
    }
    if(road._WillAnswerFileSource(sender, *message))
    {
        MessageAssembler writer(road._messaging);
        // The request's content is sent back unchanged, so the reply names the same file hash.
        // When Compose gives null, nothing is sent.
        if(const jxq::MrcEnvelope* envelope =
               writer.Compose(sender, APP_SYSTEM, ACTION_FILE_SOURCE_RESPONSE, 0, &message->content, 0))
            (void)road._messaging.Broadcast(*envelope);
    }
    return false;
}
} // namespace osn
