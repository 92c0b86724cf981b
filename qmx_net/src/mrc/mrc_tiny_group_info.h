#pragma once
// jxq::MrcAttachmentTinyGroupInfo: the description of a tiny group that every message to the
// group carries in its attachments (flag 0x1), read in place (little-endian, packed):
//   0  16 bytes  group id
//   16 48 bits   the group's last change, ms >> 5
//   22 u16       geolocation of the group's profile
//   24 byte      low byte of its social preference
//   25 u16       fields: 0x1 member list, 0x2 names of the group and every member, 0x4 the
//                group's name only
//   with 0x1: the group's public key, u16 membership version, owner index, member count n, and
//   per member its public key, its "PublicData" public key and its 48-bit join time (70 bytes);
//   with 0x2 or 0x4: u16 length L and L bytes of names, each followed by one zero byte.
//
// Threads: a layout read in place, and pure helpers that ask the repository.
// On failure: GetSize answers 0 for a description that runs past the available bytes;
// Disassemble answers false for names that run past their block; Compose answers 0 when the
// description would not fit its room.
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/mrc/mrc_contacts_repository.h"
#include "qmx_net/src/mrc/net_timestamp.h"

#include <cstdint>

namespace jxq
{
struct __attribute__((packed)) MrcAttachmentTinyGroupInfo
{
    enum Field : uint16_t
    {
        MEMBER_LIST = 0x1,
        ALL_NAMES = 0x2,
        GROUP_NAME = 0x4,
    };
    static constexpr uint32_t BASE_SIZE = 27;

    struct __attribute__((packed)) MemberList
    {
        uint8_t GroupKey[32];
        uint16_t Version;
        uint8_t OwnerIndex;
        uint8_t Count;
    };
    struct __attribute__((packed)) Member
    {
        uint8_t Key[32];
        uint8_t DataKey[32];
        NetTimestamp JoinTime;
    };
    // The names block: its length, then the names.
    struct __attribute__((packed)) AllNames
    {
        uint16_t Length;

        const char* Text() const { return reinterpret_cast<const char*>(this) + sizeof(Length); }
        // The group's name (up to the first zero byte) and, into members, the next count
        // zero-terminated names; all empty when the group's name ends the block. Trusts that the
        // Length bytes are there (GetSize checked them).
        bool Disassemble(rt::String_Ref& group_name, rt::String_Ref* members, uint32_t count) const;
    };

    uint8_t GroupId[16];
    NetTimestamp LastModified;
    uint16_t Geolocation;
    uint8_t SocialPreference;
    uint16_t Fields;

    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this); }
    const MemberList* GetMemberList() const
    {
        return Fields & MEMBER_LIST ? reinterpret_cast<const MemberList*>(Bytes() + BASE_SIZE) : nullptr;
    }
    const Member* GetMembers() const;
    const AllNames* GetNames() const;
    // 27, plus 36 + 70 n with a member list, plus 2 + L with names; 0 when that passes end (or
    // fewer than 27 bytes lie before it).
    uint32_t GetSize(const uint8_t* end) const;

    // The fields that fit a budget: 0 when the member list does not (70 n + 7 > budget), else
    // the list with every name (3), with the group's name (5) or alone (1).
    static uint16_t DetermineComposeFields(MrcContactsRepository& repository, uint64_t group,
                                           const MrcGroupInfo& info, const MrcGroupMember* members,
                                           uint32_t budget);
    static uint32_t ComposeSize(MrcContactsRepository& repository, uint64_t group, const MrcGroupInfo& info,
                                const MrcGroupMember* members, uint16_t fields);
    // Writes the description with those fields; answers the bytes written.
    static uint32_t Compose(MrcContactsRepository& repository, uint64_t group, const MrcGroupInfo& info,
                            const MrcGroupMember* members, uint16_t fields, uint8_t* out, uint32_t room);
};
static_assert(sizeof(MrcAttachmentTinyGroupInfo) == MrcAttachmentTinyGroupInfo::BASE_SIZE);
static_assert(sizeof(MrcAttachmentTinyGroupInfo::MemberList) == 36);
static_assert(sizeof(MrcAttachmentTinyGroupInfo::Member) == 70);
} // namespace jxq
