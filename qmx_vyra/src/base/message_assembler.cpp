/*
 * Composes one envelope per call by driving the base assembler through creation, content, push
 * payload and sealing. The other overloads end in the list form, which resets what the previous
 * call gathered; _Create then picks the envelope form and notes push targets, and
 * _AttachObservatory filters those targets once the content is in place. The options word passes
 * by reference through these steps because each may change bits that Finalize reads at the end.
 */
#include "qmx_vyra/src/base/message_assembler.h"

#include "qmx_net/src/mrc/mrc.h"
#include "qmx_vyra/src/base/contact_community.h"
#include "qmx_vyra/src/base/contact_group.h"
#include "qmx_vyra/src/base/contacts.h"

#include <cstring>

namespace osn
{
namespace
{
constexpr uint32_t PUSH_OPTIONS = jxq::MRC_PAYLOAD_OBSERVATORY_ALWAYS | PAYLOAD_OBSERVATORY_IF_SMALL;
// Either bit is enough, since the test is a plain mask: a relationship of 0x4 passes, 0x2 does
// not.
constexpr uint16_t RELATIONSHIP_PUSH = 0x0005; // bits 0 and 2
} // namespace

MessageAssembler::MessageAssembler(MessagingNode& node)
    : jxq::MrcMessageAssembler(node.GetMessageRelay()), _node(node)
{
}

const jxq::MrcEnvelope* MessageAssembler::Compose(osn_contact recipient, osn_scenario app, uint16_t action,
                                                  uint64_t time, const osn_content* content, uint32_t options)
{
    return Compose(&recipient, 1, app, action, time, content, options);
}

const jxq::MrcEnvelope* MessageAssembler::Compose(osn_contact recipient, osn_scenario app, uint16_t action,
                                                  uint64_t time, const osn_content* content,
                                                  const Contact* const* additional,
                                                  unsigned int additional_count, uint32_t options)
{
    // Null entries are skipped, so the relay may get fewer ids than additional_count: three
    // pointers with one null give two ids.
    _additional.clear();
    for(unsigned int i = 0; i < additional_count; i++)
        if(additional[i])
            _additional.push_back(_node.GetRelayContactId(*additional[i]));
    SetAdditionalRecipients(_additional.data(), uint32_t(_additional.size()));
    return Compose(&recipient, 1, app, action, time, content, options);
}

const jxq::MrcEnvelope* MessageAssembler::Compose(const osn_contact* recipients, unsigned int count,
                                                  osn_scenario app, uint16_t action, uint64_t time,
                                                  const osn_content* content, uint32_t options)
{
    // A single such entry refuses the whole message, before this overload resets anything.
    for(unsigned int i = 0; i < count; i++)
        if(recipients[i] == CONTACT_PARTNER_COMMUNITY)
            return nullptr;
    // Only the count is reset; old pointers stay in _targets but are never read past it. A group
    // flag left over from an earlier call would wrongly apply the mention filter to a message for
    // one person.
    _target_count = 0;
    _group = false;
    _observatory.reset();
    if(!_Create(recipients, count, app, action, time, options))
        return nullptr;
    if(content && !SetContent(content->kind, content->Payload(), content->length))
        return nullptr;
    // Has to follow SetContent, because the small-envelope test measures the envelope with its
    // content, and precede Finalize, which seals the payload in.
    _AttachObservatory(content, options);
    (void)Finalize(options);
    // The sealed state, not Finalize's own result, decides whether the caller gets an envelope.
    return IsSealed() ? GetEnvelope() : nullptr;
}

bool MessageAssembler::_Create(const osn_contact* recipients, unsigned int count, osn_scenario app,
                               uint16_t action, uint64_t time, uint32_t& options)
{
    const Contacts& book = _node.GetContacts();
    if(count == 0)
        return Create(nullptr, 0, app, action, time);
    if(count == 1)
    {
        if(const ContactBase* record = book.GetContact(recipients[0]))
            return _CreateForOne(*record, app, action, time, options);
        // Reached only when the book has no record for the handle; any unknown handle other than
        // the anchor fails.
        return recipients[0] == CONTACT_ANONYMOUS_ANCHOR && CreateFollowerCast(app, action, time);
    }
    std::vector<uint64_t> ids;
    for(unsigned int i = 0; i < count; i++)
    {
        const ContactBase* record = book.GetContact(recipients[i]);
        // One unknown handle fails the whole list instead of sending to the rest. Unlike the
        // single-recipient path, this one leaves options as the caller set them.
        if(!record)
            return false;
        ids.push_back(_node.GetRelayContactId(*record));
        if(record->IsContact())
            _AddTarget(static_cast<const Contact*>(record));
    }
    return Create(ids.data(), count, app, action, time);
}

bool MessageAssembler::_CreateForOne(const ContactBase& record, osn_scenario app, uint16_t action,
                                     uint64_t time, uint32_t& options)
{
    const uint64_t id = _node.GetRelayContactId(record);
    switch(record.GetKind())
    {
    case CONTACT_USER:
    {
        const auto& person = static_cast<const Contact&>(record);
        options |= PAYLOAD_OBSERVATORY_IF_SMALL;
        // Bit 0 clear in the relationship means the greeting goes along with the message.
        if(!(person.GetRelationship() & 0x1))
            options |= jxq::MRC_PAYLOAD_GREETING;
        _AddTarget(&person);
        break;
    }
    case CONTACT_GROUP:
    {
        const auto& group = static_cast<const ContactGroup&>(record);
        options |= PAYLOAD_OBSERVATORY_IF_SMALL;
        _group = true;
        for(uint32_t i = 0; i < group.MemberCount; i++)
        {
            // Members are stored as addresses, so each is looked up in the book; one without a
            // record comes back null and _AddTarget drops it.
            ContactAddress member;
            std::memcpy(member.Bytes, group.GetMembers()[i].Address, sizeof(member.Bytes));
            _AddTarget(_node.GetContacts().GetContact(member));
        }
        break;
    }
    case CONTACT_COMMUNITY:
    {
        const auto& community = static_cast<const ContactCommunity&>(record);
        options |= jxq::MRC_PAYLOAD_GREETING;
        // Any one of the three conditions turns the message into a cast; otherwise it is created
        // for the community's id like any other record. The greeting option is set in both cases.
        if(action == ACTION_COMMUNITY_CAST || _node.IsCommunitySilent(record.Handle) ||
           !_node.IsCommunitySwarmMature(community.GetSwarmAddress()))
            return CreateCommunityCast(id, app, action, time);
        break;
    }
    default: break;
    }
    return Create(id, app, action, time);
}

void MessageAssembler::_AddTarget(const Contact* contact)
{
    // Targets past the tenth are dropped without failing: with 12 known group members the last two
    // get no push data, while the envelope is still addressed to the whole group.
    if(contact && _target_count < PUSH_TARGETS_MAX)
        _targets[_target_count++] = contact;
}

void MessageAssembler::_AttachObservatory(const osn_content* content, uint32_t& options)
{
    const uint32_t type = GetEnvelope()->GetType();
    // The "always" bit skips the size test; with only the other bit, 879 bytes still qualifies and
    // 880 does not.
    const bool wanted = (options & jxq::MRC_PAYLOAD_OBSERVATORY_ALWAYS) ||
                        ((options & PAYLOAD_OBSERVATORY_IF_SMALL) && GetEnvelopeSize() <= SMALL_ENVELOPE);
    if(type == jxq::MRC_ENVELOPE_BROADCAST || !wanted)
    {
        // Both request bits go, so Finalize is not asked for a payload that was never built.
        options &= ~PUSH_OPTIONS;
        return;
    }
    const uint8_t config = _node.GetDeviceConfiguration();
    Contacts& book = _node.GetContacts();
    const int64_t now = _node.GetNetworkTime();
    // The comparison is strict: data last sent at 1,000,000,000 is due again from 1,072,000,001.
    const bool device_data_due = book.GetLastObservatorySent() + DEVICE_DATA_INTERVAL < now;
    const bool push_targets = (config & DEVICE_PUSH_RECIPIENTS) && type == jxq::MRC_ENVELOPE_RECIPIENT_LIST;
    // The builder is created only when there is something to append, and a null one simply leaves
    // the envelope without a payload.
    if((!device_data_due && !push_targets) || !(_observatory = _node.CreateObservatoryPayload()))
        return;
    if(device_data_due)
    {
        _observatory->AppendDeviceData(false, config & DEVICE_DATA_SECOND_FLAG);
        // The stamp lives in the node's book, not in this object, so assemblers made for later
        // messages see it too.
        book.SetLastObservatorySent(now);
    }
    if(push_targets)
    {
        // Passing null asks whether everybody is mentioned; the answer holds for all members, so
        // it is worked out once before the loop.
        const bool everybody = _group && content && _node.ContentMentions(*content, nullptr);
        for(uint32_t i = 0; i < _target_count; i++)
        {
            const Contact& contact = *_targets[i];
            if(!(contact.GetRelationship() & RELATIONSHIP_PUSH) || contact.Handle == CONTACT_MYSELF)
                continue;
            const ContactAddress address = contact.GetAddress();
            // A person or listed contact needs no mention, but a group member gets push data only
            // when the content names that member or everybody. A group message without content
            // therefore adds none.
            if(!_group || everybody || (content && _node.ContentMentions(*content, &address)))
                _observatory->AppendPushData(contact);
        }
    }
    if(_observatory->Finalize())
        SetObservatoryData(_observatory->GetData(), _observatory->GetSize());
}
} // namespace osn
