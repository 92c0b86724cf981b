// Tiny groups kept in step from their messages between real contact tables of A, B and C: a
// group comes in with its first message, members are added, removed, leave, the group is
// dismissed or brought over from another of the user's devices, and who may do which is checked.
#include "qmx_net/src/mrc/mrc_tiny_group_control.h"
#include "tests/qmx_net/src/mrc/tiny_group_world.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace jxq;
using mrc_test::Bytes;
using mrc_test::Delivered;
using mrc_test::GroupSpec;
using mrc_test::RelayUser;
using mrc_test::TinyGroupWorld;

// Used where a message should carry plain content and request no change of membership. Sent with a
// group that the receiver doesn't hold yet, it can still bring that group in.
constexpr uint16_t TEXT = 0x100;

std::string NameOf(RelayUser& in, uint64_t contact)
{
    MrcContactProfile p;
    return in.Repo().GetProfile(contact, p) ? std::string(p.Name, p.NameLength) : "<none>";
}

// A group of A, B and C that A owns, known to B from A's first message.
struct KnownToB : TinyGroupWorld
{
    GroupSpec g;
    // The same group has a separate contact number in each user's table, so in_a goes with A's
    // Repo and in_b with B's. 0 means no group.
    uint64_t in_a = 0, in_b = 0;

    // The base world is built first, so its users already exist here. EXPECT is used because
    // gtest's ASSERT macros return from the function and can't be used in a constructor; if the
    // first message is refused, in_b comes from a lookup that finds nothing. With the default
    // version 1, one accepted change shows as version 2.
    explicit KnownToB(uint8_t fill, uint16_t version = 1) : g(fill)
    {
        in_a = Make(*u.a, g, {u.a->key, u.b->key, u.c->key}, u.a->key, version);
        Delivered first(*u.b, Seal(*u.a, in_a, TEXT));
        EXPECT_TRUE(first.accepted);
        in_b = u.b->Repo().GetGroup(g.id);
    }
    // The same group as C's book holds it.
    uint64_t InC(uint16_t version = 1)
    {
        // This writes to C's table alone. B learns of C's view through the messages C seals from
        // the returned contact.
        return Make(*u.c, g, {u.a->key, u.b->key, u.c->key}, u.a->key, version);
    }
    uint32_t RelationshipInB() { return u.b->Repo().GetRelationship(in_b); }
};

TEST(MrcTinyGroupControl, AMembersFirstMessageBringsTheGroupIn)
{
    TinyGroupWorld w;
    GroupSpec g(70);
    const uint64_t in_a = w.Make(*w.u.a, g, {w.u.a->key, w.u.b->key, w.u.c->key}, w.u.a->key, 4);
    // The baseline matters: the same bit is checked after delivery, and without this line it could
    // have been set all along.
    ASSERT_EQ(w.u.b->Repo().GetRelationship(w.c_in_b) & MRC_RELATION_GROUP_CONTACT, 0u);

    Delivered b(*w.u.b, w.Seal(*w.u.a, in_a, TEXT));
    ASSERT_TRUE(b.unsealed);
    EXPECT_TRUE(b.accepted);
    const uint64_t in_b = w.u.b->Repo().GetGroup(g.id);
    ASSERT_NE(in_b, 0u);
    EXPECT_EQ(b.d.GetTinyGroup(), in_b);
    EXPECT_EQ(b.context.Contact, in_b);
    const std::vector<PublicKey> all = w.Sorted({w.u.a->key, w.u.b->key, w.u.c->key});
    EXPECT_EQ(w.Members(*w.u.b, in_b), all);
    // Version 4 must come from the message; a count started by B at its first sight of the group
    // would give another number. OwnerIndex is a position in the sorted member keys, so the
    // expected value is looked up and not written as a constant.
    const MrcGroupInfo info = w.Info(*w.u.b, in_b);
    EXPECT_EQ(info.Version, 4);
    EXPECT_EQ(info.OwnerIndex, w.IndexOf(all, w.u.a->key));
    EXPECT_EQ(NameOf(*w.u.b, in_b), "Trio");
    EXPECT_EQ(*w.u.b->Repo().GetPublicKey(in_b), g.Key());
    // The whole value is compared, without a mask, so any further relation bit would fail the
    // test.
    EXPECT_EQ(w.u.b->Repo().GetRelationship(in_b), uint32_t(MRC_RELATION_GROUP_MEMBER));
    EXPECT_NE(w.u.b->Repo().GetRelationship(w.c_in_b) & MRC_RELATION_GROUP_CONTACT, 0u)
        << "the other members are known through the group at once";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.d.GetContentData()), b.d.GetContentLength()), "hi");

    // A later message of the same version changes nothing and names the group.
    Delivered again(*w.u.b, w.Seal(*w.u.a, in_a, TEXT));
    EXPECT_TRUE(again.accepted);
    EXPECT_EQ(again.d.GetTinyGroup(), in_b);
    EXPECT_EQ(w.Info(*w.u.b, in_b).Version, 4);
}

