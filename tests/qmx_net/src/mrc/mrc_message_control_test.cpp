// What every unsealed message does to the reader's contacts: a contact the user added who writes
// back becomes mutual, a greeting refreshes the sender's profile, and offloaded media goes to the
// media store with its keys.
#include "tests/qmx_net/src/mrc/tiny_group_world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace jxq;
using mrc_test::Bytes;
using mrc_test::Delivered;
using mrc_test::GroupSpec;
using mrc_test::RelayUsers;
using mrc_test::TinyGroupWorld;

constexpr uint16_t TEXT = 0x100;

// Takes the place of the media store and keeps each call in order. Offload and key are copied; the
// swarm is kept as a pointer and compared only by address, so it has to outlive the recorder's
// use.
struct MediaRecorder final : MrcMediaDiscovery
{
    struct Seen
    {
        MrcMediaOffload offload;
        // Kept apart from the key, because a missing key is stored as a zero value below.
        bool keyed;
        HashValue key;
        const DhtAddress* swarm;
    };
    std::vector<Seen> seen;

    bool MediaOffloadDiscovered(const MrcMediaOffload& offload, const HashValue* key,
                                const DhtAddress* swarm) override
    {
        seen.push_back({offload, key != nullptr, key ? *key : HashValue{}, swarm});
        return true;
    }
};

TEST(MrcMessageControl, AContactWhoWritesBackBecomesMutualOutsideGroups)
{
    TinyGroupWorld w;
    // C added by B only, B a mutual contact of C: C's message to B is a list envelope.
    RelayUsers& u = w.u;
    const uint64_t c_in_b = w.c_in_b;
    // B has added C but is not yet mutual, which is the state an answer from C can change.
    u.b->Repo().SetRelationship(c_in_b, MRC_RELATION_ADDED);

    GroupSpec g(81);
    const uint64_t in_c = w.Make(*u.c, g, {u.b->key, u.c->key}, u.c->key, 0);
    ASSERT_TRUE(Delivered(*u.b, w.Seal(*u.c, in_c, TEXT)).accepted);
    // The relationship is a set of bits, so only the mutual one is tested.
    EXPECT_EQ(u.b->Repo().GetRelationship(c_in_b) & MRC_RELATION_MUTUAL, 0u)
        << "a group message is no answer";

    ASSERT_TRUE(Delivered(*u.b, w.Seal(*u.c, w.b_in_c, TEXT)).accepted);
    EXPECT_NE(u.b->Repo().GetRelationship(c_in_b) & MRC_RELATION_MUTUAL, 0u);
}

TEST(MrcMessageControl, AGreetingRefreshesTheSendersProfileButNotItsName)
{
    RelayUsers u;
    const PublicKey none{};
    MrcContactProfile local;
    // The start values differ from what B sends, so each field that the greeting changes can be
    // told from one left alone.
    local.Name = "Robert", local.NameLength = 6, local.Gender = 1, local.Geolocation = 3,
    local.DataKey = &none;
    u.a->Repo().SetProfile(u.b_in_a, local, {});

    // An ordinary message goes first, to show that delivery by itself does not touch the profile.
    ASSERT_TRUE(Delivered(*u.a, TinyGroupWorld::Seal(*u.b, u.a_in_b, TEXT)).accepted);
    MrcContactProfile p;
    ASSERT_TRUE(u.a->Repo().GetProfile(u.b_in_a, p));
    EXPECT_EQ(p.Geolocation, 3) << "no greeting, no change";

    Delivered greeted(*u.a, TinyGroupWorld::Seal(*u.b, u.a_in_b, TEXT, {'h', 'i'}, MRC_PAYLOAD_GREETING));
    ASSERT_NE(greeted.d.GetGreeting(), nullptr);
    ASSERT_TRUE(greeted.accepted);
    ASSERT_TRUE(u.a->Repo().GetProfile(u.b_in_a, p));
    EXPECT_EQ(p.Gender, 2);
    EXPECT_EQ(p.Geolocation, 7);
    EXPECT_EQ(std::string(p.Name, p.NameLength), "Robert") << "the user's own name for the contact stays";
    ASSERT_NE(p.DataKey, nullptr);
    EXPECT_EQ(*p.DataKey, u.b->data_key);
}

TEST(MrcMessageControl, OffloadsReachTheMediaStoreWithTheirKeys)
{
    RelayUsers u;
    MediaRecorder media;
    DhtAddress swarm{};
    swarm.Bytes[0] = 7;
    MrcMessageAssembler a(u.a->relay);
    ASSERT_TRUE(a.Create(u.b_in_a, MRC_GROUP_APP, TEXT));
    ASSERT_TRUE(a.SetContent(7, "pic", 3));
    HashValue hashes[2];
    for(uint8_t i = 0; i < 2; i++)
    {
        MrcMediaOffload offload = {};
        offload.gdp_hash.Bytes[0] = uint8_t(0x10 + i);
        offload.size = 1024, offload.minute_stamp = 1, offload.DTL = 2;
        hashes[i] = HashValue{};
        hashes[i].Bytes[0] = uint8_t(0x20 + i);
        ASSERT_EQ(a.AddMediaOffloaded(offload, hashes[i]), i);
    }
    a.Finalize(0);
    // Copied out of the assembler, since the same bytes are delivered twice: once with no store
    // attached and once with one.
    const Bytes e(a.GetEnvelope()->Bytes(), a.GetEnvelope()->Bytes() + a.GetEnvelopeSize());

    // An offload with nobody to take it must not make the message fail.
    ASSERT_TRUE(Delivered(*u.b, e, &swarm).accepted);
    EXPECT_TRUE(media.seen.empty()) << "no media store attached";

    u.b->relay.GetContactsControl().SetMediaStore(&media);
    ASSERT_TRUE(Delivered(*u.b, e, &swarm).accepted);
    // The recorder is declared after the users and so destroyed before them; detaching it keeps
    // the relay from holding a dangling pointer.
    u.b->relay.GetContactsControl().SetMediaStore(nullptr);
    ASSERT_EQ(media.seen.size(), 2u);
    for(uint32_t i = 0; i < 2; i++)
    {
        // Hashes start at 0x10 and keys at 0x20, so a swapped pair or a wrong order would show.
        EXPECT_EQ(media.seen[i].offload.gdp_hash.Bytes[0], 0x10 + i);
        EXPECT_TRUE(media.seen[i].keyed);
        EXPECT_EQ(media.seen[i].key, hashes[i]);
        EXPECT_EQ(media.seen[i].swarm, &swarm);
    }
}
} // namespace
