// The relay's own contact table: the user, user entries created twice, greeting secrets, pair
// secrets and boxes, tiny groups and their co-join flags, removal, and the revision number.
#include "qmx_net/src/mrc/mrc_contacts.h"
#include "tests/qmx_net/src/mrc/relay_users.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace jxq;
using mrc_test::RelayUsers;

// Exercises a relay's contact table from setting its user, through creating and changing user and
// group entries, to removing them. Entries are reached by handles, with 0 for none, and a user
// must be set before others can be added, because a pair secret needs both sides. Tests act on a
// table and read the result back through profiles, secrets, relationship bits and the revision
// number. Each test builds its own RelayUsers, so nothing carries over between them. Name copies
// the text by its stored length, so the result does not depend on the table's memory.
std::string Name(MrcContactsRepository& repo, uint64_t contact)
{
    MrcContactProfile p;
    EXPECT_TRUE(repo.GetProfile(contact, p));
    return std::string(p.Name, p.NameLength);
}

TEST(MrcContacts, TheUserIsSetFromItsSeedAndEmptiesTheTable)
{
    RelayUsers u;
    MrcContacts& fresh = *new MrcContacts(u.a->relay);
    // The table is ended through Release, not delete. The guard does this on every way out,
    // including the early return of a failed ASSERT.
    struct Release
    {
        MrcContacts& c;
        ~Release() { c.Release(); }
    } release{fresh};
    EXPECT_EQ(fresh.GetMyself(), 0u);
    EXPECT_EQ(fresh.CreateUser(u.b->Profile(), false, nullptr), 0u) << "no pair secret without a user";
    // The box has room for one byte of content, so its length is valid and the refusal is due to
    // the table having no user.
    uint8_t sealed[SEALED_BOX_OVERHEAD + 1] = {}, out[1];
    EXPECT_FALSE(fresh.DecryptAnonymousDataToMe(sealed, sizeof(sealed), out));

    // Without a profile the user gets its key's default name.
    ASSERT_TRUE(fresh.SetMyself(mrc_test::SeedOf(9), nullptr));
    uint64_t me = fresh.GetMyself();
    ASSERT_NE(me, 0u);
    EXPECT_EQ(fresh.GetType(me), MRC_CONTACT_USER);
    EXPECT_TRUE(fresh.IsMyself(me));
    rt::String default_name;
    fresh.GetPublicKey(me)->GetDefaultName(default_name);
    EXPECT_EQ(Name(fresh, me), std::string(default_name.Begin(), default_name.GetLength()));

    // The user's own keys: identity and "PublicData" from the seed.
    MrcContacts& a = u.a->book->Table();
    // These values were set up by RelayUsers; the table must give back the same keys that the test
    // user holds.
    EXPECT_EQ(*a.GetPublicKey(a.GetMyself()), u.a->key);
    MrcContactProfile mine;
    ASSERT_TRUE(a.GetProfile(a.GetMyself(), mine));
    EXPECT_EQ(*mine.DataKey, u.a->data_key);
    EXPECT_EQ(std::string(mine.Name, mine.NameLength), "Alice");
    EXPECT_EQ(mine.Gender, 2);
    EXPECT_EQ(mine.Geolocation, 7);

    // Setting the user again drops every entry.
    ASSERT_NE(a.GetContact(u.b->key), 0u);
    ASSERT_TRUE(a.SetMyself(mrc_test::SeedOf(1), nullptr));
    EXPECT_EQ(a.GetContact(u.b->key), 0u);
}