TEST(MrcTinyGroupControl, OnlyMembersBringAGroupInOrChangeIt)
{
    // C's book holds a group of B and C, then describes it as one of A and B while sealing it to
    // B: a description that leaves its sender out.
    TinyGroupWorld w;
    GroupSpec g(71);
    const uint64_t in_c = w.Make(*w.u.c, g, {w.u.b->key, w.u.c->key}, w.u.c->key, 0);
    MrcMessageAssembler a(w.u.c->relay);
    // The order matters: the message is created while C's book still lists C as a member, and the
    // membership is replaced before the content is set and the message finalized.
    ASSERT_TRUE(a.Create(in_c, MRC_GROUP_APP, TEXT));
    const std::vector<PublicKey> forged = w.Sorted({w.u.a->key, w.u.b->key});
    // The entries point into forged and don't copy the keys, so that vector has to stay alive and
    // unchanged while members is in use.
    MrcGroupMember members[2] = {{&forged[0], {}}, {&forged[1], {}}};
    MrcGroupInfo info = w.Info(*w.u.c, in_c);
    info.OwnerIndex = 0;
    ASSERT_NE(w.u.c->Repo().SetGroupMembership(in_c, info, members, NetTimestamp::FromMs(64000)), 0u);
    ASSERT_TRUE(a.SetContent(7, "hi", 2));
    a.Finalize(0);
    Delivered b(*w.u.b, Bytes(a.GetEnvelope()->Bytes(), a.GetEnvelope()->Bytes() + a.GetEnvelopeSize()));
    // Checking unsealed first shows that B could open the message. The refusal that follows is
    // then due to the group rules and not to a failed decryption; later tests use the same pair of
    // checks.
    ASSERT_TRUE(b.unsealed);
    EXPECT_FALSE(b.accepted);
    EXPECT_EQ(w.u.b->Repo().GetGroup(g.id), 0u);

    // A group B knows from A, in which C is no member: C's messages about it are refused, even
    // with a higher version.
    GroupSpec known(72);
    const uint64_t in_a = w.Make(*w.u.a, known, {w.u.a->key, w.u.b->key}, w.u.a->key, 1);
    ASSERT_TRUE(Delivered(*w.u.b, w.Seal(*w.u.a, in_a, TEXT)).accepted);
    const uint64_t in_b = w.u.b->Repo().GetGroup(known.id);
    // C's copy lists C as a member and carries version 9 against B's 1. B has to judge the sender
    // by its own stored list, or anyone could add themselves by claiming a higher version.
    const uint64_t stale =
        w.Make(*w.u.c, known, {w.u.a->key, w.u.b->key, w.u.c->key}, w.u.a->key, 9, "Trio", 64000);
    Delivered from_c(*w.u.b, w.Seal(*w.u.c, stale, TEXT));
    ASSERT_TRUE(from_c.unsealed);
    EXPECT_FALSE(from_c.accepted);
    EXPECT_EQ(w.Info(*w.u.b, in_b).Version, 1);
    EXPECT_EQ(w.Members(*w.u.b, in_b).size(), 2u);
}

