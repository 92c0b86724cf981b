#include "qmx_vyra/src/base/contacts.h"

#include "qmx_vyra/src/base/contact_user.h"
#include "qmx_vyra/src/base/social_node.h"
#include "qmx_vyra/src/base/user_storage.h"

namespace osn
{
namespace
{
constexpr int64_t DAILY_SAVE_MS = 86400000;
} // namespace

Contacts::Contacts(SocialNode& node) : _node(node) {}

Contacts::~Contacts()
{
    Term();
    _CloseStores();
}

// The own record, the built-in accounts and the two database copies are loaded by their parts
// (steps 4 to 9 of signing in); until then the book starts from what it lists.
bool Contacts::Init(bool create, osn_social_flag)
{
    Term();
    _revision.store(0);
    UserStorage& store = _node.GetUserStorage();
    if(!store.IsOpen())
        return false;
    _contact_data = store.GetDatabase().Get("contact_data", true);
    _group_avatars = store.GetDatabase().Get("group_avatar", true);
    _id_map = store.GetDatabase().Get("idmap", true);
    if(create) // a new user's book counts as changed
        _ContactDatabaseModified(false, false);
    else
        _node.UpdateContactPoints(true);
    _initialised.store(true);
    return true;
}

void Contacts::Term()
{
    OnTick();
    _initialised.store(false);
    {
        os::ThreadSafeMutable<ContactList>::Updater update(_list);
        for(const auto& [handle, record] : update._ConstObject().ByHandle)
            if(record)
                Contact::Free(record);
        update._CreateNew();
    }
    _CloseStores();
    for(const Contact** own : {&_myself, &_system_alert})
    {
        if(*own)
            Contact::Free(const_cast<Contact*>(*own));
        *own = nullptr;
    }
}

void Contacts::_CloseStores()
{
    _contact_data.Empty();
    _group_avatars.Empty();
    _id_map.Empty();
}

void Contacts::OnTick()
{
    if(!_initialised.load())
        return;
    if(_runtime_changed.exchange(false))
    {
        Snapshot snapshot(_list);
        for(const auto& [handle, record] : snapshot->ByHandle)
            if(record && record->GetKind() == CONTACT_USER)
            {
                auto* person = const_cast<Contact*>(static_cast<const Contact*>(record));
                if(person->IsRuntimeChanged())
                {
                    person->SetRuntimeChanged(false);
                    _WriteRuntimeData(*person);
                }
            }
    }
    if(_save_pending.load())
    {
        int64_t last_write = _node.GetUserStorage().GetRuntime().GetAs<int64_t>("last_write_dkvs", 0);
        // The replicated copy itself is written by the database image.
        if(last_write + DAILY_SAVE_MS < _node.GetWallClockTime())
            _save_pending.store(false);
    }
}

const ContactBase* Contacts::GetContact(osn_contact handle) const
{
    if(handle < 0)
        return nullptr;
    if(handle == CONTACT_MYSELF)
        return _myself;
    if(handle == CONTACT_SYSTEM_ALERT)
        return _system_alert;
    Snapshot snapshot(_list);
    const ContactBase* record = snapshot->ByHandle.get(handle);
    return record && record->GetKind() != CONTACT_DELETED ? record : nullptr;
}

const Contact* Contacts::GetContact(const ContactAddress& address) const
{
    if(address == _node.GetMyAddress())
        return _myself;
    Snapshot snapshot(_list);
    const Contact* record = snapshot->ByAddress.get(address);
    return record && record->GetKind() != CONTACT_DELETED ? record : nullptr;
}

ContactBase* Contacts::_InsertContact(ContactBase* record)
{
    os::ThreadSafeMutable<ContactList>::Updater update(_list);
    ContactList* list = update._Clone();
    if(!list)
    {
        update.Revert();
        return nullptr;
    }
    return _InsertContact(record, *list);
}

ContactBase* Contacts::_InsertContact(ContactBase* record, ContactList& list)
{
    list.RemoveExpiratedItems(_node.GetNetworkTime());
    if(record->Handle != CONTACT_SYSTEM_COMMUNITY && record->Handle != CONTACT_PARTNER_COMMUNITY)
        _AssignContactId(record, list);
    ContactBase*& slot = list.ByHandle[osn_contact(record->Handle)];
    if(slot && slot != record)
    {
        list.UnlistSecondary(slot);
        DeferRelease(slot);
    }
    slot = record;
    if(record->IsContact())
        list.ListSecondary(static_cast<Contact*>(record));
    return record;
}

void Contacts::_ContactDatabaseModified(bool, bool)
{
    {
        os::ThreadSafeMutable<ContactList>::Updater update(_list);
        if(ContactList* list = update._Clone())
            list->Modified = _node.GetNetworkTime();
    }
    _revision.fetch_add(1);
}

void Contacts::_UpdateAllContactPoints(bool force) { _node.UpdateContactPoints(force); }

void Contacts::RefreshContactPointMaps()
{
    if(_initialised.load())
        _node.UpdateContactPoints(false);
}
} // namespace osn
