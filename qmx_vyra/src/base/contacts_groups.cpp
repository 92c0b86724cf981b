// Tiny groups as the user changes them: created here and owned by the user, renamed, members
// added and removed, left or dismissed, and co-members befriended. Every change but the creation
// only sends its control message; the records change when the relay delivers it back.
#include "Nubo/core/rt/json_reader.h"
#include "qmx_net/src/mrc/mrc_group_control_msgs.h"
#include "qmx_net/src/mrc/mrc_message_assembler.h"
#include "qmx_net/src/mrc/mrc_random.h"
#include "qmx_net/src/mrc/mrc_tiny_group_control.h"
#include "qmx_vyra/src/base/contact_keys.h"
#include "qmx_vyra/src/base/contact_user.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/smart_content.h"
#include "qmx_vyra/src/base/social_node.h"

#include <algorithm>
#include <string>

namespace osn
{
namespace
{
using Updater = os::ThreadSafeMutable<ContactList>::Updater;

constexpr uint16_t RELATION_CO_MEMBER = 0x000C;
// These three bits hold one state together, so they are masked out and compared as a whole, not
// tested one by one.
constexpr uint16_t RELATION_STATE = 0x0700;
enum : uint16_t
{
    GROUP_FRIEND_REQUEST = 0x2003,
    GROUP_PROFILE = 0x3005,
};
// Bits of the first word in the GROUP_PROFILE payload, which tell the receiver what changed.
enum : uint16_t
{
    PROFILE_NAME_CHANGED = 0x0001,
    PROFILE_LOCATION_CHANGED = 0x0004,
};
// Small enough that the text's length fits the 16-bit field of the friend request.
constexpr uint32_t FRIEND_TEXT_MAX = 3072;
constexpr uint32_t LOCATION_MAX = 32764;
constexpr osn_social_flag FLAG_ALLOWS_FRIENDS = 0x08;

// Appends the two bytes in the machine's own byte order.
void PutU16(std::string& out, uint16_t value) { out.append(reinterpret_cast<const char*>(&value), 2); }

// Each member as its address and its data key.
void AppendMemberList(std::string& out, const Contact* const* members, uint32_t count)
{
    out.push_back(char(count));
    // One copy of 64 bytes takes both keys, so it relies on the data key following the 32 address
    // bytes directly in Contact. Three members make 1 + 3 * 64 = 193 bytes.
    for(uint32_t i = 0; i < count; i++)
        out.append(reinterpret_cast<const char*>(members[i]->Address), 64);
}

// The persons of the handles, none of them the user; false when a handle names no person.
bool PersonsOf(const Contacts& book, const osn_contact* handles, unsigned count, const Contact** out)
{
    // When a later handle fails, the entries before it have already been written, so out is of use
    // only after true.
    for(unsigned i = 0; i < count; i++)
    {
        const ContactBase* record = handles[i] == CONTACT_MYSELF ? nullptr : book.GetContact(handles[i]);
        if(!record || record->GetKind() != CONTACT_USER)
            return false;
        out[i] = static_cast<const Contact*>(record);
    }
    return true;
}
} // namespace

// Finds a tiny group the user still belongs to, and null for any other record or state. Membership
// changes and leaving start here, so a group already left refuses them.
ContactGroup* Contacts::_ActiveGroup(osn_contact handle) const
{
    const ContactBase* record = GetContact(handle);
    if(!record || record->GetKind() != CONTACT_GROUP)
        return nullptr;
    auto* group = const_cast<ContactGroup*>(static_cast<const ContactGroup*>(record));
    const uint16_t state = group->GetRelationship() & RELATION_STATE;
    const bool belongs = state == jxq::MRC_RELATION_GROUP_MEMBER || state == jxq::MRC_RELATION_GROUP_KEYS;
    return belongs && group->IsTinyGroup() ? group : nullptr;
}

// Serves two callers. Without profile and info it makes a group of the user's own, with a new
// seed, a random id and sorted members; with them it takes over what the relay says. The list is
// the caller's clone, and null means that nothing was inserted into it, so the caller reverts.
ContactGroup* Contacts::_CreateGroup(ContactList& list, Contact* const* members, uint32_t n, int64_t time,
                                     const jxq::MrcContactProfile* profile, const jxq::MrcGroupInfo* info,
                                     const jxq::MrcRootSecretSeed* seed)
{
    if(n == 0 || n > GROUP_MEMBERS_MAX)
        return nullptr;
    rt::String name;
    if(profile && profile->Name)
        name = profile->GetName();
    else
    {
        rt::String_Ref names[GROUP_MEMBERS_MAX];
        for(uint32_t i = 0; i < n; i++)
            names[i] = members[i]->GetName();
        // Without a name from the profile, the group is named after its members, in the order in
        // which they were passed.
        name = jxq::MrcTinyGroupControl::JoinGroupName(names, n);
    }
    const bool fresh = !profile && !info;
    jxq::MrcRootSecretSeed new_seed;
    if(fresh)
    {
        if(!jxq::MrcRandomBytes(new_seed.Bytes, sizeof(new_seed.Bytes)))
            return nullptr;
        // The byte right after the key bytes is fixed at 0 instead of keeping its random value.
        new_seed.Bytes[jxq::MrcRootSecretSeed::KEY_BYTES] = 0;
        seed = &new_seed;
    }
    // Room for the keys is allocated only when there is a seed, so ContactKeys::Place may be
    // written to only in the branch below.
    ContactGroup* group = ContactGroup::AllocateTinyGroup(name, n, seed != nullptr, rt::String_Ref(), time);
    if(!group)
        return nullptr;
    if(seed)
    {
        jxq::MrcKeyPair pair;
        // The seed is stored only in hidden form. If deriving or hiding fails, the group is in no
        // list yet and has to be freed here.
        if(!seed->DeriveSocialIdKeypair(pair) || !ContactKeys::HideSeed(ContactKeys::Place(*group), *seed))
        {
            Contact::Free(group);
            return nullptr;
        }
        // The address is the public key derived from the seed, which is how LeaveGroup can later
        // sign a dismissal with the group's own key.
        std::memcpy(group->Address, pair.GetPublicKey().Bytes, 32);
    }
    Contact* ordered[GROUP_MEMBERS_MAX];
    // Sorting a copy leaves the caller's array alone; CreateNewGroup still relies on its order
    // afterwards.
    std::copy(members, members + n, ordered);
    if(fresh)
    {
        if(!jxq::MrcRandomBytes(group->GroupId, GROUP_ID_SIZE))
        {
            Contact::Free(group);
            return nullptr;
        }
        std::sort(ordered, ordered + n,
                  [](const Contact* a, const Contact* b) { return AddressLess(a->Address, b->Address); });
        const Contact* myself = _myself.load();
        // The index is taken after sorting, because it refers to the stored order: if the user's
        // address sorts third of four, it is 2. The user has to be among the members, otherwise
        // the search would yield n, which names nobody.
        group->OwnerIndex = uint8_t(std::find(ordered, ordered + n, myself) - ordered);
        group->InfoWord = 0;
    }
    else
    {
        if(info && info->GroupId)
            std::memcpy(group->GroupId, info->GroupId, GROUP_ID_SIZE);
        // The relay's order is kept unsorted in this branch, since its owner index counts in that
        // order.
        group->OwnerIndex = info ? info->OwnerIndex : 0;
        group->InfoWord = info ? info->Version : 0;
        // The key given by the relay takes precedence over an address derived from the seed above.
        if(profile && profile->Key)
            std::memcpy(group->Address, profile->Key->Bytes, 32);
    }
    for(uint32_t i = 0; i < n; i++)
    {
        std::memcpy(group->GetMembers()[i].Address, ordered[i]->Address, 32);
        // Join times are kept in steps of 32 ms, so a time of 3200 is stored as 100.
        group->GetMembers()[i].SetJoinTime(uint64_t(time) >> 5);
    }
    (void)_node.SetupPeerMutual(group->GetAddress(), group->Secret);
    return static_cast<ContactGroup*>(_InsertContact(group, list));
}

// The handles name the other members only; the user is added here and takes one of the
// GROUP_MEMBERS_MAX places. CONTACT_UNASSIGNED stands for every failure.
osn_contact Contacts::CreateNewGroup(const osn_contact* handles, unsigned count)
{
    const Contact* myself = _myself.load();
    const Contact* others[GROUP_MEMBERS_MAX - 1];
    if(!myself || !handles || count == 0 || count > GROUP_MEMBERS_MAX - 1 ||
       !PersonsOf(*this, handles, count, others))
        return CONTACT_UNASSIGNED;
    // The user comes first and the others follow, so the person at others[i] is members[i + 1].
    Contact* members[GROUP_MEMBERS_MAX] = {const_cast<Contact*>(myself)};
    for(unsigned i = 0; i < count; i++)
        members[i + 1] = const_cast<Contact*>(others[i]);
    ContactGroup* group = nullptr;
    {
        Updater update(_list);
        ContactList* list = update._Clone();
        group =
            list ? _CreateGroup(*list, members, count + 1, _node.GetNetworkTime(), nullptr, nullptr, nullptr)
                 : nullptr;
        if(!group)
        {
            update.Revert();
            return CONTACT_UNASSIGNED;
        }
        // Done only after the group exists, because these bits are written into the contact
        // records themselves and reverting the list would not take them back.
        for(unsigned i = 0; i < count; i++)
            members[i + 1]->SetRelationship(members[i + 1]->GetRelationship() | RELATION_CO_MEMBER);
    }
    _ContactDatabaseModified(false, false);

    // The others only: the handler on the user's other devices adds the user to them, and takes no
    // more than nine.
    jxq::MrcRootSecretSeed seed;
    (void)ContactKeys::RevealSeed(ContactKeys::Place(*group), seed);
    // The payload is the group's address, its id, the seed in clear form and the member list, sent
    // to the user's own handle only.
    std::string payload(reinterpret_cast<const char*>(group->Address), 32);
    payload.append(reinterpret_cast<const char*>(group->GroupId), GROUP_ID_SIZE);
    payload.append(reinterpret_cast<const char*>(seed.Bytes), sizeof(seed.Bytes));
    AppendMemberList(payload, others, count);
    const SmartContent content(payload.data(), unsigned(payload.size()));
    // The buffer holds the seed in clear form, so it is overwritten as soon as the content has
    // been built from it.
    ext::ipp::SecureWipe(payload.data(), payload.size());
    (void)_SendToContact(CONTACT_MYSELF, jxq::MRC_GROUP_CREATED, uint64_t(group->Added), &content.Get(), 0);
    // The group stands even if the message to the user's own devices could not be sent.
    return osn_contact(group->Handle);
}

// Returns -1 for bad arguments or a record that is no tiny group, and 0 when out is too small,
// which is also the count of a group without members.
int Contacts::GetGroupParticipants(osn_contact handle, osn_contact* out, unsigned capacity)
{
    const ContactBase* record = GetContact(handle);
    if(!out || !capacity || !record || record->GetKind() != CONTACT_GROUP)
        return -1;
    const auto* group = static_cast<const ContactGroup*>(record);
    if(!group->IsTinyGroup())
        return -1;
    if(capacity < group->MemberCount)
        return 0;
    ContactGroupMember members[GROUP_MEMBERS_MAX];
    const uint32_t count = group->ExportMembership(members);
    for(uint32_t i = 0; i < count; i++)
    {
        ContactAddress address;
        std::memcpy(address.Bytes, members[i].Address, 32);
        const Contact* person = GetContact(address);
        // A member without a user record still takes a place, so that out[i] always belongs to the
        // member at index i.
        out[i] =
            person && person->GetKind() == CONTACT_USER ? osn_contact(person->Handle) : CONTACT_UNASSIGNED;
    }
    return int(count);
}

// Writes the new name and location into the record at once and then sends them to the group. False
// can therefore also mean that the record changed but the message did not go out.
bool Contacts::SetGroupProfile(osn_contact handle, const rt::String_Ref& json)
{
    const ContactBase* record = GetContact(handle);
    if(!record || record->GetKind() != CONTACT_GROUP)
        return false;
    const rt::JsonObject profile(json);
    rt::String name;
    // A missing name yields an empty string, which leaves the group's name as it is.
    rt::JsonObject::UnescapeStringValue(profile.GetValue("name"), name);
    if(name.GetLength() > CONTACT_NAME_MAX)
        return false;
    uint16_t changes = 0;
    int64_t modified = 0;
    auto* group = const_cast<ContactGroup*>(static_cast<const ContactGroup*>(record));
    {
        Updater update(_list);
        // A missing location is read as 0, which counts as a change if the group has another one.
        // The limit keeps the value within the 16 bits it is stored in.
        const auto location = profile.GetValueAs<uint32_t>("location", 0);
        if(location > LOCATION_MAX)
            return false;
        if(!name.IsEmpty() && !(rt::String_Ref(name) == group->GetName()))
        {
            group->SetName(name);
            changes |= PROFILE_NAME_CHANGED;
        }
        if(location != group->Info.location)
        {
            group->Info.location = uint16_t(location);
            changes |= PROFILE_LOCATION_CHANGED;
        }
        // Nothing to change counts as success, and no message is sent.
        if(!changes)
            return true;
        // The same time goes into the record and into the message, so both carry one version of
        // the profile.
        modified = _node.GetNetworkTime();
        group->SetModified(modified);
        group->SetRuntimeChanged(true);
    }
    const rt::String_Ref stored = group->GetName();
    std::string payload;
    // Eight fixed bytes come before the name: the change bits, the location, a zero, the social
    // flag, another zero and the name's length. The stored values are sent whether they changed or
    // not, and a name of five bytes makes 13 in all.
    PutU16(payload, changes);
    PutU16(payload, group->Info.location);
    payload.push_back(0);
    payload.push_back(char(uint8_t(group->GetSocialFlag())));
    payload.push_back(0);
    payload.push_back(char(stored.GetLength()));
    payload.append(stored.Begin(), stored.GetLength());
    const SmartContent content(payload.data(), unsigned(payload.size()));
    return _SendToContact(handle, GROUP_PROFILE, uint64_t(modified), &content.Get(), 0);
}

// Checks the request against the current membership and sends it, without touching the group's
// record.
bool Contacts::AdjustGroupParticipants(osn_contact handle, const osn_contact* handles, unsigned count,
                                       bool add)
{
    const ContactGroup* group = _ActiveGroup(handle);
    const Contact* persons[GROUP_MEMBERS_MAX];
    // The sum is tested only when adding. PersonsOf comes last, since it writes into an array that
    // holds only GROUP_MEMBERS_MAX entries.
    if(!group || !handles || count == 0 || count > GROUP_MEMBERS_MAX - 1 ||
       (add && group->MemberCount + count > GROUP_MEMBERS_MAX) || !PersonsOf(*this, handles, count, persons))
        return false;
    std::string payload;
    if(add)
        AppendMemberList(payload, persons, count);
    else
    {
        // Removal names members by their index in the group, one byte each, so removing those at 2
        // and 5 sends the bytes 2, 2, 5. One person who is no member, or is the owner, refuses the
        // whole request.
        payload.push_back(char(count));
        for(unsigned i = 0; i < count; i++)
        {
            const int index = group->FindMember(persons[i]->GetAddress());
            if(index < 0 || index == group->OwnerIndex)
                return false;
            payload.push_back(char(index));
        }
    }
    const SmartContent content(payload.data(), unsigned(payload.size()));
    // The persons being added are passed along as additional contacts, because the group's record
    // does not list them yet.
    return add ? _SendToContact(handle, jxq::MRC_GROUP_ADD_MEMBERS, 0, &content.Get(), 0, persons, count)
               : _SendToContact(handle, jxq::MRC_GROUP_REMOVE_MEMBERS, 0, &content.Get(), 0);
}

bool Contacts::LeaveGroup(osn_contact handle, bool dismiss)
{
    const ContactGroup* group = _ActiveGroup(handle);
    if(!group)
        return false;
    // Ownership is decided by comparing the address at the owner's index with the user's own, not
    // by whether the record holds the group's keys.
    const bool owner = group->IsMember(group->OwnerIndex, _node.GetMyAddress());
    if(dismiss != owner)
        return false; // an owner dismisses, everybody else leaves
    // Read once and used for both the signed statement and the message, because the signature
    // covers the time and would not match another one.
    const int64_t now = _node.GetNetworkTime();
    jxq::PublicKey group_key;
    std::memcpy(group_key.Bytes, group->Address, 32);
    // The statement binds the group's key, its id, the time and the action, so a signature made
    // for leaving does not hold for a dismissal.
    const jxq::control_msgs::MrcGroupControlSigning statement(
        group_key, group->GroupId, jxq::NetTimestamp::FromMs(now), dismiss ? "dismiss" : "leave");
    uint8_t signature[jxq::SIGNATURE_SIZE];
    // A dismissal speaks for the group and is signed with its private key; leaving is signed with
    // the user's. Without a signature nothing is sent.
    if(dismiss)
    {
        jxq::ED_PrivateKey key;
        if(!ContactKeys::RevealPrivateKey(ContactKeys::Place(*group), key))
            return false;
        key.Sign(statement.Data(), statement.GetSize(), signature);
    }
    else if(!_node.SignAsUser(signature, statement.Data(), statement.GetSize()))
        return false;
    const SmartContent content(signature, sizeof(signature));
    return _SendToContact(handle, dismiss ? jxq::MRC_GROUP_DISMISS : jxq::MRC_GROUP_LEAVE, uint64_t(now),
                          &content.Get(), 0);
}

// Befriends a person through a tiny group both belong to. The person has to be listed as a member
// of that group and has to allow such requests in the social flag.
bool Contacts::AddCojoinContactAsFriend(osn_contact user, osn_contact handle, const rt::String_Ref& text)
{
    const ContactBase* record = GetContact(handle);
    const ContactBase* person = user == CONTACT_MYSELF ? nullptr : GetContact(user);
    if(text.GetLength() > FRIEND_TEXT_MAX || !record || record->GetKind() != CONTACT_GROUP || !person ||
       person->GetKind() != CONTACT_USER)
        return false;
    const auto* group = static_cast<const ContactGroup*>(record);
    auto* contact = const_cast<Contact*>(static_cast<const Contact*>(person));
    if(!group->IsTinyGroup() || !(contact->GetSocialFlag() & FLAG_ALLOWS_FRIENDS) ||
       group->FindMember(contact->GetAddress()) < 0)
        return false;
    // The person is marked and the change reported before the request goes out, so the result
    // tells only whether the message was sent.
    contact->SetRelationship(contact->GetRelationship() | jxq::MRC_RELATION_ADDED);
    _ContactDatabaseModified(true, false);
    // The group's 32 address bytes tell the receiver where the two met; the text's length and the
    // text follow, so "hello" makes 39 bytes.
    std::string payload(reinterpret_cast<const char*>(group->Address), 32);
    PutU16(payload, uint16_t(text.GetLength()));
    payload.append(text.Begin(), text.GetLength());
    const SmartContent content(payload.data(), unsigned(payload.size()));
    return _SendToContact(user, GROUP_FRIEND_REQUEST, uint64_t(_node.GetNetworkTime()), &content.Get(),
                          jxq::MRC_PAYLOAD_GREETING);
}
} // namespace osn