TEST(MrcTinyGroupControl, MembersAreAddedOnceInKeyOrder)
{
    TinyGroupWorld w;
    GroupSpec g(74);
    const uint64_t in_a = w.Make(*w.u.a, g, {w.u.a->key, w.u.b->key}, w.u.a->key, 0);
    ASSERT_TRUE(Delivered(*w.u.b, w.Seal(*w.u.a, in_a, TEXT)).accepted);
    const uint64_t in_b = w.u.b->Repo().GetGroup(g.id);
    // A member list is a count byte followed by 64 bytes for each member, so this one is 1 + 64 =
    // 65 bytes long.
    const Bytes add_c = w.MemberList({w.u.c.get()});

    Delivered added(*w.u.b, w.Seal(*w.u.a, in_a, MRC_GROUP_ADD_MEMBERS, add_c));
    ASSERT_TRUE(added.accepted);
    const std::vector<PublicKey> all = w.Sorted({w.u.a->key, w.u.b->key, w.u.c->key});
    EXPECT_EQ(w.Members(*w.u.b, in_b), all);
    EXPECT_EQ(w.Info(*w.u.b, in_b).Version, 1);
    // The index has to be worked out again after an insertion: if C's key sorts before A's, A
    // moves from position 0 to 1, or from 1 to 2.
    EXPECT_EQ(w.Info(*w.u.b, in_b).OwnerIndex, w.IndexOf(all, w.u.a->key)) << "the owner index follows";
    EXPECT_EQ(added.d.GetContentType(), 1);
    // The reader gets the keys of the listed members in place of the raw member list. The repeated
    // add below yields the same content although it changes nothing.
    EXPECT_EQ(added.Content(), w.KeysContent({w.u.c->key}));
    EXPECT_NE(w.u.b->Repo().GetRelationship(w.c_in_b) & MRC_RELATION_GROUP_CONTACT, 0u);

    Delivered twice(*w.u.b, w.Seal(*w.u.a, in_a, MRC_GROUP_ADD_MEMBERS, add_c));
    ASSERT_TRUE(twice.accepted);
    EXPECT_EQ(w.Members(*w.u.b, in_b).size(), 3u);
    EXPECT_EQ(w.Info(*w.u.b, in_b).Version, 1) << "nothing new, no new version";
    EXPECT_EQ(twice.Content(), w.KeysContent({w.u.c->key}));

    // Malformed or overfull lists change nothing.
    Bytes eight(1 + 64 * 8, 0);
    eight[0] = 8;
    // The first byte of each entry differs, so the eight keys are distinct and can't be merged as
    // duplicates.
    for(uint32_t i = 0; i < 8; i++)
        eight[1 + 64 * i] = uint8_t(i + 1);
    Bytes short_list = add_c;
    short_list.pop_back();
    Bytes long_list = add_c;
    long_list.push_back(0);
    // With a count of 1 the list must be 65 bytes, so 64 and 66 are both refused. Bytes{11} is a
    // single byte with the value 11: a count with no entries behind it.
    for(const Bytes& bad : {eight, short_list, long_list, Bytes{11}})
    {
        Delivered refused(*w.u.b, w.Seal(*w.u.a, in_a, MRC_GROUP_ADD_MEMBERS, bad));
        ASSERT_TRUE(refused.unsealed);
        EXPECT_FALSE(refused.accepted) << bad.size() << " bytes";
        EXPECT_EQ(w.Members(*w.u.b, in_b).size(), 3u);
        EXPECT_EQ(w.Info(*w.u.b, in_b).Version, 1);
    }
}

