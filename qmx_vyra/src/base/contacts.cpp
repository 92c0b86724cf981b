/*
 * Runs the book's life from sign-in to sign-out, with the lookups and the insertion used in
 * between. Init ends any earlier session, opens the store families, loads the records and only
 * then marks the book initialised; from there the tick writes changed data until Term frees
 * everything. Listed records sit in a copy-on-write list reached by handle or address, while the
 * own record and the system alert live in two atomic pointers outside it. Displaced records go to
 * deferred release, because readers take no lock.
 */
#include "qmx_vyra/src/base/contacts.h"

#include "Nubo/core/rt/json_builder.h"
#include "Nubo/core/rt/json_escape.h"
#include "qmx_net/src/mrc/mrc_contacts_control.h"

#include "qmx_vyra/src/base/contact_settings.h"
#include "qmx_vyra/src/base/contact_user.h"
#include "qmx_vyra/src/base/social_node.h"
#include "qmx_vyra/src/base/user_storage.h"

namespace osn
{
namespace
{
// Bit of the own record's social flag: the user offers the anonymous connect link.
constexpr osn_social_flag ANONYMOUS_LINK_FLAG = 0x20;
// A light change reaches the replicated copy at most this long (wall clock) after the last write.
constexpr int64_t DAILY_SAVE_MS = 86400000;
} // namespace

// A list is published from the start, so that the modified time is always stamped on the book's own
// snapshot, never on the shared empty one.
Contacts::Contacts(SocialNode& node)
    : _node(node), _system_alert_address(contact_settings::SystemAlertAddress())
{
    os::ThreadSafeMutable<ContactList>::Updater update(_list);
    (void)update._CreateNew();
}

Contacts::~Contacts()
{
    Term();
    _CloseStores();
}

// Signing in: the own record, both database copies (the local one first), the anonymous
// connect link, the system alert, the built-in accounts and the communities' keep-alive.
bool Contacts::Init(bool create, osn_social_flag flag)
{
    // Ends an earlier session first, so the load starts from an empty list and OnTick stays idle
    // until the flag is set again below.
    Term();
    _revision.store(0);
    _last_observatory.store(OBSERVATORY_UNREAD);
    UserStorage& store = _node.GetUserStorage();
    if(!store.IsOpen())
        return false;
    _contact_data = store.GetDatabase().Get("contact_data", true);
    _group_avatars = store.GetDatabase().Get("group_avatar", true);
    _id_map = store.GetDatabase().Get("idmap", true);
    bool changed = false;
    if(!_LoadDatabase(create, flag, changed))
        return false;
    const Contact* myself = _myself.load();
    // Needs the own record, which _LoadDatabase has built by now; without one the link is switched
    // off.
    EnableAnonymousConnectLink(myself && (myself->GetSocialFlag() & ANONYMOUS_LINK_FLAG));
    _ReloadContactSystemAlertFromDkvsStore();
    _SetCommonContactPoints();
    _AddSystemCommunityAccountOnCreation();
    _AddPelmixoCommunityAccountOnCreation();
    TraceCommunityKey(true, nullptr);
    // Neither light nor local only, so the replicated copy is saved at once. That call also
    // recomputes the contact points, which the other branch must do itself.
    if(changed)
        _ContactDatabaseModified(false, false);
    else
        _node.UpdateContactPoints(true);
    _initialised.store(true);
    return true;
}

// A new user's book starts from the profile and counts as changed; an existing one merges its local
// copy, then the replicated copy, whose answer says what still has to be saved.
bool Contacts::_LoadDatabase(bool create, osn_social_flag flag, bool& changed)
{
    // Comes first on both paths: the profile set below is read into the own record.
    ReloadContactMyself();
    if(create)
    {
        rt::Json json;
        json.Object();
        json.AppendKey("name", rt::JsonEscapeString(_node.GetUserName()));
        json.AppendKey("flag", unsigned(flag));
        rt::String profile;
        profile = json;
        SetMyProfile(profile);
        _AddDevTeamAccountOnCreation();
        changed = true;
        return true;
    }
    ReloadMyAvatarFromDkvsStore();
    _LoadFromLocalCopy();
    const uint32_t merged = _LoadFromDkvsStore();
    if(merged & IMAGE_MERGE_DAMAGED) // the network core has been halted
        return false;
    // Extra local data outranks newer data: 0x0C (extra and newer) makes the book count as changed
    // and be saved during Init, 0x04 alone only marks a save that OnTick makes when it is due, and
    // 0x01 asks for neither.
    changed = merged & IMAGE_MERGE_LOCAL_EXTRA;
    if(!changed && (merged & IMAGE_MERGE_LOCAL_NEWER))
        _save_pending.store(true);
    return true;
}

void Contacts::_SetCommonContactPoints()
{
    jxq::MrcContactsControl& control = _node.GetContactsControl();
    // Clearing first leaves the system alert as the only common point, or none when there is no
    // such record.
    control.ClearCommonContactPoints();
    if(const Contact* alert = _system_alert.load())
        control.AddCommonContactPoint(alert->Address, reinterpret_cast<uint64_t>(alert));
}

void Contacts::Term()
{
    // Must run before the flag is cleared and the stores close: OnTick returns at once on an
    // uninitialised book and writes to the user store.
    OnTick();
    if(_initialised.exchange(false))
        TraceCommunityKey(false, nullptr);
    {
        os::ThreadSafeMutable<ContactList>::Updater update(_list);
        // Records are freed at once here, not through deferred release, so no reader may still use
        // a pointer from this book. The new list then replaces the one whose pointers are dead.
        for(const auto& [handle, record] : update._ConstObject().ByHandle)
            if(record)
                Contact::Free(record);
        update._CreateNew();
    }
    _CloseStores();
    for(std::atomic<const Contact*>* own : {&_myself, &_system_alert})
        if(const Contact* record = own->exchange(nullptr))
            Contact::Free(const_cast<Contact*>(record));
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
    // The flag is cleared before the walk, and each person's mark before its write, so a change
    // that arrives meanwhile raises them again and is written on a later tick.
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
        // A missing stamp counts as 0, which makes the save due at once. With a stamp of 1000000
        // it is due once the wall clock passes 87400000.
        int64_t last_write = _node.GetUserStorage().GetRuntime().GetAs<int64_t>("last_write_dkvs", 0);
        if(last_write + DAILY_SAVE_MS < _node.GetWallClockTime())
            _SaveReplicatedCopyNow();
    }
}

