#pragma once
// Persons with synthetic identities for the book's benchmarks: the counter in the secret and the
// address, without any key derivation, so that books of thousands are made at once.
#include "qmx_vyra/src/base/contact_user.h"
#include "qmx_vyra/src/base/contacts.h"

#include <cstring>
#include <vector>

namespace vyra_testing
{
inline osn::ContactUser* SyntheticPerson(uint32_t n)
{
    osn::ContactUser* person = osn::ContactUser::Allocate("person", "", 0);
    std::memcpy(person->Secret, &n, sizeof(n));
    person->Secret[31] = 0xA5;
    std::memcpy(person->Address, &n, sizeof(n));
    person->Address[31] = 0x5A;
    person->SetRelationship(0x0002);
    return person;
}

inline osn::ContactAddress SyntheticAddress(uint32_t n)
{
    osn::ContactAddress address = {};
    std::memcpy(address.Bytes, &n, sizeof(n));
    address.Bytes[31] = 0x5A;
    return address;
}
// Lists persons 0 to count - 1 in one published change; their handles in that order.
inline std::vector<osn_contact> ListSyntheticPersons(osn::Contacts& book, uint32_t count)
{
    std::vector<osn_contact> handles;
    os::ThreadSafeMutable<osn::ContactList>::Updater update(
        const_cast<os::ThreadSafeMutable<osn::ContactList>&>(book.GetList()));
    osn::ContactList* list = update._Clone();
    for(uint32_t n = 0; n < count; n++)
        handles.push_back(osn_contact(book._InsertContact(SyntheticPerson(n), *list)->Handle));
    return handles;
}
} // namespace vyra_testing