TEST(MrcTinyGroupControl, RemovingMembersButNeverTheOwner)
{
    KnownToB k(75);
    const std::vector<PublicKey> all = k.Sorted({k.u.a->key, k.u.b->key, k.u.c->key});
    // The content is a count of 1 and the member's position in the sorted list of all three keys.
    // The position is taken from that full list on each call, even after C has gone from B's list.
    auto remove = [&](const PublicKey& who) {
        return Delivered(*k.u.b, k.Seal(*k.u.a, k.in_a, MRC_GROUP_REMOVE_MEMBERS, {1, k.IndexOf(all, who)}));
    };

    Delivered owner = remove(k.u.a->key);
    ASSERT_TRUE(owner.unsealed);
    EXPECT_FALSE(owner.accepted);
    EXPECT_EQ(k.Members(*k.u.b, k.in_b), all);

    Delivered c_gone = remove(k.u.c->key);
    ASSERT_TRUE(c_gone.accepted);
    const std::vector<PublicKey> ab = k.Sorted({k.u.a->key, k.u.b->key});
    EXPECT_EQ(k.Members(*k.u.b, k.in_b), ab);
    EXPECT_EQ(k.Info(*k.u.b, k.in_b).Version, 2);
    // Removal can shift the owner too: if C sorted before A, A's index drops by one.
    EXPECT_EQ(k.Info(*k.u.b, k.in_b).OwnerIndex, k.IndexOf(ab, k.u.a->key));
    EXPECT_EQ(c_gone.Content(), k.KeysContent({k.u.c->key}));
    // C shared no other group with B here, so the group contact mark must go along with the
    // membership.
    EXPECT_EQ(k.u.b->Repo().GetRelationship(k.c_in_b) & MRC_RELATION_GROUP_CONTACT, 0u);

    // In turn: no count at all, a count of 2 with one index, and a count of 1 with a byte left
    // over.
    for(const Bytes& bad : {Bytes{}, Bytes{2, 0}, Bytes{1, 0, 0}})
        EXPECT_FALSE(Delivered(*k.u.b, k.Seal(*k.u.a, k.in_a, MRC_GROUP_REMOVE_MEMBERS, bad)).accepted);

    // B itself removed: the group then takes only an add that lists B, from a stored member.
    ASSERT_TRUE(remove(k.u.b->key).accepted);
    EXPECT_EQ(k.RelationshipInB(), uint32_t(MRC_RELATION_GROUP_REMOVED));
    EXPECT_FALSE(Delivered(*k.u.b, k.Seal(*k.u.a, k.in_a, TEXT)).accepted);
    EXPECT_FALSE(Delivered(*k.u.b, k.Seal(*k.u.a, k.in_a, MRC_GROUP_ADD_MEMBERS, k.MemberList({k.u.c.get()})))
                     .accepted);
    const uint64_t in_c = k.InC();
    EXPECT_FALSE(
        Delivered(*k.u.b, k.Seal(*k.u.c, in_c, MRC_GROUP_ADD_MEMBERS, k.MemberList({k.u.b.get()}))).accepted)
        << "C is no stored member";
    EXPECT_EQ(k.RelationshipInB(), uint32_t(MRC_RELATION_GROUP_REMOVED));

    Delivered back(*k.u.b, k.Seal(*k.u.a, k.in_a, MRC_GROUP_ADD_MEMBERS, k.MemberList({k.u.b.get()})));
    EXPECT_TRUE(back.accepted);
    EXPECT_EQ(k.RelationshipInB(), uint32_t(MRC_RELATION_GROUP_MEMBER));
    // The add restores B beside A and doesn't bring back C, who was removed earlier.
    EXPECT_EQ(k.Members(*k.u.b, k.in_b), ab);
}