TEST(MrcContacts, AUserCreatedTwiceAndItsGreetingSecret)
{
    RelayUsers u;
    MrcContacts& a = u.a->book->Table();
    MrcContactProfile carol = u.c->Profile();
    const uint8_t greeting[MRC_SECRET_SIZE] = {5, 5, 5};

    uint64_t c = a.CreateUser(carol, false, nullptr);
    ASSERT_NE(c, 0u);
    EXPECT_EQ(a.GetRelationship(c), uint32_t(MRC_RELATION_ADDED));
    EXPECT_EQ(Name(a, c), "Carol");
    // With a greeting only the secret is stored; without, the contact counts as mutual.
    EXPECT_EQ(a.CreateUser(carol, true, greeting), c);
    EXPECT_EQ(a.GetRelationship(c), uint32_t(MRC_RELATION_ADDED));
    ASSERT_NE(a.GetUserGreetingSecret(c), nullptr);
    EXPECT_EQ(a.GetUserGreetingSecret(c)[0], 5);
    // This second plain creation adds the mutual bit, while the first one above gave just ADDED:
    // the same call has a different effect on an entry that already exists.
    EXPECT_EQ(a.CreateUser(carol, false, nullptr), c);
    EXPECT_EQ(a.GetRelationship(c), uint32_t(MRC_RELATION_ADDED | MRC_RELATION_MUTUAL));

    // Known only through a group: no greeting secret.
    a.SetRelationship(c, MRC_RELATION_GROUP_CONTACT);
    EXPECT_EQ(a.GetUserGreetingSecret(c), nullptr);
    // SetRelationship returns the bits that stood before the call, here the value set two steps
    // earlier.
    EXPECT_EQ(a.SetRelationship(c, MRC_RELATION_GROUP_CONTACT | MRC_RELATION_MUTUAL),
              uint32_t(MRC_RELATION_GROUP_CONTACT));
    // The secret is back although no new greeting was passed, so the group-only state hides it and
    // does not erase it.
    EXPECT_NE(a.GetUserGreetingSecret(c), nullptr);
}

TEST(MrcContacts, PairSecretsAndBoxesBelongToOnePair)
{
    RelayUsers u;
    MrcContacts &a = u.a->book->Table(), &b = u.b->book->Table(), &c = u.c->book->Table();
    // Alice and Carol get entries for each other so that Carol's failure to open the box below
    // comes from the wrong pair secret and not from a missing contact.
    uint64_t c_in_a = a.CreateUser(u.c->Profile(), false, nullptr);
    uint64_t a_in_c = c.CreateUser(u.a->Profile(), false, nullptr);
    // Both sides derive the same secret independently. The explicit length of 32 matters because
    // the bytes may contain zeros, which would end a plain C string.
    EXPECT_EQ(std::string((const char*)a.GetSecret(u.b_in_a), 32),
              std::string((const char*)b.GetSecret(u.a_in_b), 32));
    EXPECT_NE(std::string((const char*)a.GetSecret(u.b_in_a), 32),
              std::string((const char*)a.GetSecret(c_in_a), 32));

    uint8_t nonce[BOX_NONCE_SIZE];
    ASSERT_TRUE(a.GetNonce(nonce));
    const uint8_t key[32] = {1, 2, 3};
    // The box takes 16 bytes more than the 32-byte key it carries.
    uint8_t box[48], opened[32];
    ASSERT_TRUE(a.EncryptKeyToUser(u.b_in_a, nonce, key, box));
    ASSERT_TRUE(b.DecryptKeyFromUser(u.a_in_b, nonce, box, opened));
    EXPECT_EQ(std::memcmp(opened, key, 32), 0);
    EXPECT_FALSE(c.DecryptKeyFromUser(a_in_c, nonce, box, opened)) << "another pair's box";
    EXPECT_FALSE(a.DecryptKeyFromUser(0, nonce, box, opened)) << "no contact";

    // Signatures: the user's, verified through the other's entry.
    uint8_t sig[SIGNATURE_SIZE];
    a.SignOnBehalfOfMe(sig, "hello", 5);
    EXPECT_TRUE(b.VerifySignature(u.a_in_b, "hello", 5, sig));
    // Alice's entry for Bob holds Bob's key, so a signature made by Alice must fail against it.
    EXPECT_FALSE(a.VerifySignature(u.b_in_a, "hello", 5, sig));

    // A sealed box to the user's key.
    EC_PublicKey x;
    // The identity key is converted to its X25519 form before sealing, and the table must open the
    // box with the matching private key.
    ASSERT_TRUE(ToX25519(u.a->key, x));
    uint8_t sealed[SEALED_BOX_OVERHEAD + 3];
    ASSERT_TRUE(SealToKey(x, "abc", 3, sealed));
    uint8_t plain[3];
    EXPECT_TRUE(a.DecryptAnonymousDataToMe(sealed, sizeof(sealed), plain));
    EXPECT_FALSE(b.DecryptAnonymousDataToMe(sealed, sizeof(sealed), plain));
}

