// The tiny-group description: sizes by fields, the fields a budget allows, composing and reading
// back, the names block, and descriptions that run past their bytes.
#include "qmx_net/src/mrc/mrc_tiny_group_info.h"
#include "tests/qmx_net/src/mrc/relay_users.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using namespace jxq;
using Info = MrcAttachmentTinyGroupInfo;
using mrc_test::RelayUsers;

// Composes descriptions of one group held in A's repository and reads them back by laying Info
// straight over the raw bytes, so the vector must outlive the pointer. Group sets up the
// repository, and its Compose sizes, fills and checks a buffer for the fields a test picks. The
// tests compare sizes, contents and the fields a budget selects; the last one feeds Disassemble
// with names blocks written by hand.
const Info* As(const std::vector<uint8_t>& bytes) { return reinterpret_cast<const Info*>(bytes.data()); }

// A's group of A, B and a member without a contact.
struct Group
{
    RelayUsers u;
    PublicKey stranger = {};
    std::vector<PublicKey> keys;
    uint8_t id[16] = {0x10, 0x20};
    MrcKeyPair pair;
    uint64_t handle = 0;
    MrcGroupInfo info;
    MrcGroupMember members[10];
    Group()
    {
        stranger.Bytes[0] = 0x42;
        keys = {u.a->key, u.b->key, stranger};
        // Descriptions list members in key order, so sorted keys let the tests compare
        // GetMembers()[i] with keys[i]. B's index depends on the keys, so the tests look it up by
        // key.
        std::sort(keys.begin(), keys.end());
        mrc_test::SeedOf(70).DeriveSocialIdKeypair(pair);
        MrcContactProfile p;
        p.Name = "Trio", p.NameLength = 4, p.Key = &pair.GetPublicKey(), p.Geolocation = 31,
        p.SocialPreference = 5;
        MrcGroupInfo in;
        in.MemberCount = 3, in.OwnerIndex = 1, in.Version = 4, in.GroupId = id;
        // This one time comes back as LastModified and as each member's JoinTime.
        handle = u.a->Repo().CreateGroup(p, in, keys.data(), nullptr, NetTimestamp::FromMs(96000), nullptr);
        u.a->Repo().GetGroupInfo(handle, info);
        u.a->Repo().GetGroupMembers(handle, members, 10);
    }
    std::vector<uint8_t> Compose(uint16_t fields)
    {
        MrcContactsRepository& r = u.a->Repo();
        std::vector<uint8_t> out(Info::ComposeSize(r, handle, info, members, fields));
        EXPECT_EQ(Info::Compose(r, handle, info, members, fields, out.data(), uint32_t(out.size())),
                  out.size());
        // A refused call gives 0, not a shortened length. The buffer is returned after this call,
        // so the content checks also cover what the refusal left in it.
        EXPECT_EQ(Info::Compose(r, handle, info, members, fields, out.data(), uint32_t(out.size()) - 1), 0u)
            << "never past its room";
        return out;
    }
};

TEST(MrcTinyGroupInfo, SizesByFields)
{
    Group g;
    // Names: "Trio", then per member in key order the contact's name: Bob's, and empty for A (no
    // contact of its own) and the stranger.
    const size_t names_all = 2 + (4 + 1) + (0 + 1) + (3 + 1) + (0 + 1);
    // The fixed part takes 27 bytes, the member list 36 plus 70 for each of 3 members, and a names
    // block 2 for its length plus each name with a terminator. All names come to 2 + 5 + 1 + 4 + 1
    // = 13, so that description has 286 bytes.
    struct Case
    {
        uint16_t fields;
        size_t size;
    } cases[] = {
        {0, 27},
        {Info::MEMBER_LIST, 27 + 36 + 210},
        {Info::MEMBER_LIST | Info::GROUP_NAME, 27 + 36 + 210 + 2 + 5},
        {Info::MEMBER_LIST | Info::ALL_NAMES, 27 + 36 + 210 + names_all},
        {Info::GROUP_NAME, 27 + 2 + 5},
    };
    for(const Case& c : cases)
    {
        std::vector<uint8_t> d = g.Compose(c.fields);
        EXPECT_EQ(d.size(), c.size) << c.fields;
        EXPECT_EQ(As(d)->GetSize(d.data() + d.size()), c.size) << c.fields;
        // GetSize takes the end of the readable bytes and answers 0 when even one byte is missing.
        EXPECT_EQ(As(d)->GetSize(d.data() + d.size() - 1), 0u) << c.fields;
        EXPECT_EQ(As(d)->Fields, c.fields);
    }
}

