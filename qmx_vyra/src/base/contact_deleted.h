#pragma once
// osn::ContactDeleted: a deletion record (kind 1): the head, the address and the kind the record
// had. A contact becomes one in place (Contact::MarkAsDeleted), so the byte after its address is
// the previous kind. The book keeps it findable by address for 48 hours, so that other devices'
// images learn of the deletion.
// Both lie in the same places as a contact's address and the first byte of its data key.
// Threads: as osn::ContactBase.
#include "qmx_vyra/src/base/contact.h"

namespace osn
{
#pragma pack(push, 1)
struct ContactDeleted : ContactBase
{
    uint8_t Address[32];
    uint8_t _previous_kind;

    ContactType GetPreviousKind() const { return ContactType(OSN_LOAD_IN_PLACE(_previous_kind)); }
};
#pragma pack(pop)
} // namespace osn