TEST(MrcContacts, CoJoinFlagsFollowTheGroupsThatHoldAContact)
{
    RelayUsers u;
    MrcContacts& a = u.a->book->Table();
    uint64_t c = a.CreateUser(u.c->Profile(), false, nullptr);
    // Clearing the relationship first makes the group flag the one bit that can appear, so the
    // checks below can compare the whole value.
    a.SetRelationship(c, 0);
    PublicKey stranger = {};
    stranger.Bytes[0] = 0x42; // a member with no user entry
    const uint8_t id1[16] = {1}, id2[16] = {2};
    PublicKey group_key1 = {}, group_key2 = {};
    group_key1.Bytes[1] = 1, group_key2.Bytes[1] = 2;

    // Builds a group owned by Alice, who is at index 0. Its time of 32000 ms lies before the 64000
    // ms used for the membership changes below, which therefore count as newer.
    auto make = [&](const uint8_t* id, const PublicKey& key, std::vector<PublicKey> members)
    {
        MrcContactProfile p;
        p.Name = "group", p.NameLength = 5, p.Key = &key;
        MrcGroupInfo info;
        info.MemberCount = uint8_t(members.size()), info.OwnerIndex = 0, info.Version = 1, info.GroupId = id;
        return a.CreateGroup(p, info, members.data(), nullptr, NetTimestamp::FromMs(1000 * 32), nullptr);
    };
    uint64_t g1 = make(id1, group_key1, {u.a->key, u.c->key, stranger});
    uint64_t g2 = make(id2, group_key2, {u.a->key, u.c->key});
    ASSERT_NE(g1, 0u);
    ASSERT_NE(g2, 0u);
    EXPECT_EQ(a.GetGroup(id1), g1);
    EXPECT_EQ(a.GetType(g1), MRC_CONTACT_TINY_GROUP);
    EXPECT_EQ(a.GetRelationship(g1), uint32_t(MRC_RELATION_GROUP_MEMBER));
    EXPECT_EQ(a.GetGroupMemberIndex(g1, stranger), 2);
    EXPECT_EQ(a.GetGroupMemberIndex(g1, u.b->key), -1);
    MrcGroupMember members[10];
    // The group has three members but the caller asks for two; the limit is respected and the
    // number written is returned.
    ASSERT_EQ(a.GetGroupMembers(g1, members, 2), 2u);
    EXPECT_EQ(*members[1].Key, u.c->key);

    // Taken after both groups exist, so that their creation cannot account for the growth checked
    // below.
    const uint64_t before = a.GetRepositoryRevisionNumber();
    MrcGroupMember listed[3];
    ASSERT_EQ(a.GetGroupMembers(g1, listed, 3), 3u);
    EXPECT_TRUE(a.SetGroupCoJoinContacts(g1, listed, nullptr, nullptr, 3)); // the stranger is skipped
    EXPECT_EQ(a.GetRelationship(c), uint32_t(MRC_RELATION_GROUP_CONTACT));
    EXPECT_GT(a.GetRepositoryRevisionNumber(), before) << "a relationship left 0";

    // Still in the second group: the flag stays. Out of both: it goes.
    MrcGroupMember only_me[1] = {{&u.a->key, {}}};
    MrcGroupInfo shrunk;
    ASSERT_TRUE(a.GetGroupInfo(g1, shrunk));
    shrunk.MemberCount = 1;
    a.SetGroupMembership(g1, shrunk, only_me, NetTimestamp::FromMs(2000 * 32));
    // The membership has to shrink before this call. The flag is dropped when no group holds the
    // contact any more, and a group still listing Carol would keep it. After this first round the
    // second group still does.
    a.UnsetGroupCoJoinContacts(g1, &c, 1);
    EXPECT_EQ(a.GetRelationship(c), uint32_t(MRC_RELATION_GROUP_CONTACT));
    a.SetGroupMembership(g2, shrunk, only_me, NetTimestamp::FromMs(2000 * 32));
    a.UnsetGroupCoJoinContacts(g2, &c, 1);
    EXPECT_EQ(a.GetRelationship(c), 0u);
}

