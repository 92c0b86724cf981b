// Social views, removal from the book and the local flags: changes of listed records in place, and
// of the maps on a copy, under the writer lock.
#include "qmx_net/src/mrc/mrc_contacts_repository.h"
#include "qmx_vyra/src/base/contact_runtime_data.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/social_node.h"

namespace osn
{
namespace
{
using Updater = os::ThreadSafeMutable<ContactList>::Updater;

bool IsView(osn_view view) { return view >= 0 && view < VIEW_COUNT; }

// The listed contact (kinds 2 to 4) under the handle, in the list the writer sees.
Contact* ListedContact(const ContactList& list, osn_contact handle)
{
    ContactBase* record = list.ByHandle.get(handle);
    return record && record->IsContact() ? static_cast<Contact*>(record) : nullptr;
}
} // namespace

void Contacts::Remove(osn_contact handle, osn_view view)
{
    if(handle == CONTACT_MYSELF || (view < 0 && view != VIEW_ALL) || view >= VIEW_COUNT)
        return;
    int64_t now = _node.GetNetworkTime();
    {
        Updater update(_list);
        ContactBase* record = update._ConstObject().ByHandle.get(handle);
        if(!record)
            return;
        if(view != VIEW_ALL)
        {
            auto* contact = record->IsContact() ? static_cast<Contact*>(record) : nullptr;
            if(!contact || !contact->HasView(view))
                return;
            contact->SetView(view, false);
            contact->SetModified(now);
        }
        else
            _RemoveFromBook(record, now);
        update._ConstObject().ForgetNextExpiry(); // a record may now expire at another time
    }
    _ContactDatabaseModified(false, false);
}

// Under the writer lock.
void Contacts::_RemoveFromBook(ContactBase* record, int64_t now)
{
    switch(record->GetKind())
    {
    case CONTACT_GREETING_ANCHOR:
    {
        // An anchor has no form as a deletion record: it leaves the book, and with it every scan.
        Updater update(_list);
        if(ContactList* list = update._Clone())
        {
            list->ByHandle.erase(osn_contact(record->Handle));
            DeferRelease(record);
        }
        return;
    }
    case CONTACT_DELETED:
        record->SetModified(now); // dated anew; its previous kind stays what it was
        return;
    case CONTACT_USER:
    {
        auto* person = static_cast<Contact*>(record);
        if(person->GetRelationship() & RELATION_KNOWN_THROUGH_GROUP)
        {
            // Still a co-member of a group: only the user's own ties go.
            person->SetModified(now);
            person->SetRelationship(person->GetRelationship() &
                                    ~(jxq::MRC_RELATION_MUTUAL | jxq::MRC_RELATION_ADDED));
            return;
        }
        person->MarkAsDeleted(now);
        break;
    }
    case CONTACT_GROUP:
    {
        auto* group = static_cast<ContactGroup*>(record);
        if(group->IsTinyGroup())
            _RemoveTinyGroup(group, now);
        group->SetRelationship(jxq::MRC_RELATION_GROUP_AS_LEFT);
        group->SetModified(now);
        break;
    }
    default: static_cast<Contact*>(record)->MarkAsDeleted(now); break;
    }
    _DeleteContactData(*static_cast<Contact*>(record));
}

// The group leaves the group-id map; members known only through it stop being co-members.
void Contacts::_RemoveTinyGroup(ContactGroup* group, int64_t now)
{
    Updater update(_list);
    ContactList* list = update._Clone();
    if(!list)
        return;
    list->ByGroupId.erase(GetGroupId(*group));
    const ContactAddress& mine = _node.GetMyAddress();
    const ContactGroupMember* members = group->GetMembers();
    for(int i = 0; i < group->MemberCount; i++)
    {
        ContactAddress member;
        std::memcpy(member.Bytes, members[i].Address, sizeof(member.Bytes));
        Contact* person = list->ByAddress.get(member);
        if(member == mine || !person || person->GetKind() != CONTACT_USER ||
           list->HasCojoinGroup(member, false))
            continue;
        person->SetModified(now);
        person->SetRelationship(person->GetRelationship() & ~jxq::MRC_RELATION_GROUP_CONTACT);
    }
}

void Contacts::_DeleteContactData(const Contact& contact)
{
    std::string prefix(reinterpret_cast<const char*>(contact.Address), sizeof(contact.Address));
    ext::RocksCursor cursor(_contact_data.NewIterator());
    if(!cursor.GetIterator())
        return;
    std::vector<std::string> keys;
    for(cursor.GetIterator()->Seek(prefix); cursor.IsValid() && cursor.Key().starts_with(prefix);
        cursor.Next())
        keys.push_back(cursor.Key().ToString());
    for(const std::string& key : keys)
        (void)_contact_data.Delete(key);
}

void Contacts::AddView(osn_contact handle, osn_view view)
{
    if(handle == CONTACT_MYSELF || !IsView(view))
        return;
    {
        Updater update(_list);
        Contact* contact = ListedContact(update._ConstObject(), handle);
        if(!contact || contact->HasView(view))
            return;
        contact->SetView(view, true);
    }
    _ContactDatabaseModified(false, false);
}

bool Contacts::HasView(osn_contact handle, osn_view view) const
{
    if(handle == CONTACT_MYSELF || handle == CONTACT_SYSTEM_ALERT)
        return true;
    const ContactBase* record = GetContact(handle);
    if(!record)
        return false;
    if(view == VIEW_ALL)
        return true;
    return IsView(view) && record->IsContact() && static_cast<const Contact*>(record)->HasView(view);
}

bool Contacts::SetContactFlag(osn_contact handle, osn_social_flag flag, bool on)
{
    osn_social_flag mask = flag & 0xFF00;
    Updater update(_list);
    Contact* contact = ListedContact(update._ConstObject(), handle);
    if(!contact)
        return false;
    osn_social_flag current = contact->GetSocialFlag();
    if(!mask || bool(current & mask) == on)
        return true;
    contact->SetSocialFlag(on ? current | mask : current & ~mask);
    contact->SetRuntimeChanged(false);
    uint8_t runtime[RUNTIME_DATA_SIZE];
    ComposeRuntimeData(*contact, runtime);
    return SetContactData(handle, CONTACT_DATA_RUNTIME, runtime, sizeof(runtime));
}
} // namespace osn
