#pragma once
// osn::Contacts: the signed-in user's contact book. Its maps live in immutable snapshots
// (osn::ContactList) published copy-on-write: a reader pins the current snapshot without any lock;
// a writer takes the writer lock, changes a copy of the maps and publishes it. Fields of a listed
// record (views, flags, relationship, times) change in place under the writer lock, and readers may
// see them change at any moment.
//
// Every record has a handle drawn from its identity (secret and kind): the "idmap" family keeps it,
// so the same identity gets the same handle on every device of the user unless a collision forced
// another. A record that leaves the book is freed through deferred deletion 1000 ms later; a lookup
// answers a pointer that stays valid at least that long.
//
// The saves of the contact database image, the user's own and built-in records and the keep-alive
// of community keys come with their own parts: their members here do nothing yet beyond stamping
// the book's modified time and revision.
//
// Threads: lookups, lists and the report from any thread, without locks; changes take the writer
// lock; Init, Term and OnTick on the node's threads (sign-in and tick).
// On failure: lookups answer null, the data calls false or -1, Init false without an open user
// store.
#include "Nubo/core/ext/rocksdb/rocks_db.h"
#include "Nubo/core/os/thread_safe_mutable.h"
#include "qmx_vyra/src/base/contact_list.h"
#include "qmx_vyra/src/base/contact_runtime_data.h"

#include <atomic>
#include <string>
#include <vector>

namespace osn
{
class SocialNode;

// Filters of PopulateContacts besides the kinds 2 to 4 themselves.
enum : uint8_t
{
    CONTACT_FILTER_ALL = 200,
    CONTACT_FILTER_GREETED = 201,
    CONTACT_FILTER_GREETED_AND_GROUPS = 202,
    CONTACT_FILTER_PERSONS = 203,
    CONTACT_FILTER_PERSONS_AND_GROUPS = 204,
    CONTACT_FILTER_COMMUNITIES = 205,
    CONTACT_FILTER_FEEDS = 206,
    CONTACT_FILTER_OWNED_FEEDS = 207,
    CONTACT_FILTER_OWNED_COMMUNITIES = 208,
    CONTACT_FILTER_OWNED_ANY = 209,
};

class Contacts
{
public:
    using Snapshot = os::ThreadSafeMutable<ContactList>::Snapshot;

    explicit Contacts(SocialNode& node);
    ~Contacts();
    Contacts(const Contacts&) = delete;
    Contacts& operator=(const Contacts&) = delete;

    // Opens the book's families in the user store and loads the book; false without an open store.
    bool Init(bool create, osn_social_flag flag);
    // Writes what is pending, then frees every record.
    void Term();
    // Once a second: writes changed runtime data, and the replicated copy when it is due.
    void OnTick();
    bool IsInitialised() const { return _initialised.load(); }
    int64_t GetRevision() const { return _revision.load(); }

    // The published snapshots, for readers that walk the maps: `Contacts::Snapshot snap(book.GetList())`.
    const os::ThreadSafeMutable<ContactList>& GetList() const { return _list; }

    // Null for negative handles, missing entries, expired entries and deletion records.
    const ContactBase* GetContact(osn_contact handle) const;
    // Null for deletion records; the user's own address answers the own record.
    const Contact* GetContact(const ContactAddress& address) const;

    // Lists the record under a handle drawn from its identity (or its fixed handle 2 or 15).
    ContactBase* _InsertContact(ContactBase* record);
    ContactBase* _InsertContact(ContactBase* record, ContactList& list);
    // Gives the record its handle in that list (see the algorithm in contacts_handles.cpp).
    void _AssignContactId(ContactBase* record, ContactList& list);

    // View 0 to 63 clears that bit; -2 takes the contact out of the book.
    void Remove(osn_contact handle, osn_view view);
    void AddView(osn_contact handle, osn_view view);
    bool HasView(osn_contact handle, osn_view view) const;
    // Sets or clears the high-byte (local) bits of the flag, and writes the runtime data at once.
    bool SetContactFlag(osn_contact handle, osn_social_flag flag, bool on);

    bool SetContactData(osn_contact handle, osn_contact_data_key key, const void* data, uint32_t length);
    bool GetContactData(osn_contact handle, osn_contact_data_key key, std::string& out) const;
    // Bytes copied (at most capacity), or -1 when nothing is stored.
    int GetContactData(const ContactAddress& address, osn_contact_data_key key, void* out,
                       uint32_t capacity) const;
    void _LoadContactLocalRuntimeData(Contact* contact) const;
    bool UpdateLastSent(Contact* contact, int64_t time);
    bool UpdateLastRecv(Contact* contact, int64_t time);
    int64_t GetLastObservatorySent() const;
    bool SetLastObservatorySent(int64_t time);

    void _UpdateAllContactPoints(bool force);
    void RefreshContactPointMaps();

    // Handle 0, handle 1 (unless the user is the system-alert account), then every listed record
    // but deletion records.
    void Populate(std::vector<osn_contact>& out) const;
    void PopulateContacts(std::vector<osn_contact>& out, int view, uint8_t type) const;
    void GetStateReport(rt::String& out) const;

    // Stamps the book's modified time and revision; the image's saves come with the image.
    void _ContactDatabaseModified(bool light, bool local_only);
    // The system-alert account's address: the user who is that account lists no handle 1.
    void SetSystemAlertAddress(const ContactAddress& address) { _system_alert_address = address; }

private:
    SocialNode& _node;
    os::ThreadSafeMutable<ContactList> _list;
    std::atomic<int64_t> _revision{0};
    std::atomic<bool> _initialised{false};
    const Contact* _myself = nullptr;
    const Contact* _system_alert = nullptr;
    ContactAddress _system_alert_address = {};
    ext::RocksDB _contact_data;
    ext::RocksDB _group_avatars;
    ext::RocksDB _id_map;
    std::atomic<bool> _runtime_changed{false};
    std::atomic<bool> _save_pending{false};

    // Draws the first free handle of at least 17 for the identity.
    static osn_contact _DrawHandle(const uint8_t identity[CONTACT_IDENTITY_SIZE], const ContactList& list);
    void _WriteRuntimeData(const Contact& contact);
    void _RemoveFromBook(ContactBase* record, int64_t now);
    void _RemoveTinyGroup(ContactGroup* group, int64_t now);
    void _DeleteContactData(const Contact& contact);
    bool _IsSystemAlertUser() const;
    void _CloseStores();
};
} // namespace osn
