#pragma once
// osn::ContactGroup: a tiny group (kind 3) of at most 10 people: the contact fields, then the group
// flags, its 16-byte id, the member list and, when this device holds the group's keys, its masked
// root seed and private key behind the members. The book's group operations are in
// contacts_groups.cpp and contacts_group_slots.cpp.
// Threads: as osn::Contact.
// On failure: AllocateTinyGroup answers null when memory runs out or for more than 10 members.
#include "qmx_vyra/src/base/contact.h"

namespace osn
{
enum : uint8_t
{
    GROUP_FLAG_TINY = 0x01,
    GROUP_FLAG_KEYS = 0x02, // this device holds the group's keys
};
constexpr uint32_t GROUP_ID_SIZE = 16;
constexpr uint32_t GROUP_MEMBERS_MAX = 10;
// The masked root seed and the masked private key (jxq::HiddenBytes of each).
constexpr uint32_t GROUP_KEYS_SIZE = 32 + 68;

#pragma pack(push, 1)
struct ContactGroupMember
{
    uint8_t Address[32];
    uint32_t JoinTimeLow; // the join time as network milliseconds / 32, 48 bits
    uint16_t JoinTimeHigh;

    uint64_t GetJoinTime() const { return uint64_t(JoinTimeHigh) << 32 | JoinTimeLow; }
    void SetJoinTime(uint64_t units)
    {
        JoinTimeLow = uint32_t(units);
        JoinTimeHigh = uint16_t(units >> 32);
    }
};

struct ContactGroup : Contact
{
    uint8_t GroupFlags;
    uint8_t GroupId[GROUP_ID_SIZE];
    uint16_t InfoWord;
    uint8_t OwnerIndex;
    uint8_t MemberCount;
    // MemberCount members follow, then the keys when GROUP_FLAG_KEYS is set.

    static ContactGroup* AllocateTinyGroup(const rt::String_Ref& name, uint32_t member_count, bool keys,
                                           const rt::String_Ref& display_name, int64_t added);

    bool IsTinyGroup() const { return GroupFlags & GROUP_FLAG_TINY; }
    ContactGroupMember* GetMembers() { return reinterpret_cast<ContactGroupMember*>(this + 1); }
    const ContactGroupMember* GetMembers() const
    {
        return reinterpret_cast<const ContactGroupMember*>(this + 1);
    }
    // The member's position, -1 when absent.
    int FindMember(const ContactAddress& address) const;
    bool IsMember(uint32_t index, const ContactAddress& address) const
    {
        return index < MemberCount && std::memcmp(GetMembers()[index].Address, address.Bytes, 32) == 0;
    }
    // The members with the owner first, then the others by join time, oldest first, equal times by
    // address; answers the count.
    uint32_t ExportMembership(ContactGroupMember out[GROUP_MEMBERS_MAX]) const;
};
#pragma pack(pop)
static_assert(sizeof(ContactGroupMember) == 38);

// Addresses in the order of eight 32-bit little-endian words, first word first.
bool AddressLess(const uint8_t a[32], const uint8_t b[32]);
static_assert(sizeof(ContactGroup) == 334);
} // namespace osn
