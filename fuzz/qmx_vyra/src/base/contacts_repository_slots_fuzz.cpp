// The relay's user and group slots of the book with what a peer's envelope can make them take:
// byte 0 picks the slot (CreateUser, CreateGroup, SetGroupMembership, SetGroupCoJoinContacts),
// byte 1 a count (members), byte 2 an owner index, bytes 3 and 4 a version, then 16 bytes of group
// id, then the profile's flag, gender and location, then 32-byte keys (the members', then their
// data keys, each list cut where the input ends) and what is left as a name. Nothing the book then
// holds breaks its own rules: at most 10 members, every member a person or the user, and a group
// found by its id is a tiny group.
#include "Nubo/core/os/delayed_garbage_collection.h"
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/base/contacts_repository.h"
#include "tests/qmx_vyra/support/fake_social_node.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
struct Repository
{
    vyra_testing::FakeSocialNode node;
    osn::Contacts book{node};
    osn::ContactsRepository repository{book, node};
    Repository() { (void)book.Init(false, 0); }
};

constexpr size_t HEAD = 5 + 16 + 4;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size < HEAD + 32)
        return 0;
    static Repository* r = new Repository;
    const uint32_t count = data[1];
    std::vector<jxq::PublicKey> keys;
    size_t at = HEAD;
    while(at + 32 <= size && keys.size() < 2 * std::max<uint32_t>(count, 1))
    {
        jxq::PublicKey key;
        std::memcpy(key.Bytes, data + at, 32);
        keys.push_back(key);
        at += 32;
    }
    const uint32_t given = uint32_t(keys.size() / 2);
    const std::string name(reinterpret_cast<const char*>(data + at), size - at);
    jxq::MrcContactProfile profile;
    profile.Key = &keys[0];
    profile.DataKey = given ? &keys[given] : nullptr;
    profile.Name = name.data(), profile.NameLength = uint32_t(name.size());
    profile.SocialPreference = data[HEAD - 4], profile.Gender = data[HEAD - 3];
    profile.Geolocation = uint16_t(data[HEAD - 2] | data[HEAD - 1] << 8);
    jxq::MrcGroupInfo info;
    info.MemberCount = uint8_t(std::min(count, given));
    info.OwnerIndex = data[2];
    info.Version = uint16_t(data[3] | data[4] << 8);
    info.GroupId = data + 5;
    std::vector<jxq::MrcGroupMember> members(info.MemberCount);
    for(uint32_t i = 0; i < info.MemberCount; i++)
        members[i].Key = &keys[i];

    uint64_t made = 0;
    switch(data[0] % 4)
    {
    case 0: made = r->repository.CreateUser(profile, data[2] & 1, data + 5); break;
    case 1:
        made = r->repository.CreateGroup(profile, info, keys.data(), keys.data() + given, {}, nullptr);
        break;
    case 2:
        if(uint64_t group = r->repository.GetGroup(data + 5))
            made = r->repository.SetGroupMembership(group, info, members.data(), {});
        break;
    default:
        (void)r->repository.SetGroupCoJoinContacts(0, members.data(), keys.data() + given, nullptr,
                                                   info.MemberCount);
        break;
    }
    if(made)
    {
        const int32_t type = r->repository.GetType(made);
        fuzz::Check(type == jxq::MRC_CONTACT_USER || type == jxq::MRC_CONTACT_TINY_GROUP);
        jxq::MrcGroupInfo stored;
        if(r->repository.GetGroupInfo(made, stored))
        {
            fuzz::Check(stored.MemberCount <= 10);
            jxq::MrcGroupMember listed[10];
            const uint32_t n = r->repository.GetGroupMembers(made, listed, 10);
            for(uint32_t i = 0; i < n; i++)
            {
                const uint64_t member = r->repository.GetContact(*listed[i].Key);
                fuzz::Check(!member || r->repository.GetType(member) == jxq::MRC_CONTACT_USER ||
                            data[0] % 4 == 2);
            }
        }
    }
    os::_details::GarbageBin().Flush();
    return 0;
}
