/*
 * Reads a received group description in place, and writes one from what the repository holds. A
 * reader needs GetSize first, since it alone compares the parts with the end of the bytes;
 * GetMembers, GetNames and Disassemble then rely on the counts and lengths it accepted. A writer
 * passes the fields chosen by DetermineComposeFields to Compose, which measures with ComposeSize
 * before it touches the output. Both directions depend on one order: fixed part, member list,
 * names.
 */
#include "qmx_net/src/mrc/mrc_tiny_group_info.h"

#include <cstring>

namespace jxq
{
namespace
{
using Info = MrcAttachmentTinyGroupInfo;
constexpr uint32_t LIST_SIZE = sizeof(Info::MemberList), MEMBER_SIZE = sizeof(Info::Member);
constexpr uint32_t NAMES_LENGTH_SIZE = sizeof(uint16_t);

// The name of the member's contact, empty without one.
rt::String_Ref _MemberName(MrcContactsRepository& repository, const MrcGroupMember& member,
                           MrcContactProfile& p)
{
    // The profile lands in the caller's p, which the next lookup overwrites, so a name is measured
    // or copied before another is asked for.
    uint64_t contact = member.Key ? repository.GetContact(*member.Key) : 0;
    return contact && repository.GetProfile(contact, p) ? p.GetName() : rt::String_Ref();
}

rt::String_Ref _GroupName(MrcContactsRepository& repository, uint64_t group, MrcContactProfile& p)
{
    return repository.GetProfile(group, p) ? p.GetName() : rt::String_Ref();
}

// The names block's L for the fields.
uint32_t _NamesLength(MrcContactsRepository& repository, uint64_t group, const MrcGroupInfo& info,
                      const MrcGroupMember* members, uint16_t fields)
{
    MrcContactProfile p;
    // The 1 is the zero byte that _Put writes after a name, even an empty one; the two must agree
    // or Compose would outgrow its measured size.
    uint32_t n = uint32_t(_GroupName(repository, group, p).GetLength()) + 1;
    if(fields & Info::ALL_NAMES)
        for(uint32_t i = 0; i < info.MemberCount; i++)
            n += uint32_t(_MemberName(repository, members[i], p).GetLength()) + 1;
    return n;
}

uint8_t* _Put(uint8_t* out, const rt::String_Ref& name)
{
    // memcpy must not get a null pointer even for zero bytes, so an empty name skips it and leaves
    // just its zero byte.
    if(name.NotEmpty())
        std::memcpy(out, name.Begin(), name.GetLength());
    out[name.GetLength()] = 0;
    return out + name.GetLength() + 1;
}
} // namespace

const Info::Member* Info::GetMembers() const
{
    return Fields & MEMBER_LIST ? reinterpret_cast<const Member*>(Bytes() + BASE_SIZE + LIST_SIZE) : nullptr;
}

const Info::AllNames* Info::GetNames() const
{
    if(!(Fields & (ALL_NAMES | GROUP_NAME)))
        return nullptr;
    uint32_t at = BASE_SIZE;
    // With two members the names start at 27 + 36 + 2 * 70 = 203.
    if(const MemberList* list = GetMemberList())
        at += LIST_SIZE + MEMBER_SIZE * list->Count;
    return reinterpret_cast<const AllNames*>(Bytes() + at);
}

uint32_t Info::GetSize(const uint8_t* end) const
{
    // An end at or before the start counts as no bytes, rather than wrapping to a huge unsigned
    // number.
    const uint64_t available = end > Bytes() ? uint64_t(end - Bytes()) : 0;
    if(available < BASE_SIZE)
        return 0;
    uint64_t size = BASE_SIZE;
    if(Fields & MEMBER_LIST)
    {
        // The list's header must lie inside before its Count is read.
        if(available < size + LIST_SIZE)
            return 0;
        size += LIST_SIZE + uint64_t(MEMBER_SIZE) * GetMemberList()->Count;
    }
    if(Fields & (ALL_NAMES | GROUP_NAME))
    {
        // size already includes the members here, so this also proves that the offset GetNames
        // computes is inside before Length is read.
        if(available < size + NAMES_LENGTH_SIZE)
            return 0;
        size += NAMES_LENGTH_SIZE + GetNames()->Length;
    }
    return size <= available ? uint32_t(size) : 0;
}

bool Info::AllNames::Disassemble(rt::String_Ref& group_name, rt::String_Ref* members, uint32_t count) const
{
    const char *p = Text(), *end = p + Length;
    auto next = [&](rt::String_Ref& out)
    {
        const char* zero = static_cast<const char*>(std::memchr(p, 0, size_t(end - p)));
        if(!zero)
            return false;
        out = rt::String_Ref(p, zero);
        p = zero + 1;
        return true;
    };
    // Cleared first, so members whose names are missing stay empty on every way out.
    for(uint32_t i = 0; i < count; i++)
        members[i] = rt::String_Ref();
    if(!next(group_name))
    {
        // Without a zero byte the whole block is the group's name, which is acceptable only when
        // no member names are expected.
        group_name = rt::String_Ref(Text(), Length);
        return count == 0;
    }
    // The block ended with the group's name, as it does when composed with GROUP_NAME; the members
    // stay empty and that is no failure.
    if(p == end)
        return true;
    for(uint32_t i = 0; i < count; i++)
        if(!next(members[i]))
            return false;
    return true;
}

uint16_t Info::DetermineComposeFields(MrcContactsRepository& repository, uint64_t group,
                                      const MrcGroupInfo& info, const MrcGroupMember* members,
                                      uint32_t budget)
{
    const uint64_t list = 70ull * info.MemberCount;
    if(list + 7 > budget)
        return 0;
    MrcContactProfile p;
    const uint64_t group_name = _GroupName(repository, group, p).GetLength();
    uint64_t names = group_name;
    for(uint32_t i = 0; i < info.MemberCount; i++)
        names += 1 + _MemberName(repository, members[i], p).GetLength();
    // The 3 bytes beyond the 7 are the names' u16 length and the zero after the group's name.
    // Three members with 4-byte names and a 5-byte group name need 210 + 10 + 20 = 240 for every
    // name, 225 for the group's name alone and 217 for the bare list.
    if(list + 10 + names <= budget)
        return MEMBER_LIST | ALL_NAMES;
    if(list + 10 + group_name <= budget)
        return MEMBER_LIST | GROUP_NAME;
    return MEMBER_LIST;
}

uint32_t Info::ComposeSize(MrcContactsRepository& repository, uint64_t group, const MrcGroupInfo& info,
                           const MrcGroupMember* members, uint16_t fields)
{
    uint32_t size = BASE_SIZE;
    if(fields & MEMBER_LIST)
        size += LIST_SIZE + MEMBER_SIZE * info.MemberCount;
    if(fields & (ALL_NAMES | GROUP_NAME))
        size += NAMES_LENGTH_SIZE + _NamesLength(repository, group, info, members, fields);
    return size;
}

uint32_t Info::Compose(MrcContactsRepository& repository, uint64_t group, const MrcGroupInfo& info,
                       const MrcGroupMember* members, uint16_t fields, uint8_t* out, uint32_t room)
{
    const uint32_t size = ComposeSize(repository, group, info, members, fields);
    if(size > room || info.MemberCount > MRC_GROUP_MEMBERS_MAX)
        return 0;
    // Fields must start at zero because the parts are added to it with |= below, and a key the
    // repository lacks goes out as zeros.
    std::memset(out, 0, size);
    auto* d = reinterpret_cast<Info*>(out);
    MrcContactProfile group_profile;
    repository.GetProfile(group, group_profile);
    if(info.GroupId)
        std::memcpy(d->GroupId, info.GroupId, sizeof(d->GroupId));
    d->LastModified = NetTimestamp::FromMs(repository.GetLastModified(group));
    d->Geolocation = group_profile.Geolocation;
    d->SocialPreference = group_profile.SocialPreference;
    uint8_t* p = out + BASE_SIZE;
    if(fields & MEMBER_LIST)
    {
        auto* list = reinterpret_cast<MemberList*>(p);
        if(const PublicKey* key = repository.GetPublicKey(group))
            std::memcpy(list->GroupKey, key->Bytes, sizeof(list->GroupKey));
        list->Version = info.Version;
        list->OwnerIndex = info.OwnerIndex;
        list->Count = info.MemberCount;
        auto* m = reinterpret_cast<Member*>(p + LIST_SIZE);
        for(uint32_t i = 0; i < info.MemberCount; i++, m++)
        {
            if(members[i].Key)
                std::memcpy(m->Key, members[i].Key->Bytes, sizeof(m->Key));
            // A member without a contact or data key keeps its entry, so OwnerIndex and the order
            // of the names still match the list.
            uint64_t contact = members[i].Key ? repository.GetContact(*members[i].Key) : 0;
            MrcContactProfile profile;
            if(contact && repository.GetProfile(contact, profile) && profile.DataKey)
                std::memcpy(m->DataKey, profile.DataKey->Bytes, sizeof(m->DataKey));
            m->JoinTime = members[i].JoinTime;
        }
        p += LIST_SIZE + MEMBER_SIZE * info.MemberCount;
        d->Fields |= MEMBER_LIST;
    }
    if(fields & (ALL_NAMES | GROUP_NAME))
    {
        uint8_t* names = p + NAMES_LENGTH_SIZE;
        MrcContactProfile profile;
        uint8_t* w = _Put(names, _GroupName(repository, group, profile));
        if(fields & ALL_NAMES)
            for(uint32_t i = 0; i < info.MemberCount; i++)
                w = _Put(w, _MemberName(repository, members[i], profile));
        const uint16_t length = uint16_t(w - names);
        // Copied bytewise because p is at an odd offset here: 27, or 63 + 70 n after a list.
        std::memcpy(p, &length, sizeof(length));
        d->Fields |= fields & (ALL_NAMES | GROUP_NAME);
        p = w;
    }
    return uint32_t(p - out);
}
} // namespace jxq
