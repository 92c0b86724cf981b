#pragma once
// The contents of tiny-group control messages (application 1; the content-type byte not counted):
//   0x3000 created on another of the user's devices: the group's public key, its 16-byte id, its
//          28-byte root seed, a count m (0 to 9) and m members; 77 + 64 m bytes
//   0x3001 members added: a count m (at most 10) and m members; 1 + 64 m bytes
//   0x3002 members removed: a count k and k indices into the member list of the message's
//          tiny-group description; 1 + k bytes
//   0x3003 a member left: that member's Ed25519 signature of the "leave" statement
//   0x3004 dismissed: the signature of the "dismiss" statement by the group's own key pair
// A member here is its 32-byte public key, then its 32-byte "PublicData" public key. A statement
// is the group's public key, its id, the envelope's 48-bit time and the text.
//
// Threads: layouts and values.
// On failure: Compose answers false and leaves its bytes unspecified.
#include "qmx_net/src/mrc/mrc_contacts_repository.h"
#include "qmx_net/src/mrc/mrc_root_seed.h"

#include <cstdint>

namespace jxq
{
enum MrcGroupControlAction : uint16_t
{
    MRC_GROUP_APP = 1,
    MRC_GROUP_CREATED = 0x3000,
    MRC_GROUP_ADD_MEMBERS = 0x3001,
    MRC_GROUP_REMOVE_MEMBERS = 0x3002,
    MRC_GROUP_LEAVE = 0x3003,
    MRC_GROUP_DISMISS = 0x3004,
    MRC_GROUP_CONTROL_LAST = 0x3006, // the range that always reaches the membership step
};

namespace control_msgs
{
struct __attribute__((packed)) MrcTinyGroupMember
{
    uint8_t Key[32];
    uint8_t DataKey[32];

    PublicKey GetKey() const;
    PublicKey GetDataKey() const;
};
static_assert(sizeof(MrcTinyGroupMember) == 64);

struct __attribute__((packed)) MrcTinyGroupMemberList
{
    uint8_t Count;

    static constexpr uint32_t SizeOf(uint32_t count) { return 1 + sizeof(MrcTinyGroupMember) * count; }
    const MrcTinyGroupMember* Members() const
    {
        return reinterpret_cast<const MrcTinyGroupMember*>(reinterpret_cast<const uint8_t*>(this) + 1);
    }
    // A list of exactly length bytes with at most 10 members, or null.
    static const MrcTinyGroupMemberList* Read(const uint8_t* data, uint32_t length);
    // Count and, per contact, the key and data key of its profile: false for more than 10
    // contacts, a room below 1 + 64 count, or a contact without a profile.
    bool Compose(MrcContactsRepository& repository, uint32_t room, const uint64_t* contacts, uint32_t count);
    bool Has(const PublicKey& key) const;
};

struct __attribute__((packed)) MrcGroupCreated
{
    static constexpr uint32_t MEMBERS_MAX = 9; // besides the user
    uint8_t GroupKey[32];
    uint8_t GroupId[MRC_GROUP_ID_SIZE];
    uint8_t Seed[28];
    uint8_t Count;

    static constexpr uint32_t SizeOf(uint32_t count) { return 77 + sizeof(MrcTinyGroupMember) * count; }
    const MrcTinyGroupMember* Members() const
    {
        return reinterpret_cast<const MrcTinyGroupMember*>(reinterpret_cast<const uint8_t*>(this) + 77);
    }
};
static_assert(sizeof(MrcGroupCreated) == 77);

// The statement a "leave" or "dismiss" signature covers.
class MrcGroupControlSigning
{
public:
    static constexpr uint32_t TEXT_MAX = 7;
    MrcGroupControlSigning(const PublicKey& group_key, const uint8_t group_id[MRC_GROUP_ID_SIZE],
                           NetTimestamp time, const rt::String_Ref& text);
    const uint8_t* Data() const { return _bytes; }
    uint32_t GetSize() const { return _size; }

private:
    uint8_t _bytes[54 + TEXT_MAX];
    uint32_t _size;
};
} // namespace control_msgs
} // namespace jxq
