// The contact lists the pages and the node ask for, and the book's state report.
#include "Nubo/core/os/tos_time.h"
#include "qmx_net/src/mrc/mrc_contacts_control.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/social_node.h"
#include "qmx_vyra/src/base/user_storage.h"

namespace osn
{
namespace
{
bool IsFeedLike(ContactType kind) { return kind == CONTACT_USER || kind == CONTACT_PUBLIC_FEED; }

// The kind is tested first: Owned exists only in a ContactCommunity, so the cast on the right is
// valid just for that kind.
bool OwnedCommunity(const Contact& contact, int8_t gender)
{
    return contact.GetKind() == CONTACT_COMMUNITY && contact.Info.gender == gender &&
           static_cast<const ContactCommunity&>(contact).Owned;
}

// Whether a listed, explicitly related record of kind 2 or above passes the filter.
bool PassesFilter(const Contact& contact, uint8_t type)
{
    ContactType kind = contact.GetKind();
    uint16_t relationship = contact.GetRelationship();
    // The low relationship bit counts as a greeting for persons alone; a group or community with
    // the same bit is not greeted here.
    bool greeted = kind == CONTACT_USER && (relationship & 0x0001);
    int8_t gender = contact.Info.gender;
    bool community = kind == CONTACT_COMMUNITY;
    switch(type)
    {
    case CONTACT_FILTER_ALL: return true;
    case CONTACT_FILTER_GREETED: return greeted;
    case CONTACT_FILTER_GREETED_AND_GROUPS:
        // Bits 8 to 10 of a group's relationship are read as one number, and 1 or 2 passes. So
        // 0x0101 passes, since it masks to 0x0100, while 0x0300 has both bits set and fails.
        return greeted || (kind == CONTACT_GROUP &&
                           ((relationship & 0x0700) == 0x0100 || (relationship & 0x0700) == 0x0200));
    case CONTACT_FILTER_PERSONS: return IsFeedLike(kind);
    case CONTACT_FILTER_PERSONS_AND_GROUPS: return IsFeedLike(kind) || kind == CONTACT_GROUP;
    case CONTACT_FILTER_COMMUNITIES: return community && gender == COMMUNITY_GENDER;
    case CONTACT_FILTER_FEEDS: return community && gender == FEED_COMMUNITY_GENDER;
    case CONTACT_FILTER_OWNED_FEEDS: return OwnedCommunity(contact, FEED_COMMUNITY_GENDER);
    case CONTACT_FILTER_OWNED_COMMUNITIES: return OwnedCommunity(contact, COMMUNITY_GENDER);
    case CONTACT_FILTER_OWNED_ANY:
        return OwnedCommunity(contact, FEED_COMMUNITY_GENDER) || OwnedCommunity(contact, COMMUNITY_GENDER);
    // A type that is none of the filters above is taken as a plain kind, so CONTACT_GROUP lists
    // the groups.
    default: return kind == type;
    }
}
} // namespace

// For the system alert account itself this is true, and the lists below then leave out the alert
// entry.
bool Contacts::_IsSystemAlertUser() const { return _node.GetMyAddress() == _system_alert_address; }

void Contacts::Populate(std::vector<osn_contact>& out) const
{
    out.clear();
    // The built-in handles go first, without a look at the list. After them come the listed
    // handles, less null entries and deletion records, which stay in ByHandle.
    out.push_back(CONTACT_MYSELF);
    if(!_IsSystemAlertUser())
        out.push_back(CONTACT_SYSTEM_ALERT);
    Snapshot snapshot(_list);
    for(const auto& [handle, record] : snapshot->ByHandle)
        if(record && record->GetKind() != CONTACT_DELETED)
            out.push_back(handle);
}

void Contacts::PopulateContacts(std::vector<osn_contact>& out, int view, uint8_t type) const
{
    out.clear();
    // These types take in persons, so the built-in handles are added for them. This happens before
    // the view is checked: an out-of-range view with type CONTACT_USER still gives the built-in
    // handles and nothing else.
    if(type == CONTACT_USER || type == CONTACT_FILTER_ALL || type == CONTACT_FILTER_PERSONS ||
       type == CONTACT_FILTER_PERSONS_AND_GROUPS)
    {
        out.push_back(CONTACT_MYSELF);
        if(!_IsSystemAlertUser())
            out.push_back(CONTACT_SYSTEM_ALERT);
    }
    // VIEW_ALL is let through before the range test, so it need not lie between 0 and VIEW_COUNT.
    if(view != VIEW_ALL && (view < 0 || view >= VIEW_COUNT))
        return;
    Snapshot snapshot(_list);
    for(const auto& [handle, record] : snapshot->ByHandle)
    {
        // Anchors and deletion records must leave the loop here, as the cast to Contact below
        // holds only for kinds from CONTACT_USER up.
        if(!record || handle == CONTACT_SYSTEM_COMMUNITY || record->GetKind() < CONTACT_USER)
            continue;
        const auto& contact = *static_cast<const Contact*>(record);
        if(!contact.IsExplicitRelated() || (view != VIEW_ALL && !contact.HasView(view)))
            continue;
        if(PassesFilter(contact, type))
            out.push_back(handle);
    }
}

void Contacts::GetStateReport(rt::String& out) const
{
    uint32_t counts[CONTACT_PUBLIC_FEED + 1] = {};
    {
        // The snapshot has its own scope, so it is let go before the storage read and the text
        // building. The kind test in the loop keeps the index inside counts.
        Snapshot snapshot(_list);
        for(const auto& [handle, record] : snapshot->ByHandle)
            if(record && record->GetKind() <= CONTACT_PUBLIC_FEED)
                counts[record->GetKind()]++;
    }
    // The key must stay the same as the one _SaveToDkvsStore writes. The value is that method's
    // wall clock time, set even when the image is empty; 0 stands for no write yet.
    int64_t last_write = _node.GetUserStorage().GetRuntime().GetAs<int64_t>("last_write_dkvs", 0);
    out += rt::String_Ref("*** Local Contacts Points ***\n") + "Friends: " + counts[CONTACT_USER] +
           "\nGroups: " + counts[CONTACT_GROUP] + "\nCommunities: " + counts[CONTACT_COMMUNITY] +
           "\nPublic Feeds: " + counts[CONTACT_PUBLIC_FEED] +
           "\nGreeting Anchors: " + counts[CONTACT_GREETING_ANCHOR] +
           "\nContact Points: " + _node.GetContactsControl().GetContactPointCount() +
           "\nLast DKVS Wrote: " + rt::tos::Timestamp<>(last_write, true) + "\n";
}
} // namespace osn