TEST(MrcTinyGroupControl, LeavingIsSignedOverThisGroupAndTime)
{
    KnownToB k(76);
    const uint64_t in_c = k.InC();
    // One time serves both as the message's time and as the signed time. A signature holds only
    // when the two agree, so it can't be reused in a later message.
    const int64_t t = k.Now(*k.u.c);
    auto leave = [&](RelayUser& from, uint64_t group, const Bytes& signature)
    { return Delivered(*k.u.b, k.Seal(from, group, MRC_GROUP_LEAVE, signature, 0, t)); };
    const uint8_t other_id[16] = {0x77};

    // Each of the first three attempts has one thing wrong in an otherwise proper signature by C:
    // the group id, the time (32 later than the message), or the word signed. The fourth is just
    // 63 bytes of value 1.
    EXPECT_FALSE(leave(*k.u.c, in_c, k.Signature(k.IdentityC(), k.g, t, "leave", other_id)).accepted);
    EXPECT_FALSE(leave(*k.u.c, in_c, k.Signature(k.IdentityC(), k.g, t + 32, "leave")).accepted);
    EXPECT_FALSE(leave(*k.u.c, in_c, k.Signature(k.IdentityC(), k.g, t, "dismiss")).accepted);
    EXPECT_FALSE(leave(*k.u.c, in_c, Bytes(63, 1)).accepted);
    EXPECT_EQ(k.Members(*k.u.b, k.in_b).size(), 3u);
    // A's signature is correct in group, time and word, so the refusal comes from A's role as
    // owner.
    EXPECT_FALSE(leave(*k.u.a, k.in_a, k.Signature(k.IdentityA(), k.g, t, "leave")).accepted)
        << "the owner cannot leave";

    Delivered left = leave(*k.u.c, in_c, k.Signature(k.IdentityC(), k.g, t, "leave"));
    ASSERT_TRUE(left.accepted);
    EXPECT_EQ(k.Members(*k.u.b, k.in_b), k.Sorted({k.u.a->key, k.u.b->key}));
    EXPECT_EQ(k.Info(*k.u.b, k.in_b).Version, 2);
    // The signature has done its work once it is checked; the reader sees an empty message of type
    // 0.
    EXPECT_EQ(left.d.GetContentType(), 0);
    EXPECT_EQ(left.d.GetContentLength(), 0u);

    // B leaving from another of its devices: its own message marks the group left.
    Delivered own(*k.u.b,
                  k.Seal(*k.u.b, k.in_b, MRC_GROUP_LEAVE, k.Signature(k.IdentityB(), k.g, t, "leave"), 0, t));
    ASSERT_TRUE(own.unsealed);
    EXPECT_TRUE(own.d.IsSentByMyself());
    EXPECT_TRUE(own.accepted);
    EXPECT_EQ(k.RelationshipInB(), uint32_t(MRC_RELATION_GROUP_LEFT));
    EXPECT_FALSE(Delivered(*k.u.b, k.Seal(*k.u.a, k.in_a, TEXT)).accepted);
}

TEST(MrcTinyGroupControl, ADismissedGroupIgnoresEverything)
{
    KnownToB k(77);
    const int64_t t = k.Now(*k.u.a);
    // A sends in each case and only the signing key varies, so the two calls differ in nothing but
    // whose signature they carry.
    auto dismiss = [&](const MrcKeyPair& signer)
    {
        return Delivered(
            *k.u.b, k.Seal(*k.u.a, k.in_a, MRC_GROUP_DISMISS, k.Signature(signer, k.g, t, "dismiss"), 0, t));
    };
    EXPECT_FALSE(dismiss(k.IdentityA()).accepted) << "only the group's own key dismisses it";
    EXPECT_EQ(k.RelationshipInB(), uint32_t(MRC_RELATION_GROUP_MEMBER));

    Delivered dismissed = dismiss(k.g.pair);
    ASSERT_TRUE(dismissed.accepted);
    EXPECT_EQ(k.RelationshipInB(), uint32_t(MRC_RELATION_GROUP_DISMISSED));
    EXPECT_EQ(dismissed.d.GetContentLength(), 0u);

    // A newer membership, a text, an add: all refused, nothing stored.
    const uint64_t newer = k.Make(*k.u.a, k.g, {k.u.a->key, k.u.b->key}, k.u.a->key, 1);
    // SetGroupMembership takes the info and the members together, so both are read back and
    // written again with just the version raised.
    MrcGroupInfo info = k.Info(*k.u.a, newer);
    info.Version = 9;
    MrcGroupMember members[MRC_GROUP_MEMBERS_MAX];
    k.u.a->Repo().GetGroupMembers(newer, members, MRC_GROUP_MEMBERS_MAX);
    k.u.a->Repo().SetGroupMembership(newer, info, members, NetTimestamp::FromMs(64000));
    for(uint16_t action : {TEXT, uint16_t(MRC_GROUP_ADD_MEMBERS), uint16_t(MRC_GROUP_DISMISS)})
    {
        // Only the add needs a member list. The repeated dismissal carries a valid signature, so
        // its refusal shows that the dismissed state is what counts.
        const Bytes content = action == MRC_GROUP_ADD_MEMBERS ? k.MemberList({k.u.b.get()})
                                                              : k.Signature(k.g.pair, k.g, t, "dismiss");
        Delivered later(*k.u.b, k.Seal(*k.u.a, k.in_a, action, content, 0, t));
        ASSERT_TRUE(later.unsealed);
        EXPECT_FALSE(later.accepted) << action;
    }
    EXPECT_EQ(k.Info(*k.u.b, k.in_b).Version, 1);
    EXPECT_EQ(k.RelationshipInB(), uint32_t(MRC_RELATION_GROUP_DISMISSED));
}

