/*
 * Keeps the four maps of a book snapshot in step as records are listed, replaced or expire. The
 * handle map says which record is current; replacing or expiring one first takes it out of the
 * other maps, while its fields can still be read, and then hands it to DeferRelease. NextExpiry
 * carries the earliest possible expiry from one sweep to the next, so a sweep before that moment
 * ends without a walk.
 */
#include "qmx_vyra/src/base/contact_list.h"

#include "Nubo/core/os/delayed_garbage_collection.h"
#include "qmx_net/src/mrc/mrc_contacts_repository.h"
#include "qmx_vyra/src/base/contact_special_purpose.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace osn
{
namespace
{
// Without reading the record: a deletion record may be too short to hold its old kind's fields.
template <typename MAP> void EraseValue(MAP& map, const ContactBase* record)
{
    // Compares pointers only, at the cost of walking the map up to the match; a record that is not
    // listed changes nothing.
    for(const auto& [key, value] : map)
        if(static_cast<const ContactBase*>(value) == record)
        {
            auto found = key; // the entry goes with the erase
            map.erase(found);
            return;
        }
}

// The moment after which the record leaves the book; INT64_MAX for records that stay.
int64_t ExpiryMoment(const ContactBase* record)
{
    // A deletion record's modified time is its deletion time here: one dated 1000 stays through
    // 172801000 and is swept from 172801001 on.
    if(record->GetKind() == CONTACT_DELETED)
        return record->GetModified() + DELETION_RECORD_LIFETIME_MS;
    if(record->GetKind() == CONTACT_GREETING_ANCHOR)
        return static_cast<const ContactSpecialPurpose*>(record)->Expiry + ANCHOR_GRACE_MS;
    return INT64_MAX;
}
} // namespace

void DeferRelease(const ContactBase* record)
{
    os::DelayedGarbageCollection::Delete32AL(const_cast<ContactBase*>(record), RECORD_RELEASE_DELAY_MS);
}

void ContactList::RemoveExpiratedItems(int64_t now)
{
    // A record goes only when its moment is strictly before now, so at now == NextExpiry nothing
    // can be due yet.
    if(now <= NextExpiry)
        return;
    int64_t next = INT64_MAX;
    std::vector<osn_contact> expired; // changed after the walk, which a change would disturb
    for(const auto& [handle, record] : ByHandle)
    {
        // A handle whose record expired earlier keeps a null entry.
        if(!record)
            continue;
        int64_t moment = ExpiryMoment(record);
        if(moment >= now)
            next = std::min(next, moment);
        else
            expired.push_back(handle);
    }
    for(osn_contact handle : expired)
    {
        // The reference stays good across UnlistSecondary, which changes only the other three
        // maps; writing null through it keeps the handle listed.
        ContactBase*& record = ByHandle[handle];
        UnlistSecondary(record);
        DeferRelease(record);
        record = nullptr;
    }
    NextExpiry = next;
}

void ContactList::NoteListed(const ContactBase* record)
{
    // If NextExpiry is INT64_MIN, the minimum leaves it so and the pending scan still takes place.
    NextExpiry = std::min(NextExpiry, ExpiryMoment(record));
}

void ContactList::UnlistSecondary(const ContactBase* record)
{
    ContactType kind = record->GetKind();
    if(kind == CONTACT_GREETING_ANCHOR)
        return;
    // Every record but an anchor begins its own fields with its address.
    const auto* contact = static_cast<const Contact*>(record);
    ContactAddress address = contact->GetAddress();
    // Another record may have taken over this address since, and its entry must stay; the group-id
    // and swarm maps are checked the same way below.
    if(ByAddress.get(address) == record)
        ByAddress.erase(address);
    if(kind == CONTACT_DELETED) // a group or community deleted in place may still be listed by id
    {
        // The kind no longer tells which map held the record, nor may its id or swarm be read, so
        // both maps are searched by pointer.
        EraseValue(ByGroupId, record);
        EraseValue(BySwarm, record);
        return;
    }
    if(kind == CONTACT_GROUP && static_cast<const ContactGroup*>(record)->IsTinyGroup())
    {
        GroupId id = GetGroupId(*static_cast<const ContactGroup*>(record));
        if(ByGroupId.get(id) == record)
            ByGroupId.erase(id);
    }
    if(kind == CONTACT_COMMUNITY)
    {
        jxq::DhtAddress swarm = static_cast<const ContactCommunity*>(record)->GetSwarmAddress();
        if(BySwarm.get(swarm) == record)
            BySwarm.erase(swarm);
    }
}

void ContactList::ListSecondary(Contact* record)
{
    ByAddress[record->GetAddress()] = record;
    if(record->GetKind() == CONTACT_GROUP && static_cast<ContactGroup*>(record)->IsTinyGroup())
        ByGroupId[GetGroupId(*static_cast<ContactGroup*>(record))] = static_cast<ContactGroup*>(record);
    else if(record->GetKind() == CONTACT_COMMUNITY)
        BySwarm[static_cast<ContactCommunity*>(record)->GetSwarmAddress()] =
            static_cast<ContactCommunity*>(record);
}

void ContactList::ReplaceContact(Contact* record)
{
    ContactBase* old = ByHandle.get(osn_contact(record->Handle));
    // Going on with the same pointer would release a record that stays listed.
    if(old == record)
        return;
    if(old)
    {
        // The old record may have another address, group id or swarm than the new one, so
        // overwriting the new keys alone could leave entries pointing to freed memory.
        UnlistSecondary(old);
        DeferRelease(old);
    }
    ByHandle[osn_contact(record->Handle)] = record;
    NoteListed(record);
    ListSecondary(record);
}

bool ContactList::HasCojoinGroup(const ContactAddress& address, bool any_state) const
{
    for(const auto& [id, group] : ByGroupId)
    {
        uint16_t relationship = group->GetRelationship();
        // The relationship is compared whole, not as bits: a value of 0x0300 matches neither and
        // the group is skipped.
        if(!any_state && relationship != jxq::MRC_RELATION_GROUP_MEMBER &&
           relationship != jxq::MRC_RELATION_GROUP_KEYS)
            continue;
        if(group->FindMember(address) >= 0)
            return true;
    }
    return false;
}
} // namespace osn
