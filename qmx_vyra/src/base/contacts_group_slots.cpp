// Groups as the relay changes them: records made from received creation messages, membership
// replaced, and members made contacts of the book.
#include "qmx_vyra/src/base/contact_keys.h"
#include "qmx_vyra/src/base/contact_user.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/social_node.h"

#include <algorithm>
#include <vector>

namespace osn
{
namespace
{
using Updater = os::ThreadSafeMutable<ContactList>::Updater;

// Two bits, 0x0004 and 0x0008, which are set together.
constexpr uint16_t RELATION_CO_MEMBER = 0x000C;
// Keeps the low 53 bits of a time in milliseconds.
constexpr int64_t TIME_BITS_MASK = (int64_t(1) << 53) - 1;

bool IsZero(const jxq::PublicKey& key)
{
    static constexpr uint8_t ZERO[32] = {};
    return std::memcmp(key.Bytes, ZERO, 32) == 0;
}
} // namespace

// Every address is looked at before anything changes, so that a refusal leaves the list as it was.
bool Contacts::_SetupCojoinContacts(ContactList& list, const jxq::PublicKey* keys,
                                    const jxq::PublicKey* data_keys, const rt::String_Ref* names,
                                    uint32_t count, Contact** out)
{
    const ContactAddress& mine = _node.GetMyAddress();
    // The user's own address resolves to the own contact without a lookup in ByAddress. A deleted
    // record is returned as well, so both loops check the kind.
    auto listed = [&](uint32_t i)
    {
        ContactAddress address;
        std::memcpy(address.Bytes, keys[i].Bytes, 32);
        return address == mine ? const_cast<Contact*>(_myself.load()) : list.ByAddress.get(address);
    };
    for(uint32_t i = 0; i < count; i++)
    {
        const Contact* record = listed(i);
        // A deleted record passes, since the second loop replaces it with a new person. A group or
        // another kind at a member's address refuses the whole call.
        if(record && record->GetKind() != CONTACT_USER && record->GetKind() != CONTACT_DELETED)
            return false;
    }
    // Holds only the persons allocated in this call, so that the undo below frees none that were
    // in the list before.
    std::vector<ContactUser*> made;
    for(uint32_t i = 0; i < count; i++)
    {
        // Looked up again instead of being kept from the first loop, because this loop inserts
        // into the list as it goes.
        Contact* record = listed(i);
        if(record && record->GetKind() == CONTACT_USER)
            _TakeCoMember(*record, keys[i], data_keys[i]);
        else
        {
            ContactUser* person = _NewCoMember(keys[i], data_keys[i], names ? names[i] : rt::String_Ref());
            if(!person)
            {
                // Each new person is taken out of the secondary indexes and of ByHandle before it
                // is freed, because both steps still read the record and the list must not keep a
                // pointer to it.
                for(ContactUser* undone : made)
                {
                    list.UnlistSecondary(undone);
                    list.ByHandle.erase(osn_contact(undone->Handle));
                    Contact::Free(undone);
                }
                return false;
            }
            made.push_back(person);
            record = static_cast<Contact*>(_InsertContact(person, list));
        }
        // The results stand in the order of the keys, which lets CreateGroupFromRelay use the
        // relay's owner index on them unchanged.
        if(out)
            out[i] = record;
    }
    return true;
}

void Contacts::_TakeCoMember(Contact& person, const jxq::PublicKey& key, const jxq::PublicKey& data_key)
{
    // The user is in the member lists too but is never marked as a co-member of their own.
    if(&person == _myself.load())
        return;
    person.SetRelationship(person.GetRelationship() | RELATION_CO_MEMBER);
    if(person.GetModified() == 0)
    {
        // Nothing read of it yet: the group's word on its keys holds.
        std::memcpy(person.Address, key.Bytes, 32);
        std::memcpy(person.DataKey, data_key.Bytes, 32);
        std::memset(person.LegacyPublicSecret, 0, 64);
    }
}

// Builds the record without inserting it: until the caller passes it to _InsertContact, no list
// holds it. Failure of the key setup is tolerated, so null means only that the allocation failed.
ContactUser* Contacts::_NewCoMember(const jxq::PublicKey& key, const jxq::PublicKey& data_key,
                                    const rt::String_Ref& name)
{
    ContactUser* person = ContactUser::Allocate(name, rt::String_Ref(), _node.GetNetworkTime());
    if(!person)
        return nullptr;
    std::memcpy(person->Address, key.Bytes, 32);
    std::memcpy(person->DataKey, data_key.Bytes, 32);
    if(name.IsEmpty())
        person->SetNameAsDefault();
    // Sets the whole relationship instead of adding bits, since the record is new. The person is a
    // co-member and not yet an added contact.
    person->SetRelationship(RELATION_CO_MEMBER);
    jxq::EC_Cryptography box;
    if(_node.SetupPeerCryptography(person->GetAddress(), person->Secret, box))
        std::memcpy(person->BoxKey, box.Bytes, sizeof(person->BoxKey));
    person->SetupSendingRoute(_node.GetMyAddress());
    if(!IsZero(data_key))
        (void)UpdatePeerProfileFromDkvs(person);
    return person;
}

bool Contacts::SetGroupCoJoinContacts(const jxq::PublicKey* keys, const jxq::PublicKey* data_keys,
                                      const rt::String_Ref* names, uint32_t count)
{
    {
        Updater update(_list);
        ContactList* list = update._Clone();
        // The null test has to come first, because the call dereferences the clone. On either
        // failure the clone is reverted, so persons inserted into it do not reach the published
        // list.
        if(!list || !_SetupCojoinContacts(*list, keys, data_keys, names, count, nullptr))
        {
            update.Revert();
            return false;
        }
    }
    _ContactDatabaseModified(false, true);
    return true;
}

ContactGroup* Contacts::CreateGroupFromRelay(const jxq::MrcContactProfile& profile,
                                             const jxq::MrcGroupInfo& info, const jxq::PublicKey* keys,
                                             const jxq::PublicKey* data_keys, jxq::NetTimestamp time,
                                             const jxq::MrcRootSecretSeed* seed)
{
    const uint32_t n = info.MemberCount;
    // The upper bound also protects the fixed members array below, which has room for
    // GROUP_MEMBERS_MAX pointers.
    if(n == 0 || n > GROUP_MEMBERS_MAX || !keys || !data_keys || !profile.Key)
        return nullptr;
    // The group's key names the group alone: never one of its members, nor another kind of record.
    for(uint32_t i = 0; i < n; i++)
        if(keys[i] == *profile.Key)
            return nullptr;
    ContactAddress address;
    std::memcpy(address.Bytes, profile.Key->Bytes, 32);
    ContactGroup* group = nullptr;
    {
        Updater update(_list);
        // An address held by a group or by a deleted record is accepted; a user or any other kind
        // refuses the creation.
        const Contact* holder = update._ConstObject().ByAddress.get(address);
        if(address == _node.GetMyAddress() ||
           (holder && holder->GetKind() != CONTACT_GROUP && holder->GetKind() != CONTACT_DELETED))
            return nullptr;
        ContactList* list = update._Clone();
        Contact* members[GROUP_MEMBERS_MAX];
        // Members come first, because _CreateGroup copies their addresses from the contact
        // records. Both steps work on the same clone, so one revert drops the new persons together
        // with the failed group.
        if(list && _SetupCojoinContacts(*list, keys, data_keys, nullptr, n, members))
            group = _CreateGroup(*list, members, n, time.GetMs(), &profile, &info, seed);
        if(!group)
        {
            update.Revert();
            return nullptr;
        }
    }
    _ContactDatabaseModified(false, false);
    return group;
}

// Builds a whole new record, because the number of members is fixed when a group is allocated.
// Unlike creation it accepts a count of 0, and then members may be null. After success callers
// should go on with the returned record, not with old.
ContactGroup* Contacts::ReplaceGroupMembership(const ContactGroup& old, const jxq::MrcGroupInfo& info,
                                               const jxq::MrcGroupMember* members, jxq::NetTimestamp time)
{
    const uint32_t n = info.MemberCount;
    if(n > GROUP_MEMBERS_MAX || (n && !members))
        return nullptr;
    // Decides both whether the new record gets room for the keys and whether they are copied
    // below; the two have to agree.
    const bool keys = old.GroupFlags & GROUP_FLAG_KEYS;
    ContactGroup* group =
        ContactGroup::AllocateTinyGroup(old.GetName(), n, keys, old.GetDisplayName(), old.Added);
    if(!group)
        return nullptr;
    group->CopyContact(old);
    group->GroupFlags = old.GroupFlags;
    std::memcpy(group->GroupId, old.GroupId, GROUP_ID_SIZE);
    group->InfoWord = info.Version;
    group->OwnerIndex = info.OwnerIndex;
    // The block is copied in its stored form, so the seed does not have to be revealed for the
    // move.
    if(keys)
        std::memcpy(ContactKeys::Place(*group), ContactKeys::Place(old), GROUP_KEYS_SIZE);
    for(uint32_t i = 0; i < n; i++)
    {
        std::memcpy(group->GetMembers()[i].Address, members[i].Key->Bytes, 32);
        group->GetMembers()[i].SetJoinTime(members[i].JoinTime.Get());
    }
    // The modified time never goes back: with 5000 in the old record, a message of 4000 leaves
    // 5000, and one of 6000 sets 6000.
    group->SetModified(std::max(old.GetModified(), time.GetMs() & TIME_BITS_MASK));
    {
        Updater update(_list);
        ContactList* list = update._Clone();
        if(!list)
        {
            update.Revert();
            // The new record is in no list yet, so it has to be freed here.
            Contact::Free(group);
            return nullptr;
        }
        list->ReplaceContact(group);
    }
    _ContactDatabaseModified(false, false);
    return group;
}

// Works out the co-member mark again for each person. The answer comes from the list as it stands
// at the call, so a changed membership has to be published first, or the old one still counts.
void Contacts::UnsetGroupCoJoinContacts(Contact* const* contacts, uint32_t count)
{
    Snapshot snapshot(_list);
    for(uint32_t i = 0; i < count; i++)
    {
        Contact* person = contacts[i];
        if(!person || person->GetKind() != CONTACT_USER)
            continue;
        const uint16_t relationship = person->GetRelationship();
        // A person who still shares a group keeps the mark; for the others the group contact bits
        // are cleared. The remaining bits, such as the one for added contacts, are carried over
        // from the value read above.
        person->SetRelationship(snapshot->HasCojoinGroup(person->GetAddress(), false)
                                    ? relationship | RELATION_CO_MEMBER
                                    : relationship & ~jxq::MRC_RELATION_GROUP_CONTACT);
    }
}
} // namespace osn
