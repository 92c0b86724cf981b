// Per-contact data in the "contact_data" family, the book's runtime data of persons and the last
// observatory time.
#include "qmx_vyra/src/base/contact_runtime_data.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/social_node.h"
#include "qmx_vyra/src/base/user_storage.h"

#include <algorithm>

namespace osn
{
namespace
{
const Contact* AsContact(const ContactBase* record)
{
    // The test comes before the downcast, so both null and a record that is no contact give null.
    return record && record->IsContact() ? static_cast<const Contact*>(record) : nullptr;
}
} // namespace

// Data is keyed by the contact's address and not by its handle. The value also carries the network
// time, which ContactDataOf separates from the data on reading.
bool Contacts::SetContactData(osn_contact handle, osn_contact_data_key key, const void* data, uint32_t length)
{
    const Contact* contact = AsContact(GetContact(handle));
    if(!contact)
        return false;
    return _contact_data.Set(ContactDataKey(contact->GetAddress(), key),
                             ContactDataValue(_node.GetNetworkTime(), data, length));
}

bool Contacts::GetContactData(osn_contact handle, osn_contact_data_key key, std::string& out) const
{
    const Contact* contact = AsContact(GetContact(handle));
    std::string stored;
    rt::String_Ref data;
    // Fails for an unknown contact, an absent entry or a value ContactDataOf rejects, and leaves
    // out unchanged then. The data refers to the bytes of stored and is copied out before that
    // goes away.
    if(!contact || !_contact_data.Get(ContactDataKey(contact->GetAddress(), key), stored) ||
       !ContactDataOf(rt::String_Ref(stored.data(), stored.size()), data))
        return false;
    out.assign(data.Begin(), data.GetLength());
    return true;
}

// Returns the number of bytes copied, or -1 without a usable entry. Longer data is cut: 10 stored
// bytes with a capacity of 4 give 4, so the result does not show the cut.
int Contacts::GetContactData(const ContactAddress& address, osn_contact_data_key key, void* out,
                             uint32_t capacity) const
{
    std::string stored;
    rt::String_Ref data;
    if(!_contact_data.Get(ContactDataKey(address, key), stored) ||
       !ContactDataOf(rt::String_Ref(stored.data(), stored.size()), data))
        return -1;
    uint32_t copied = uint32_t(std::min<uint64_t>(capacity, data.GetLength()));
    if(copied)
        std::memcpy(out, data.Begin(), copied);
    return int(copied);
}

void Contacts::_LoadContactLocalRuntimeData(Contact* contact) const
{
    // The spare byte exposes an overlong value: it arrives with RUNTIME_DATA_SIZE + 1 bytes
    // instead of being cut to the regular size.
    uint8_t data[RUNTIME_DATA_SIZE + 1];
    int length = GetContactData(contact->GetAddress(), CONTACT_DATA_RUNTIME, data, sizeof(data));
    if(length > 0)
        (void)ApplyRuntimeData(rt::String_Ref(reinterpret_cast<const char*>(data), uint64_t(length)),
                               *contact);
}

void Contacts::_WriteRuntimeData(const Contact& contact)
{
    uint8_t runtime[RUNTIME_DATA_SIZE];
    ComposeRuntimeData(contact, runtime);
    (void)_contact_data.Set(ContactDataKey(contact.GetAddress(), CONTACT_DATA_RUNTIME),
                            ContactDataValue(_node.GetNetworkTime(), runtime, sizeof(runtime)));
}

// Writes nothing to storage, it just marks the change. The contact's mark is set before the shared
// one, so whoever sees the shared mark finds the contact already marked.
bool Contacts::UpdateLastSent(Contact* contact, int64_t time)
{
    contact->SetLastSent(time);
    contact->SetRuntimeChanged(true);
    _runtime_changed.store(true);
    return true;
}

bool Contacts::UpdateLastRecv(Contact* contact, int64_t time)
{
    contact->SetLastReceived(time);
    contact->SetRuntimeChanged(true);
    _runtime_changed.store(true);
    return true;
}

int64_t Contacts::GetLastObservatorySent() const
{
    int64_t time = _last_observatory.load();
    // The stored time is read on first use and then cached. With none stored the result is 0,
    // which is cached as well.
    if(time == OBSERVATORY_UNREAD)
    {
        time = _node.GetUserStorage().GetRuntime().GetAs<int64_t>("last_obs", 0);
        _last_observatory.store(time);
    }
    return time;
}

bool Contacts::SetLastObservatorySent(int64_t time)
{
    // The cached time changes first and holds whatever the storage does; the result reports the
    // storage write alone.
    _last_observatory.store(time);
    return _node.GetUserStorage().GetRuntime().Set("last_obs", ext::SliceValue(&time, sizeof(time)));
}
} // namespace osn