TEST(MrcTinyGroupInfo, ComposedFieldsReadBack)
{
    Group g;
    std::vector<uint8_t> d = g.Compose(Info::MEMBER_LIST | Info::ALL_NAMES);
    const Info* t = As(d);
    EXPECT_EQ(std::memcmp(t->GroupId, g.id, 16), 0);
    EXPECT_EQ(t->LastModified.GetMs(), 96000);
    EXPECT_EQ(t->Geolocation, 31);
    EXPECT_EQ(t->SocialPreference, 5);
    EXPECT_EQ(t->GetMemberList()->Version, 4);
    EXPECT_EQ(t->GetMemberList()->OwnerIndex, 1);
    EXPECT_EQ(t->GetMemberList()->Count, 3);
    EXPECT_EQ(std::memcmp(t->GetMemberList()->GroupKey, g.pair.GetPublicKey().Bytes, 32), 0);
    for(uint32_t i = 0; i < 3; i++)
    {
        EXPECT_EQ(std::memcmp(t->GetMembers()[i].Key, g.keys[i].Bytes, 32), 0);
        EXPECT_EQ(t->GetMembers()[i].JoinTime.GetMs(), 96000);
        const bool is_b = g.keys[i] == g.u.b->key;
        PublicKey data;
        std::memcpy(data.Bytes, t->GetMembers()[i].DataKey, 32);
        EXPECT_EQ(data, is_b ? g.u.b->data_key : PublicKey{})
            << "a data key only for a member with a contact";
    }
    rt::String_Ref group, names[3];
    ASSERT_TRUE(t->GetNames()->Disassemble(group, names, 3));
    EXPECT_EQ(std::string(group.Begin(), group.GetLength()), "Trio");
    for(uint32_t i = 0; i < 3; i++)
        EXPECT_EQ(std::string(names[i].Begin(), names[i].GetLength()), g.keys[i] == g.u.b->key ? "Bob" : "");

    // With the member list and the group name only, the names block follows the members, and
    // whatever comes next starts after it.
    std::vector<uint8_t> named = g.Compose(Info::MEMBER_LIST | Info::GROUP_NAME);
    // GetSize must stop at 27 + 36 + 210 + 2 + 5 = 280 although 281 bytes are readable, so index
    // 280 finds this byte.
    named.push_back(0xEE);
    const Info* n = As(named);
    ASSERT_EQ(reinterpret_cast<const uint8_t*>(n->GetNames()), named.data() + 27 + 36 + 210);
    EXPECT_EQ(n->GetNames()->Length, 5);
    EXPECT_EQ(named[n->GetSize(named.data() + named.size())], 0xEE);
    ASSERT_TRUE(n->GetNames()->Disassemble(group, names, 3));
    EXPECT_EQ(std::string(group.Begin(), group.GetLength()), "Trio");
    // One entry still held "Bob" from the first block, so zero lengths show that entries are
    // emptied when the block ends after the group's name.
    EXPECT_EQ(names[0].GetLength() + names[1].GetLength() + names[2].GetLength(), 0u);
}

TEST(MrcTinyGroupInfo, TheBudgetChoosesTheFields)
{
    Group g;
    // n = 3: the list needs 70 n + 7 = 217; with all names 70 n + 10 + names (4 + 1 + 4 + 1) =
    // 230, with the group's name 70 n + 10 + 4 = 224.
    struct Case
    {
        // The budgets are 56 below the full sizes for the same fields: the list alone is 273 bytes
        // but asks for 217. The group's name adds 2 bytes of length, 4 letters and a terminator,
        // giving 224. All names include the group's, so 230 gives 3 and not 7.
        uint32_t budget;
        uint16_t fields;
    } cases[] = {
        {0, 0}, {216, 0}, {217, 1}, {223, 1}, {224, 5}, {229, 5}, {230, 3}, {3000, 3},
    };
    for(const Case& c : cases)
        EXPECT_EQ(Info::DetermineComposeFields(g.u.a->Repo(), g.handle, g.info, g.members, c.budget),
                  c.fields)
            << c.budget;
}

TEST(MrcTinyGroupInfo, NamesBlocksThatEndEarlyOrRunPast)
{
    auto block = [](const std::string& names)
    {
        std::vector<uint8_t> b(2 + names.size());
        uint16_t n = uint16_t(names.size());
        std::memcpy(b.data(), &n, 2);
        std::memcpy(b.data() + 2, names.data(), names.size());
        return b;
    };
    struct Case
    {
        std::string names;
        uint32_t count;
        // A group name without a terminator passes only when no members are asked for. If its
        // terminator ends the block, all members are empty; once a member name follows, every
        // member needs one with its terminator.
        bool ok;
        // Compared only when ok is true; a refused block is checked for its group name alone.
        std::vector<std::string> members;
        std::string group;
    } cases[] = {
        {std::string("G\0a\0b\0", 6), 2, true, {"a", "b"}, "G"},
        {std::string("G\0", 2), 2, true, {"", ""}, "G"}, // the group's name ends the block
        {std::string("G\0a\0b", 5), 2, false, {"a", ""}, "G"},
        {std::string("G\0a\0", 4), 2, false, {"a", ""}, "G"},
        {std::string("G", 1), 0, true, {}, "G"},
        {std::string("G", 1), 1, false, {""}, "G"},
        {std::string("", 0), 0, true, {}, ""},
    };
    for(const Case& c : cases)
    {
        std::vector<uint8_t> b = block(c.names);
        rt::String_Ref group, members[2];
        EXPECT_EQ(reinterpret_cast<const Info::AllNames*>(b.data())->Disassemble(group, members, c.count),
                  c.ok)
            << c.names.size();
        EXPECT_EQ(std::string(group.Begin(), group.GetLength()), c.group);
        for(uint32_t i = 0; c.ok && i < c.count; i++)
            EXPECT_EQ(std::string(members[i].Begin(), members[i].GetLength()), c.members[i]);
    }
}
} // namespace
