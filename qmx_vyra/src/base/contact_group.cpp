/*
 * Builds a group record as one block and answers questions about its member list. Members stand
 * directly behind the fixed fields and the keys behind the members, so the count and key choice
 * given to AllocateTinyGroup settle the block's size. ExportMembership sorts a copy, with
 * AddressLess for equal join times, so the stored positions and OwnerIndex stay valid.
 */
#include "qmx_vyra/src/base/contact_group.h"

#include "qmx_net/src/mrc/mrc_contacts_repository.h"

#include <algorithm>

namespace osn
{
ContactGroup* ContactGroup::AllocateTinyGroup(const rt::String_Ref& name, uint32_t member_count, bool keys,
                                              const rt::String_Ref& display_name, int64_t added)
{
    if(member_count > GROUP_MEMBERS_MAX)
        return nullptr;
    // Three members with keys take 334 + 3 * 38 + 100 = 548 bytes.
    uint32_t fixed =
        sizeof(ContactGroup) + member_count * sizeof(ContactGroupMember) + (keys ? GROUP_KEYS_SIZE : 0);
    auto* group =
        static_cast<ContactGroup*>(Contact::Allocate(CONTACT_GROUP, fixed, name, display_name, added));
    if(!group)
        return nullptr;
    group->GroupFlags = GROUP_FLAG_TINY | (keys ? GROUP_FLAG_KEYS : 0);
    group->MemberCount = uint8_t(member_count);
    group->Info.gender = -1;
    group->Info.relationship = keys ? jxq::MRC_RELATION_GROUP_KEYS : jxq::MRC_RELATION_GROUP_MEMBER;
    return group;
}

bool AddressLess(const uint8_t a[32], const uint8_t b[32])
{
    for(uint32_t i = 0; i < 32; i += 4)
    {
        uint32_t x, y;
        std::memcpy(&x, a + i, 4);
        std::memcpy(&y, b + i, 4);
        // On a little-endian host the bytes 01 00 00 00 read as 1 and 00 01 00 00 as 256, so the
        // first sorts lower, the opposite of a memcmp order.
        if(x != y)
            return x < y;
    }
    return false;
}

uint32_t ContactGroup::ExportMembership(ContactGroupMember out[GROUP_MEMBERS_MAX]) const
{
    const uint32_t count = std::min<uint32_t>(MemberCount, GROUP_MEMBERS_MAX);
    std::memcpy(out, GetMembers(), count * sizeof(ContactGroupMember));
    // The sort below starts at position 1, so the owner keeps position 0 whatever its join time.
    if(OwnerIndex < count)
        std::swap(out[0], out[OwnerIndex]);
    if(count > 1)
        std::sort(out + 1, out + count,
                  [](const ContactGroupMember& a, const ContactGroupMember& b)
                  {
                      if(a.GetJoinTime() != b.GetJoinTime())
                          return a.GetJoinTime() < b.GetJoinTime();
                      return AddressLess(a.Address, b.Address);
                  });
    return count;
}

int ContactGroup::FindMember(const ContactAddress& address) const
{
    const ContactGroupMember* members = GetMembers();
    for(int i = 0; i < MemberCount; i++)
        if(std::memcmp(members[i].Address, address.Bytes, sizeof(members[i].Address)) == 0)
            return i;
    return -1;
}
} // namespace osn