TEST(MrcTinyGroupControl, AGroupCreatedOnAnotherOfTheUsersDevices)
{
    TinyGroupWorld w;
    GroupSpec g(78);
    // A's other device created the group of A and B; it lists A again among the others.
    Bytes content(77);
    std::memcpy(&content[0], g.Key().Bytes, 32);
    std::memcpy(&content[32], g.id, 16);
    std::memcpy(&content[48], g.seed.Bytes, 28);
    const Bytes others = w.MemberList({w.u.b.get(), w.u.a.get()});
    content[76] = others[0];
    // The count byte was placed just above, so the copy starts after it.
    content.insert(content.end(), others.begin() + 1, others.end());
    // It is sealed to the contact B and not to a group, so both A and B can open it; the checks
    // below deliver it to each.
    const Bytes e = w.Seal(*w.u.a, w.u.b_in_a, MRC_GROUP_CREATED, content);

    Delivered own(*w.u.a, e);
    ASSERT_TRUE(own.d.IsSentByMyself());
    ASSERT_TRUE(own.accepted);
    const uint64_t group = w.u.a->Repo().GetGroup(g.id);
    ASSERT_NE(group, 0u);
    const std::vector<PublicKey> ab = w.Sorted({w.u.a->key, w.u.b->key});
    EXPECT_EQ(w.Members(*w.u.a, group), ab) << "the user once";
    EXPECT_EQ(w.Info(*w.u.a, group).OwnerIndex, w.IndexOf(ab, w.u.a->key));
    EXPECT_EQ(w.Info(*w.u.a, group).Version, 0);
    EXPECT_EQ(w.u.a->Repo().GetRelationship(group), uint32_t(MRC_RELATION_GROUP_KEYS));
    // The content built above holds no group name, so the name is made from the members' names.
    // Alice comes first although the list names Bob first.
    EXPECT_EQ(NameOf(*w.u.a, group), "Alice,Bob");
    EXPECT_EQ(own.d.GetContentType(), 1);
    // What remains for the reader is the 32-byte group key; the seed must not stay in the content.
    EXPECT_EQ(own.Content(), Bytes(g.Key().Bytes, g.Key().Bytes + 32));

    // A second delivery of the same envelope has to find the existing group and not create
    // another.
    Delivered again(*w.u.a, e);
    EXPECT_TRUE(again.accepted);
    EXPECT_EQ(w.u.a->Repo().GetGroup(g.id), group);
    EXPECT_EQ(again.Content(), Bytes(g.Key().Bytes, g.Key().Bytes + 32));

    // B reads the same message: not its own, so no group.
    EXPECT_TRUE(Delivered(*w.u.b, e).accepted);
    EXPECT_EQ(w.u.b->Repo().GetGroup(g.id), 0u);

    GroupSpec bad(79);
    Bytes wrong = content;
    // A fresh id keeps these cases apart from the group already stored, so a wrongly accepted one
    // would show up in the lookup at the end.
    std::memcpy(&wrong[32], bad.id, 16);
    // The first copy is one byte short of its two members; the second stops after 76 bytes, just
    // before the count.
    for(Bytes b : {Bytes(wrong.begin(), wrong.end() - 1), Bytes(wrong.begin(), wrong.begin() + 76)})
        EXPECT_FALSE(Delivered(*w.u.a, w.Seal(*w.u.a, w.u.b_in_a, MRC_GROUP_CREATED, b)).accepted);
    // A count of 10 would need 77 + 640 = 717 bytes, but 205 are there.
    wrong[76] = 10;
    EXPECT_FALSE(Delivered(*w.u.a, w.Seal(*w.u.a, w.u.b_in_a, MRC_GROUP_CREATED, wrong)).accepted);
    EXPECT_EQ(w.u.a->Repo().GetGroup(bad.id), 0u);
}

