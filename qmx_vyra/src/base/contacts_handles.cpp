// Handle assignment: the same identity (secret and kind) gets the same handle on every device.
#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/os/crc.h"
#include "qmx_net/src/dht/mwc_generator.h"
#include "qmx_vyra/src/base/contacts.h"

#include <cstdlib>

namespace osn
{
// The candidates are the multiply-with-carry pair seeded with the identity's CRC-32; the first one
// of at least 17 that the list holds no entry for (not even a null one) is taken.
osn_contact Contacts::_DrawHandle(const uint8_t identity[CONTACT_IDENTITY_SIZE], const ContactList& list)
{
    jxq::_details::MwcGenerator candidates;
    candidates.Seed(os::crc32(identity, CONTACT_IDENTITY_SIZE, 0));
    for(;;)
    {
        auto x = int32_t(candidates.Next());
        if(x == INT32_MIN)
            continue;
        osn_contact handle = std::abs(x);
        if(handle >= CONTACT_FIRST_DRAWN && !list.ByHandle.has(handle))
            return handle;
    }
}

ext::SliceValue Contacts::_IdMapKey(const ContactBase& record, uint8_t key[32])
{
    uint8_t identity[CONTACT_IDENTITY_SIZE];
    record.GetIdentity(identity);
    (void)ext::ipp::Sha256(identity, sizeof(identity), key);
    return ext::SliceValue(key, 32);
}

// An all-zero secret is the anonymous anchor's, -3, kept nowhere. Otherwise the id map, under the
// SHA-256 of the identity, gives the handle the identity had; it is kept unless another live
// identity holds it now, in which case a new one is drawn. A record that held the handle leaves
// the list for the caller to list the new one.
void Contacts::_AssignContactId(ContactBase* record, ContactList& list)
{
    if(record->HasZeroSecret())
    {
        record->Handle = CONTACT_ANONYMOUS_ANCHOR;
        return;
    }
    uint8_t identity[CONTACT_IDENTITY_SIZE];
    record->GetIdentity(identity);
    uint8_t key[ext::ipp::SHA256_SIZE];
    const ext::SliceValue id_key = _IdMapKey(*record, key);
    osn_contact handle;
    if(_id_map.Get(id_key, &handle))
    {
        const ContactBase* holder = list.ByHandle.get(handle);
        uint8_t held[CONTACT_IDENTITY_SIZE];
        if(holder)
            holder->GetIdentity(held);
        bool taken =
            holder && holder->GetKind() != CONTACT_DELETED && std::memcmp(held, identity, sizeof(held)) != 0;
        if(!taken)
        {
            record->Handle = handle;
            if(holder)
            {
                list.UnlistSecondary(holder);
                if(holder != record)
                    DeferRelease(holder);
            }
            list.ByHandle.erase(handle);
            return;
        }
    }
    handle = _DrawHandle(identity, list);
    (void)_id_map.Set(id_key, ext::SliceValue(&handle, sizeof(handle)));
    record->Handle = handle;
}
} // namespace osn
