// Tiny-group messages with any control content, and descriptions of any owner index, version,
// time and names (zero bytes inside them too), sealed by A to a group of A, B and maybe C and
// handed twice to B's contacts side and once to A's own: group control never reads outside the
// message, and what it leaves in the book is a group of at most 10 members.
//
// Input: action selector, member set, owner index, version (2 bytes), last-change minute, name
// length n, n name bytes, then the content.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/mrc/mrc_group_control_msgs.h"
#include "qmx_net/src/mrc/mrc_message_assembler.h"
#include "qmx_net/src/mrc/mrc_message_disassembler.h"
#include "tests/qmx_net/src/mrc/relay_users.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
using namespace jxq;

constexpr uint16_t ACTIONS[] = {MRC_GROUP_CREATED,        MRC_GROUP_ADD_MEMBERS,
                                MRC_GROUP_REMOVE_MEMBERS, MRC_GROUP_LEAVE,
                                MRC_GROUP_DISMISS,        0x3005,
                                MRC_GROUP_CONTROL_LAST,   0x100};
constexpr size_t HEADER = 7;

struct World
{
    mrc_test::RelayUsers users;
    uint64_t c_in_a = 0;
    uint32_t next_group = 0;
    World()
    {
        c_in_a = users.a->Add(*users.c, true);
        users.b->Add(*users.c, true);
    }
    static World& Get()
    {
        static World world;
        return world;
    }
};

void _Deliver(mrc_test::RelayUser& to, const MrcEnvelope* e)
{
    MrcMessageDisassembler d(to.relay);
    MrcRecvContext context(1, MrcRecvContext::SOURCE_PEER, nullptr);
    if(!d.Unseal(e, context))
        return;
    d.HandleControlMessage(context);
    volatile uint8_t sum = d.GetContentType();
    for(uint32_t i = 0; i < d.GetContentLength(); i++)
        sum = uint8_t(sum + d.GetContentData()[i]);
    if(const uint64_t group = d.GetTinyGroup())
    {
        MrcGroupInfo info;
        MrcGroupMember members[MRC_GROUP_MEMBERS_MAX];
        fuzz::Check(to.Repo().GetGroupInfo(group, info) && info.MemberCount <= MRC_GROUP_MEMBERS_MAX);
        fuzz::Check(to.Repo().GetGroupMembers(group, members, MRC_GROUP_MEMBERS_MAX) == info.MemberCount);
    }
}

void _Forget(mrc_test::RelayUser& user, const uint8_t id[MRC_GROUP_ID_SIZE])
{
    if(const uint64_t group = user.Repo().GetGroup(id))
        user.Repo().RemoveContact(group);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size < HEADER || size > 4096 || size < HEADER + data[6])
        return 0;
    World& w = World::Get();
    mrc_test::RelayUser& a = *w.users.a;
    std::vector<PublicKey> keys = {a.key, w.users.b->key};
    if(data[1] & 1)
        keys.push_back(w.users.c->key);
    std::sort(keys.begin(), keys.end());

    uint8_t id[MRC_GROUP_ID_SIZE] = {0xF0};
    const uint32_t n = ++w.next_group;
    std::memcpy(id + 1, &n, sizeof(n));
    MrcKeyPair group_pair;
    MrcRootSecretSeed seed = mrc_test::SeedOf(uint8_t(n));
    std::memcpy(seed.Bytes, &n, sizeof(n));
    seed.DeriveSocialIdKeypair(group_pair);
    MrcContactProfile profile;
    profile.Name = reinterpret_cast<const char*>(data + HEADER), profile.NameLength = data[6];
    profile.Key = &group_pair.GetPublicKey();
    MrcGroupInfo info;
    info.MemberCount = uint8_t(keys.size()), info.OwnerIndex = data[2], info.GroupId = id;
    std::memcpy(&info.Version, data + 3, 2);
    const uint64_t group = a.Repo().CreateGroup(profile, info, keys.data(), nullptr,
                                                NetTimestamp::FromMs(int64_t(data[5]) * 60000), nullptr);
    fuzz::Check(group != 0);

    MrcMessageAssembler sealer(a.relay);
    const std::vector<uint8_t> content(data + HEADER + data[6], data + size);
    if(sealer.Create(group, MRC_GROUP_APP, ACTIONS[data[0] & 7]) &&
       sealer.SetContent(7, content.empty() ? nullptr : content.data(), uint32_t(content.size())))
    {
        sealer.Finalize(0);
        const std::vector<uint8_t> e(sealer.GetEnvelope()->Bytes(),
                                     sealer.GetEnvelope()->Bytes() + sealer.GetEnvelopeSize());
        const auto* envelope = reinterpret_cast<const MrcEnvelope*>(e.data());
        fuzz::Check(envelope->VerifySize(uint32_t(e.size())));
        _Deliver(*w.users.b, envelope);
        _Deliver(*w.users.b, envelope);
        _Deliver(a, envelope);
    }
    // The group-creation road: the same content in a message from A to B, opened by A.
    if(sealer.Create(w.users.b_in_a, MRC_GROUP_APP, MRC_GROUP_CREATED) &&
       sealer.SetContent(7, content.empty() ? nullptr : content.data(), uint32_t(content.size())))
    {
        sealer.Finalize(0);
        const std::vector<uint8_t> e(sealer.GetEnvelope()->Bytes(),
                                     sealer.GetEnvelope()->Bytes() + sealer.GetEnvelopeSize());
        _Deliver(a, reinterpret_cast<const MrcEnvelope*>(e.data()));
        if(content.size() >= 48)
            _Forget(a, content.data() + 32);
    }
    _Forget(a, id);
    _Forget(*w.users.b, id);
    _Forget(*w.users.c, id);
    return 0;
}