TEST(MrcContacts, GroupsTakeNewerProfilesAndKeepTheirKeysWithASeed)
{
    RelayUsers u;
    MrcContacts& a = u.a->book->Table();
    const uint8_t id[16] = {7};
    MrcRootSecretSeed group_seed = mrc_test::SeedOf(50);
    MrcKeyPair group_pair;
    ASSERT_TRUE(group_seed.DeriveSocialIdKeypair(group_pair));
    MrcContactProfile p;
    // The profile points to the key inside group_pair, so the pair must live as long as the
    // profile is used.
    p.Name = "first", p.NameLength = 5, p.Key = &group_pair.GetPublicKey();
    MrcGroupInfo info;
    info.MemberCount = 1, info.GroupId = id;
    uint64_t g = a.CreateGroup(p, info, &u.a->key, nullptr, NetTimestamp::FromMs(32 * 100), nullptr);
    ASSERT_NE(g, 0u);
    EXPECT_EQ(a.GetLastModified(g), 32 * 100);

    p.Name = "older";
    // 1600 ms is older than the stored 3200 ms: the call still succeeds and returns the handle,
    // but the name stays "first".
    EXPECT_EQ(a.CreateGroup(p, info, &u.a->key, nullptr, NetTimestamp::FromMs(32 * 50), nullptr), g);
    EXPECT_EQ(Name(a, g), "first");
    p.Name = "newer";
    // 6400 ms is newer, so the name is replaced, and the seed passed along gives the table the
    // group's keys.
    EXPECT_EQ(a.CreateGroup(p, info, &u.a->key, nullptr, NetTimestamp::FromMs(32 * 200), &group_seed), g);
    EXPECT_EQ(Name(a, g), "newer");
    // A group created without a seed reads as GROUP_MEMBER; with the seed the value is exactly
    // GROUP_KEYS, so the one state replaces the other.
    EXPECT_EQ(a.GetRelationship(g), uint32_t(MRC_RELATION_GROUP_KEYS));
    MrcContactProfile read;
    ASSERT_TRUE(a.GetProfile(g, read));
    EXPECT_EQ(read.DataKey, nullptr) << "groups have no data key";
    EXPECT_EQ(a.GetContact(group_pair.GetPublicKey()), g);
}

TEST(MrcContacts, ARemovedEntryStaysReadableUntilItsDelayedRelease)
{
    RelayUsers u;
    MrcContacts& a = u.a->book->Table();
    const uint64_t before = a.GetRepositoryRevisionNumber();
    a.RemoveContact(u.b_in_a);
    // Removal has to raise the revision, because the contact points are rebuilt when that number
    // changes.
    EXPECT_GT(a.GetRepositoryRevisionNumber(), before);
    // Lookup by key fails at once, so new readers cannot reach the entry, while a handle taken
    // earlier still works below.
    EXPECT_EQ(a.GetContact(u.b->key), 0u);
    // A reader that took the handle a moment ago still reads the entry (the address sanitizer
    // would see a release at once).
    EXPECT_EQ(a.GetType(u.b_in_a), MRC_CONTACT_USER);
    EXPECT_EQ(*a.GetPublicKey(u.b_in_a), u.b->key);
    // The user's own entry is never released.
    a.RemoveContact(a.GetMyself());
    // Removing the user itself has no effect, so the table does not lose its user this way.
    EXPECT_NE(a.GetMyself(), 0u);
}
} // namespace
