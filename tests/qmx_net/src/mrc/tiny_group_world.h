#pragma once
// Users A, B and C of the relay, each a mutual contact of the other two, and the tiny groups they
// keep in their books: messages sealed to a group by one and delivered to another through
// unsealing and the contacts side, as the relay's default handler does.
#include "qmx_net/src/mrc/mrc_group_control_msgs.h"
#include "qmx_net/src/mrc/mrc_message_assembler.h"
#include "qmx_net/src/mrc/mrc_message_disassembler.h"
#include "tests/qmx_net/src/mrc/relay_users.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace mrc_test
{
using Bytes = std::vector<uint8_t>;

// A message opened by one user and handed to its contacts side.
struct Delivered
{
    Bytes envelope;
    MrcMessageDisassembler d;
    MrcRecvContext context;
    bool unsealed;
    bool accepted;

    Delivered(RelayUser& to, Bytes e, const DhtAddress* swarm = nullptr)
        : envelope(std::move(e)), d(to.relay), context(1, MrcRecvContext::SOURCE_PEER, swarm),
          unsealed(Env()->VerifySize(uint32_t(envelope.size())) && d.Unseal(Env(), context)),
          accepted(unsealed && d.HandleControlMessage(context))
    {
    }
    const MrcEnvelope* Env() const { return reinterpret_cast<const MrcEnvelope*>(envelope.data()); }
    Bytes Content() const { return Bytes(d.GetContentData(), d.GetContentData() + d.GetContentLength()); }
};

struct GroupSpec
{
    uint8_t id[MRC_GROUP_ID_SIZE] = {};
    MrcRootSecretSeed seed;
    MrcKeyPair pair; // the group's own key pair

    explicit GroupSpec(uint8_t fill)
    {
        id[0] = fill, id[15] = 0x5A;
        seed = SeedOf(fill);
        seed.DeriveSocialIdKeypair(pair);
    }
    const PublicKey& Key() const { return pair.GetPublicKey(); }
};

struct TinyGroupWorld
{
    RelayUsers u;
    uint64_t c_in_a = 0, a_in_c = 0, c_in_b = 0, b_in_c = 0;

    TinyGroupWorld()
    {
        c_in_a = u.a->Add(*u.c, true);
        a_in_c = u.c->Add(*u.a, true);
        c_in_b = u.b->Add(*u.c, true);
        b_in_c = u.c->Add(*u.b, true);
    }

    static MrcKeyPair IdentityOf(uint8_t seed_fill)
    {
        MrcKeyPair pair;
        SeedOf(seed_fill).DeriveSocialIdKeypair(pair);
        return pair;
    }
    MrcKeyPair IdentityA() const { return IdentityOf(1); }
    MrcKeyPair IdentityB() const { return IdentityOf(2); }
    MrcKeyPair IdentityC() const { return IdentityOf(3); }

    static std::vector<PublicKey> Sorted(std::vector<PublicKey> keys)
    {
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    static uint8_t IndexOf(const std::vector<PublicKey>& keys, const PublicKey& key)
    {
        return uint8_t(std::find(keys.begin(), keys.end(), key) - keys.begin());
    }

    // The group in one user's book, with the keys sorted and the owner's index; the owner's book
    // holds the group's seed.
    uint64_t Make(RelayUser& in, const GroupSpec& g, std::vector<PublicKey> members, const PublicKey& owner,
                  uint16_t version, const char* name = "Trio", int64_t time_ms = 64000)
    {
        members = Sorted(members);
        MrcContactProfile profile;
        profile.Name = name, profile.NameLength = uint32_t(std::strlen(name)), profile.Key = &g.Key();
        profile.Geolocation = 9;
        MrcGroupInfo info;
        info.MemberCount = uint8_t(members.size()), info.OwnerIndex = IndexOf(members, owner);
        info.Version = version, info.GroupId = g.id;
        const bool owns = owner == in.key;
        return in.Repo().CreateGroup(profile, info, members.data(), nullptr, NetTimestamp::FromMs(time_ms),
                                     owns ? &g.seed : nullptr);
    }

    // A message of application 1 sealed to a contact or group, at a chosen time when given.
    static Bytes Seal(RelayUser& from, uint64_t to, uint16_t action, const Bytes& content = {'h', 'i'},
                      uint32_t options = 0, int64_t time_ms = 0)
    {
        MrcMessageAssembler a(from.relay);
        EXPECT_TRUE(a.Create(to, MRC_GROUP_APP, action, uint64_t(time_ms)));
        EXPECT_TRUE(a.SetContent(7, content.empty() ? nullptr : content.data(), uint32_t(content.size())));
        a.Finalize(options);
        const uint8_t* p = a.GetEnvelope()->Bytes();
        return Bytes(p, p + a.GetEnvelopeSize());
    }

    // A time in the present epoch on a 32 ms step, for statements signed over it.
    int64_t Now(RelayUser& user) const { return (user.relay.GetTime() + 5000) & ~int64_t(31); }

    static Bytes Signature(const MrcKeyPair& signer, const GroupSpec& g, int64_t time_ms, const char* text,
                           const uint8_t* id = nullptr)
    {
        control_msgs::MrcGroupControlSigning statement(g.Key(), id ? id : g.id, NetTimestamp::FromMs(time_ms),
                                                       rt::String_Ref(text));
        Bytes signature(SIGNATURE_SIZE);
        signer.Sign(statement.Data(), statement.GetSize(), signature.data());
        return signature;
    }

    // A member list of the users given.
    static Bytes MemberList(const std::vector<const RelayUser*>& users)
    {
        Bytes out(1 + 64 * users.size());
        out[0] = uint8_t(users.size());
        for(size_t i = 0; i < users.size(); i++)
        {
            std::memcpy(&out[1 + 64 * i], users[i]->key.Bytes, 32);
            std::memcpy(&out[1 + 64 * i + 32], users[i]->data_key.Bytes, 32);
        }
        return out;
    }

    // Content type 1 as control messages leave it: a u32 count and the keys.
    static Bytes KeysContent(const std::vector<PublicKey>& keys)
    {
        Bytes out(4 + 32 * keys.size());
        const uint32_t n = uint32_t(keys.size());
        std::memcpy(out.data(), &n, 4);
        for(size_t i = 0; i < keys.size(); i++)
            std::memcpy(&out[4 + 32 * i], keys[i].Bytes, 32);
        return out;
    }

    static std::vector<PublicKey> Members(RelayUser& in, uint64_t group)
    {
        MrcGroupMember m[MRC_GROUP_MEMBERS_MAX];
        const uint32_t n = in.Repo().GetGroupMembers(group, m, MRC_GROUP_MEMBERS_MAX);
        std::vector<PublicKey> keys;
        for(uint32_t i = 0; i < n; i++)
            keys.push_back(*m[i].Key);
        return keys;
    }
    static MrcGroupInfo Info(RelayUser& in, uint64_t group)
    {
        MrcGroupInfo info;
        EXPECT_TRUE(in.Repo().GetGroupInfo(group, info));
        return info;
    }
};
} // namespace mrc_test
