#pragma once
// osn::ContactBase: the head every record of the contact book begins with: its secret, kind,
// handle and modified time. The secret followed by the kind byte (33 bytes) is the record's
// identity, from which its handle is drawn.
//
// Records are packed, one block each from the framework's 32-byte-aligned allocator, never moved
// while listed, and freed through deferred deletion once they leave the book. Fields that the book
// changes in place while readers run (kind, times, views, flags, relationship) are read and written
// through the accessors, as relaxed atomics on their packed places; the layout stays as stored.
// A reader may see such a change at any moment, and nothing else about a record is ordered by it.
//
// Threads: the accessors from any thread; the other fields are set before the record is listed.
#include "Nubo/core/os/sec/data_block.h"
#include "qmx_vyra/src/nodes/lib_api_contact.h"

#include <cstdint>
#include <cstring>

namespace osn
{
enum ContactType : uint8_t
{
    CONTACT_GREETING_ANCHOR = 0, // osn::ContactSpecialPurpose
    CONTACT_DELETED = 1,         // osn::ContactDeleted
    CONTACT_USER = 2,
    CONTACT_GROUP = 3,
    CONTACT_COMMUNITY = 4,
    CONTACT_PUBLIC_FEED = 5, // no record carries it; the filters treat it like a community
};

// The well-known handles.
enum : osn_contact
{
    CONTACT_MYSELF = 0,
    CONTACT_SYSTEM_ALERT = 1,
    CONTACT_SYSTEM_COMMUNITY = 2,
    CONTACT_PARTNER_COMMUNITY = 15,
    CONTACT_DEV_TEAM = 17,
    CONTACT_FIRST_DRAWN = 17, // drawn handles are never lower
    CONTACT_UNASSIGNED = -1,
    CONTACT_ANONYMOUS_ANCHOR = -3,
};

// Every view, for the operations that take an osn_view.
constexpr osn_view VIEW_ALL = -2;
constexpr int VIEW_COUNT = 64;

// The 32-byte address of a user, group or community as a value (map key, argument); records hold
// their addresses as plain bytes.
using ContactAddress = sec::DataBlock<32>;
constexpr uint32_t CONTACT_SECRET_SIZE = 32;
constexpr uint32_t CONTACT_IDENTITY_SIZE = 33;

// Relaxed atomic access to a packed field, by its address (never bound to a reference, which a
// packed field cannot be).
#define OSN_LOAD_IN_PLACE(field) __atomic_load_n(&(field), __ATOMIC_RELAXED)
#define OSN_STORE_IN_PLACE(field, value) __atomic_store_n(&(field), (value), __ATOMIC_RELAXED)

#pragma pack(push, 1)
struct ContactBase
{
    uint8_t Secret[CONTACT_SECRET_SIZE]; // all zero only for the anonymous connect-link anchor
    uint8_t _kind;
    osn_contact Handle; // CONTACT_UNASSIGNED until the book lists the record
    int64_t _modified;  // network milliseconds of the last change the merges compare

    ContactType GetKind() const { return ContactType(OSN_LOAD_IN_PLACE(_kind)); }
    void SetKind(ContactType kind) { OSN_STORE_IN_PLACE(_kind, uint8_t(kind)); }
    int64_t GetModified() const { return OSN_LOAD_IN_PLACE(_modified); }
    void SetModified(int64_t time) { OSN_STORE_IN_PLACE(_modified, time); }

    // Kinds 2 to 4: an osn::Contact with an address.
    bool IsContact() const
    {
        ContactType kind = GetKind();
        return kind >= CONTACT_USER && kind <= CONTACT_COMMUNITY;
    }
    bool HasZeroSecret() const
    {
        static constexpr uint8_t ZERO[CONTACT_SECRET_SIZE] = {};
        return std::memcmp(Secret, ZERO, CONTACT_SECRET_SIZE) == 0;
    }
    // The secret, then the kind.
    void GetIdentity(uint8_t out[CONTACT_IDENTITY_SIZE]) const
    {
        std::memcpy(out, Secret, CONTACT_SECRET_SIZE);
        out[CONTACT_SECRET_SIZE] = uint8_t(GetKind());
    }
};
#pragma pack(pop)
static_assert(sizeof(ContactBase) == 45);
} // namespace osn
