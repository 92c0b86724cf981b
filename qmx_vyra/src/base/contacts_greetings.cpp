// People enter the book through greetings: the user's connect link, links and greetings of
// others, plain addresses and communities' member lists; each new contact gets a notice.
#include "qmx_net/src/mrc/mrc_message_assembler.h"
#include "qmx_net/src/mrc/mrc_random.h"
#include "qmx_vyra/src/base/contact_greeting.h"
#include "qmx_vyra/src/base/contact_special_purpose.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/message_assembler.h"
#include "qmx_vyra/src/base/qr_links.h"
#include "qmx_vyra/src/base/smart_content.h"
#include "qmx_vyra/src/base/social_node.h"

namespace osn
{
namespace
{
using Updater = os::ThreadSafeMutable<ContactList>::Updater;

// Both values are negative and take the place of a handle, so a caller has to compare the result
// with them before using it. LINK_EXPIRED comes from AddUserByLink alone.
constexpr osn_contact GREETING_UNUSABLE = -1000, LINK_EXPIRED = -999;
constexpr osn_scenario CHAT_APP = 1;
enum : uint16_t
{
    NOTICE_LINK_TEXT = 0x2001,
    NOTICE_GREETED = 0x2002,
    NOTICE_COMMUNITY_TEXT = 0x2004,
    NOTICE_TEXT = 0x2005,
};
// The fields of a greeting up to the location; the name follows from NAMED_SIZE.
constexpr uint32_t GREETING_WITH_LOCATION = 67;
// Smaller than GREETING_WITH_LOCATION, so TakeGreetingProfile returns before it reads a name,
// location or gender from such a greeting.
constexpr uint32_t GREETING_KEYS_ONLY = 65;

// Returns the first match in the order of ByHandle, not the one that expires last. The pointer
// leads into the list, so the caller has to copy what it needs while its updater is still in
// scope.
const ContactSpecialPurpose* ReusableAnchor(const ContactList& list, int64_t from, int64_t to)
{
    for(const auto& [handle, record] : list.ByHandle)
        if(record && record->GetKind() == CONTACT_GREETING_ANCHOR)
        {
            const auto* anchor = static_cast<const ContactSpecialPurpose*>(record);
            if(anchor->Purpose == SPECIAL_PURPOSE_CONNECT_LINK && anchor->Expiry >= from &&
               anchor->Expiry <= to)
                return anchor;
        }
    return nullptr;
}

// What a greeting tells of a person no profile has described yet.
void TakeGreetingProfile(Contact& person, const jxq::MrcAttachmentGreeting& greeting)
{
    // A person whose modified time is set keeps what is already known, and a greeting shorter than
    // 67 bytes does not reach the location field.
    if(person.GetModified() != 0 || greeting.Size < GREETING_WITH_LOCATION)
        return;
    // The name ends with the greeting and never passes its 64-byte field.
    const uint32_t name_length = std::min(greeting.GetNameLength(), jxq::MrcAttachmentGreeting::NAME_LIMIT);
    person.SetName(rt::String_Ref(greeting.Name, name_length));
    person.Info.location = greeting.Geolocation;
    // The byte is read as signed, so values from 0x80 up count as not given: 0xFF becomes -1 and
    // leaves the gender as it was.
    if(int8_t(greeting.Gender) >= 0)
        person.Info.gender = int8_t(greeting.Gender);
}

osn_contact HandleOf(const ContactUser* person)
{
    return person ? osn_contact(person->Handle) : GREETING_UNUSABLE;
}
} // namespace

// The lifetime is in seconds, while anchors keep their expiry in milliseconds. An anchor that
// already ends near the wanted time is used again, so that repeated calls do not fill the book
// with anchors.
bool Contacts::CreateUserConnectLink(rt::String& out, unsigned lifetime)
{
    const Contact* myself = _myself.load();
    if(!myself)
        return false;
    const int64_t now = _node.GetNetworkTime();
    uint8_t secret[CONTACT_SECRET_SIZE];
    int64_t expiry = 0;
    bool created = false;
    {
        // The window runs from 75 to 112.5 percent of the lifetime. For 3600 seconds, an anchor
        // that ends 2,700,000 to 4,050,000 ms from now is reused, and a new one would end after
        // 3,600,000 ms.
        Updater update(_list);
        const ContactSpecialPurpose* anchor = ReusableAnchor(
            update._ConstObject(), now + 750 * int64_t(lifetime), now + 1125 * int64_t(lifetime));
        if(!anchor)
        {
            auto* fresh = ContactSpecialPurpose::Allocate(SPECIAL_PURPOSE_CONNECT_LINK, now,
                                                          now + 1000 * int64_t(lifetime));
            // The list is cloned only once an anchor could be allocated. If the clone fails, the
            // anchor belongs to no list and has to be freed here.
            ContactList* list = fresh ? update._Clone() : nullptr;
            if(!list)
            {
                update.Revert();
                if(fresh)
                    Contact::Free(fresh);
                return false;
            }
            anchor = static_cast<const ContactSpecialPurpose*>(_InsertContact(fresh, *list));
            created = true;
        }
        // Secret and expiry are copied out while the updater is in scope; the link below is built
        // from these copies and no longer touches the anchor.
        std::memcpy(secret, anchor->Secret, sizeof(secret));
        expiry = anchor->Expiry;
    }
    if(created)
        _ContactDatabaseModified(false, false);
    QRLinks::Greeting record;
    std::memcpy(record.Secret, secret, sizeof(secret));
    // The link carries whole seconds in 32 bits and AddUserByLink multiplies them by 1000 again.
    // The division rounds down, so the link can end up to 999 ms before its anchor.
    record.Expiry = uint32_t(expiry / 1000);
    FillGreeting(*myself, GREETING_TYPE_USER, record.Attachment);
    QRLinks::Compose(osne_qrlink_anonymous_greeting, &record, record.GetSize(), out);
    return true;
}

// The shared path behind the four ways to add a user. It returns null when there is no own contact
// yet, when the address is the user's own or belongs to another kind of record, or when memory
// runs out. A notice that could not be sent does not change the result.
ContactUser* Contacts::_AddContactByGreeting(const jxq::MrcAttachmentGreeting& greeting, bool added_by_user,
                                             int64_t time, const uint8_t* greeting_secret,
                                             const rt::String_Ref& text, const ContactCommunity* community)
{
    ContactAddress address;
    std::memcpy(address.Bytes, greeting.PublicKey, sizeof(address.Bytes));
    if(!_myself.load() || address == _node.GetMyAddress())
        return nullptr;
    // A greeting that came from the other person makes the tie mutual at once; one the user
    // started only marks the person as added.
    const uint16_t ties =
        added_by_user ? jxq::MRC_RELATION_ADDED : jxq::MRC_RELATION_ADDED | jxq::MRC_RELATION_MUTUAL;
    ContactUser* person = nullptr;
    // Stays true for a new record, which has to be saved in any case; only the branch for an
    // existing person can clear it.
    bool changed = true;
    {
        Updater update(_list);
        Contact* existing = update._ConstObject().ByAddress.get(address);
        // A deleted record counts as absent, so its address gets a new person in the branch below.
        if(existing && existing->GetKind() != CONTACT_DELETED)
        {
            if(existing->GetKind() != CONTACT_USER)
                return nullptr;
            person = static_cast<ContactUser*>(existing);
            std::memcpy(person->DataKey, greeting.DataKey, sizeof(person->DataKey));
            // Has to be read before SetRelationship below sets the same bit, or a person added
            // just now would look like one added earlier.
            changed = !(person->GetRelationship() & jxq::MRC_RELATION_ADDED);
            if(greeting_secret)
            {
                // The comparison comes before the copy, since afterwards the two secrets would be
                // equal. A new secret counts as a change even for a person added long ago.
                changed |= std::memcmp(person->GreetingSecret, greeting_secret, 32) != 0;
                std::memcpy(person->GreetingSecret, greeting_secret, 32);
            }
            person->SetRelationship(person->GetRelationship() | ties);
            TakeGreetingProfile(*person, greeting);
        }
        else
        {
            person = ContactUser::Allocate(rt::String_Ref(), rt::String_Ref(), time);
            if(!person)
                return nullptr;
            std::memcpy(person->Address, greeting.PublicKey, 32);
            std::memcpy(person->DataKey, greeting.DataKey, 32);
            person->SetupSendingRoute(_node.GetMyAddress());
            if(greeting_secret)
                std::memcpy(person->GreetingSecret, greeting_secret, 32);
            (void)UpdatePeerProfileFromDkvs(person);
            jxq::EC_Cryptography box;
            // Without the key setup the person is still added; only BoxKey is left as allocated.
            if(_node.SetupPeerCryptography(address, person->Secret, box))
                std::memcpy(person->BoxKey, box.Bytes, sizeof(person->BoxKey));
            person->SetRelationship(person->GetRelationship() | ties);
            // Runs after the profile lookup above, because it fills in the greeting's details only
            // while the modified time is still 0.
            TakeGreetingProfile(*person, greeting);
            ContactList* list = update._Clone();
            if(!list)
            {
                update.Revert();
                Contact::Free(person);
                return nullptr;
            }
            (void)_InsertContact(person, *list);
        }
    }
    if(changed)
    {
        // Also moves the time of a person who was in the book before but not yet added, or who
        // came with another secret.
        person->Added = time;
        _ContactDatabaseModified(false, false);
    }

    const osn_contact handle = person->Handle;
    // The other person's greeting is answered with a notice that has no content. When the user
    // adds somebody, a notice goes out only if there is text, and a community's text has to fit
    // the 16-bit length below.
    if(!added_by_user)
        (void)_SendToContact(handle, NOTICE_GREETED, 0, nullptr, 0);
    else if(!text.IsEmpty() && text.GetLength() <= UINT16_MAX && community)
    {
        // The layout is the community's 32 address bytes, two length bytes in the machine's byte
        // order and the text, so "hi" makes 36 bytes.
        std::string payload(reinterpret_cast<const char*>(community->Address), 32);
        const auto length = uint16_t(text.GetLength());
        payload.append(reinterpret_cast<const char*>(&length), 2).append(text.Begin(), text.GetLength());
        const SmartContent content(payload.data(), unsigned(payload.size()));
        (void)_SendToContact(handle, NOTICE_COMMUNITY_TEXT, uint64_t(_node.GetNetworkTime()), &content.Get(),
                             jxq::MRC_PAYLOAD_GREETING);
    }
    else if(!text.IsEmpty() && !community)
    {
        const SmartContent item(text);
        const osn_content* items[] = {&item.Get()};
        const SmartContent compound(items, 1);
        (void)_SendToContact(handle, greeting_secret ? NOTICE_LINK_TEXT : NOTICE_TEXT, 0, &compound.Get(),
                             jxq::MRC_PAYLOAD_GREETING);
    }
    return person;
}

// False means that there is no messaging node, that composing failed or that the broadcast
// returned 0.
bool Contacts::_SendToContact(osn_contact handle, uint16_t action, uint64_t time, const osn_content* content,
                              uint32_t options, const Contact* const* additional, unsigned additional_count)
{
    MessagingNode* messaging = _node.GetMessagingNode();
    if(!messaging)
        return false;
    MessageAssembler writer(*messaging);
    const jxq::MrcEnvelope* envelope =
        writer.Compose(handle, CHAT_APP, action, time, content, additional, additional_count, options);
    return envelope && messaging->Broadcast(*envelope) != 0;
}

osn_contact Contacts::AddUserByLink(const rt::String_Ref& link, const rt::String_Ref& text)
{
    QRLinks::Greeting record;
    if(!QRLinks::ParseGreeting(link, record))
        return GREETING_UNUSABLE;
    const int64_t now = _node.GetNetworkTime();
    // The expiry second itself is already too late: with an expiry of 100, a time of 99,999 ms
    // passes and 100,000 does not. Widening before the multiplication keeps the product from
    // overflowing 32 bits.
    if(now >= int64_t(record.Expiry) * 1000)
        return LINK_EXPIRED;
    return HandleOf(_AddContactByGreeting(record.Attachment, true, now, record.Secret, text, nullptr));
}

osn_contact Contacts::AddUserByGreeting(const jxq::MrcAttachmentGreeting& greeting)
{
    // Passing false for added_by_user is what sets the mutual tie and sends NOTICE_GREETED.
    return HandleOf(_AddContactByGreeting(greeting, false, _node.GetNetworkTime(), nullptr, {}, nullptr));
}

osn_contact Contacts::AddUserByAddress(const jxq::PublicKey& address, const jxq::PublicKey& data_key,
                                       const rt::String_Ref& text)
{
    // Starts zeroed, so that the fields besides the two keys and the size hold nothing undefined.
    jxq::MrcAttachmentGreeting greeting = {};
    std::memcpy(greeting.PublicKey, address.Bytes, 32);
    std::memcpy(greeting.DataKey, data_key.Bytes, 32);
    greeting.Size = GREETING_KEYS_ONLY;
    return HandleOf(_AddContactByGreeting(greeting, true, _node.GetNetworkTime(), nullptr, text, nullptr));
}

osn_contact Contacts::AddUserByCommunityIdentity(const ContactCommunity* community,
                                                 const jxq::MrcAttachmentGreeting& greeting,
                                                 const rt::String_Ref& text)
{
    if(!community)
        return GREETING_UNUSABLE;
    // The community's secret serves as the greeting secret, and passing the community itself
    // selects the notice that names it.
    return HandleOf(_AddContactByGreeting(greeting, true, _node.GetNetworkTime(), community->CommunitySecret,
                                          text, community));
}
} // namespace osn