TEST(MrcTinyGroupControl, GroupNamesJoinAndCutAtWholeCharacters)
{
    struct Case
    {
        std::vector<std::string> names;
        std::string joined;
    };
    const std::string e = "\xC3\xA9";                   // two bytes
    const std::string long_a(28, 'a'), long_z(28, 'z'); // 28 + 2 bytes across the cut
    const std::string middle(20, 'm');
    // A name of 64 bytes is kept whole. The two of 40 join to 81 with the comma and are cut to 29
    // + 5 + 29 = 63, the 5 being " ... ". In the last case both cuts fall inside a two-byte
    // character, so each side keeps 28 bytes and the result has 61.
    const Case cases[] = {
        {{"Alice"}, "Alice"},
        {{"Alice", "Bob", "Carol"}, "Alice,Bob,Carol"},
        {{std::string(64, 'x')}, std::string(64, 'x')},
        {{std::string(40, 'x'), std::string(40, 'y')}, std::string(29, 'x') + " ... " + std::string(29, 'y')},
        // The 29th byte would split the two-byte character: cut back before it, and forward past
        // it at the end.
        {{long_a + e + middle, middle + e + long_z}, long_a + " ... " + long_z},
    };
    for(const Case& c : cases)
    {
        // The refs point into the strings of the case without copying them, so those must outlive
        // the call.
        std::vector<rt::String_Ref> refs;
        for(const std::string& n : c.names)
            refs.emplace_back(n.data(), n.size());
        const rt::String got = MrcTinyGroupControl::JoinGroupName(refs.data(), uint32_t(refs.size()));
        EXPECT_EQ(std::string(got.Begin(), got.GetLength()), c.joined);
    }
}

TEST(MrcTinyGroupControl, MemberListsAndStatements)
{
    TinyGroupWorld w;
    // The buffer has room for eleven members, so the refusal of eleven below is about their number
    // and not about space.
    alignas(8) uint8_t room[1 + 64 * 11] = {};
    auto* list = reinterpret_cast<control_msgs::MrcTinyGroupMemberList*>(room);
    const uint64_t two[] = {w.u.b_in_a, w.c_in_a};
    // Two members need 129 bytes, and 128 is one too few; the later call with exactly 129
    // succeeds.
    EXPECT_FALSE(list->Compose(w.u.a->Repo(), 128, two, 2)) << "room for 1 + 64 x 2";
    std::vector<uint64_t> eleven(11, w.u.b_in_a);
    EXPECT_FALSE(list->Compose(w.u.a->Repo(), sizeof(room), eleven.data(), 11));
    // One contact that can't be resolved makes the whole list fail, even though the one before it
    // is good.
    const uint64_t unknown[] = {w.u.b_in_a, 0};
    EXPECT_FALSE(list->Compose(w.u.a->Repo(), sizeof(room), unknown, 2));
    ASSERT_TRUE(list->Compose(w.u.a->Repo(), 129, two, 2));
    EXPECT_EQ(Bytes(room, room + 129), w.MemberList({w.u.b.get(), w.u.c.get()}));
    EXPECT_TRUE(list->Has(w.u.c->key));
    EXPECT_FALSE(list->Has(w.u.a->key));

    GroupSpec g(80);
    // The signed statement is 54 bytes plus the word: 54 + 5 for "leave" and 54 + 7 for "dismiss".
    // Having the word inside is what stops a signature for one action from serving as the other.
    EXPECT_EQ(control_msgs::MrcGroupControlSigning(g.Key(), g.id, {}, "leave").GetSize(), 59u);
    EXPECT_EQ(control_msgs::MrcGroupControlSigning(g.Key(), g.id, {}, "dismiss").GetSize(), 61u);
}
} // namespace