const ContactBase* Contacts::GetContact(osn_contact handle) const
{
    // Also keeps the anonymous anchor, handle -3, out of reach of this lookup.
    if(handle < 0)
        return nullptr;
    if(handle == CONTACT_MYSELF)
        return _myself.load();
    if(handle == CONTACT_SYSTEM_ALERT)
        return _system_alert.load();
    Snapshot snapshot(_list);
    const ContactBase* record = snapshot->ByHandle.get(handle);
    return record && record->GetKind() != CONTACT_DELETED ? record : nullptr;
}

const Contact* Contacts::GetContact(const ContactAddress& address) const
{
    if(address == _node.GetMyAddress())
        return _myself.load();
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
    // Expired entries leave before the handle is assigned, so it is chosen against the list
    // without them. The two built-in communities must arrive with their fixed handle already set.
    list.RemoveExpiratedItems(_node.GetNetworkTime());
    if(record->Handle != CONTACT_SYSTEM_COMMUNITY && record->Handle != CONTACT_PARTNER_COMMUNITY)
        _AssignContactId(record, list);
    ContactBase*& slot = list.ByHandle[osn_contact(record->Handle)];
    // A new handle has a null slot, and listing the same record again must not release it. A
    // displaced record leaves the secondary maps before its release, so the changed list no longer
    // leads to it.
    if(slot && slot != record)
    {
        list.UnlistSecondary(slot);
        DeferRelease(slot);
    }
    slot = record;
    list.NoteListed(record);
    if(record->IsContact())
        list.ListSecondary(static_cast<Contact*>(record));
    return record;
}

void Contacts::_ReplaceBuiltIn(std::atomic<const Contact*>& slot, Contact* record)
{
    // The new record is in place before the old one is released, so later loads cannot pick up the
    // old pointer; a reader that already has it is covered by the deferral.
    if(const Contact* previous = slot.exchange(record))
        DeferRelease(previous);
}

void Contacts::_UpdateAllContactPoints(bool force) { _node.UpdateContactPoints(force); }

void Contacts::RefreshContactPointMaps()
{
    // Does nothing while signing in, as Init updates the contact points itself once the book is
    // loaded.
    if(_initialised.load())
        _node.UpdateContactPoints(false);
}
} // namespace osn
