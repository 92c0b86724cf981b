#pragma once
// osn::Contact: the record of a person, a group or a community (kinds 2 to 4): the head, then the
// fields every such contact has, then its kind's own fields (contact_user.h, contact_group.h,
// contact_community.h), then its display name. A record is allocated with exactly the room its
// display name needs; a longer display name needs a new record (Clone).
//
// The information record `Info` is what the C interface hands out: its three texts point into the
// record (the address field, the name field and the display-name bytes behind the fixed part; an
// empty display name still points there, with length 0, so the fixed part's size is known).
//
// Threads: as osn::ContactBase: the fields with accessors may change in place while readers run.
// On failure: the allocators answer null when memory runs out.
#include "Nubo/core/rt/string.h"
#include "qmx_vyra/src/base/contact_base.h"

namespace osn
{
constexpr uint32_t CONTACT_NAME_MAX = 64;
constexpr uint32_t DISPLAY_NAME_MAX = 256;

// A person known through a group: removing them only clears the user's own ties.
constexpr uint16_t RELATION_KNOWN_THROUGH_GROUP = 0x0008;

// Relationship words that say a group no longer holds the user: dissolved, left, removed from it,
// or removed by the user.
bool IsGroupRelationshipGone(uint16_t relationship);

#pragma pack(push, 1)
struct Contact : ContactBase
{
    uint8_t Address[32]; // the public key in whose name the contact speaks
    uint8_t DataKey[32]; // its public records in the replicated store
    uint8_t LegacyPublicSecret[32];
    uint8_t Reserved[32];
    uint32_t _views[2]; // view v is bit v % 32 of word v / 32
    int64_t Added;
    uint8_t _runtime_changed; // last sent or received changed and not yet written
    int64_t _last_sent;
    int64_t _last_received;
    osn_contact_info Info;
    char Name[CONTACT_NAME_MAX]; // not NUL-terminated, zero after its length

    // kind, fixed_size: the kind's record size, which the display name follows.
    static Contact* Allocate(ContactType kind, uint32_t fixed_size, const rt::String_Ref& name,
                             const rt::String_Ref& display_name, int64_t added);
    // A new record: the source's fixed part (or fixed_size bytes of it, zero-filled where longer)
    // with the display name given, or the source's, cut to 256 bytes.
    static Contact* Clone(const Contact& source, const rt::String_Ref* display_name = nullptr,
                          uint32_t fixed_size = 0);
    // Releases a record at once; a listed one goes through deferred deletion instead.
    static void Free(ContactBase* record);

    ContactAddress GetAddress() const
    {
        ContactAddress address;
        std::memcpy(address.Bytes, Address, sizeof(Address));
        return address;
    }
    bool HasAddress(const ContactAddress& address) const
    {
        return std::memcmp(Address, address.Bytes, sizeof(Address)) == 0;
    }
    uint32_t GetFixedSize() const
    {
        return uint32_t(reinterpret_cast<const char*>(Info.display_name.text) -
                        reinterpret_cast<const char*>(this));
    }
    rt::String_Ref GetName() const { return rt::String_Ref(Name, Info.name.length); }
    rt::String_Ref GetDisplayName() const
    {
        return rt::String_Ref(Info.display_name.text, Info.display_name.length);
    }

    // Clears the field, stores at most 64 bytes without a terminator.
    void SetName(const rt::String_Ref& name);
    // '#' and the address's default number.
    void SetNameAsDefault();

    bool HasView(int view) const { return (OSN_LOAD_IN_PLACE(_views[view / 32]) >> (view % 32)) & 1; }
    void SetView(int view, bool on);
    void SetAllViews(uint32_t low, uint32_t high)
    {
        OSN_STORE_IN_PLACE(_views[0], low);
        OSN_STORE_IN_PLACE(_views[1], high);
    }
    uint16_t GetRelationship() const { return OSN_LOAD_IN_PLACE(Info.relationship); }
    void SetRelationship(uint16_t relationship) { OSN_STORE_IN_PLACE(Info.relationship, relationship); }
    osn_social_flag GetSocialFlag() const { return OSN_LOAD_IN_PLACE(Info.social_flag); }
    void SetSocialFlag(osn_social_flag flag) { OSN_STORE_IN_PLACE(Info.social_flag, flag); }
    bool IsRuntimeChanged() const { return OSN_LOAD_IN_PLACE(_runtime_changed) != 0; }
    void SetRuntimeChanged(bool changed) { OSN_STORE_IN_PLACE(_runtime_changed, uint8_t(changed)); }
    int64_t GetLastSent() const { return OSN_LOAD_IN_PLACE(_last_sent); }
    void SetLastSent(int64_t time) { OSN_STORE_IN_PLACE(_last_sent, time); }
    int64_t GetLastReceived() const { return OSN_LOAD_IN_PLACE(_last_received); }
    void SetLastReceived(int64_t time) { OSN_STORE_IN_PLACE(_last_received, time); }

    // Head, address, data key, legacy secret, reserved field, views, times, runtime flag, gender,
    // location, relationship and social flag: everything but the texts.
    void CopyContact(const Contact& source);
    // Becomes a deletion record in place, which keeps the address, dated time; the byte after the
    // address (the deletion record's previous kind) takes the kind it had.
    void MarkAsDeleted(int64_t time);
    // A person's cipher secret for a message at time; nothing for the other kinds.
    void SetupCipherSecret(uint8_t out[32], int64_t time) const;
    // SHA-1 of the address.
    void ComputePushTarget(uint8_t out[20]) const;
    // The identicon of the address as a block of the 32-byte-aligned allocator the caller frees
    // (rt::_details::Free32AL); empty when memory runs out.
    osn_cdata GenerateIdenticon() const;
    // {"name":…,"gender":…,"location":…,"flag":…} in this order, compact, the name escaped.
    void GetProfileJson(rt::String& out) const;
    // A person the user added or who greeted the user, a group the user still belongs to, every
    // community.
    bool IsExplicitRelated() const;
};
#pragma pack(pop)
static_assert(sizeof(Contact) == 313);
} // namespace osn
