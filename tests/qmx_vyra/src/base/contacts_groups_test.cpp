// Tiny groups: made by the user and brought to the user's other device, their control contents
// byte for byte, renames, members added and removed, leaving and dismissing as the other members'
// relays check them, befriending co-members, and the relay's group slots over the book.
#include "qmx_vyra/src/base/contacts.h"

#include "qmx_vyra/src/base/contact_greeting.h"
#include "qmx_vyra/src/base/contact_keys.h"
#include "tests/qmx_vyra/support/book_records.h"
#include "tests/qmx_vyra/support/book_relay_user.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace osn;
using vyra_testing::BookRelayUser;
using vyra_testing::TestUser;

namespace
{
// The length comes from the reference itself, so the text needs no terminator.
std::string Text(const rt::String_Ref& text) { return std::string(text.Begin(), text.GetLength()); }
// Holds raw record bytes in a string, zeros included, so that expected messages can be joined with
// + and compared whole.
std::string Bytes(const void* data, size_t size) { return std::string(static_cast<const char*>(data), size); }

// The person of that seed byte, added from a greeting with that name.
osn_contact AddPerson(Contacts& book, uint8_t user, const std::string& name)
{
    // Zeroed first, because the lines below fill in part of the greeting and the book reads it by
    // its size.
    jxq::MrcAttachmentGreeting greeting = {};
    std::memcpy(greeting.PublicKey, TestUser(user).Address().Bytes, 32);
    std::memset(greeting.DataKey, user, 32);
    // The size counts the name on top of a fixed 69: "bob" gives 72. The name is copied without a
    // terminator, so this is what tells its length.
    greeting.Size = uint8_t(69 + name.size());
    std::memcpy(greeting.Name, name.data(), name.size());
    return book.AddUserByGreeting(greeting);
}

// Each knows the other as a mutual contact.
void Befriend(BookRelayUser& a, BookRelayUser& b)
{
    jxq::MrcAttachmentGreeting greeting;
    // Each side's greeting is made from the other book's own CONTACT_MYSELF record, so the keys
    // are the ones the relays really use.
    FillGreeting(*static_cast<const Contact*>(b.book.GetContact(CONTACT_MYSELF)), 16, greeting);
    // A fatal assertion leaves this helper and not the test that called it, so a failure here lets
    // the test run on.
    ASSERT_GE(a.book.AddUserByGreeting(greeting), CONTACT_FIRST_DRAWN);
    FillGreeting(*static_cast<const Contact*>(a.book.GetContact(CONTACT_MYSELF)), 16, greeting);
    ASSERT_GE(b.book.AddUserByGreeting(greeting), CONTACT_FIRST_DRAWN);
    // Whatever adding the contacts sent is dropped, so that a later TakeSent answers the message
    // the test itself caused.
    a.sent.clear(), b.sent.clear();
    a.relay.UpdateContactPoints(true), b.relay.UpdateContactPoints(true);
}

// Null both for a handle the book does not know and for a record of another kind. The cast holds
// because the kind is compared first.
const ContactGroup* GroupOf(const Contacts& book, osn_contact handle)
{
    const ContactBase* record = book.GetContact(handle);
    return record && record->GetKind() == CONTACT_GROUP ? static_cast<const ContactGroup*>(record) : nullptr;
}

// Goes through the list's id index and not through a handle, so a test can find the group in a
// second user's book.
const ContactGroup* GroupById(const Contacts& book, const uint8_t id[16])
{
    GroupId key;
    std::memcpy(key.Bytes, id, 16);
    Contacts::Snapshot snapshot(book.GetList());
    return snapshot->ByGroupId.get(key);
}

// Answers -1 when the book has no contact at that user's address.
osn_contact HandleOf(const Contacts& book, uint8_t user)
{
    const Contact* person = book.GetContact(TestUser(user).Address());
    return person ? osn_contact(person->Handle) : -1;
}
} // namespace

TEST(Groups, ANewGroupIsOwnedNamedAndSortedAndReachesTheUsersOtherDevice)
{
    // Both are user 1, so the second can open what the first sends to the user's own devices. It
    // starts with an empty book.
    BookRelayUser alice(1), alice_elsewhere(1);
    const osn_contact bob = AddPerson(alice.book, 2, "bob"), carol = AddPerson(alice.book, 3, "carol");
    // Adding people may have sent messages; without this, TakeSent below could answer one of those
    // instead of the new group's.
    alice.sent.clear();
    const osn_contact members[] = {bob, carol};
    const osn_contact handle = alice.book.CreateNewGroup(members, 2);
    const ContactGroup* group = GroupOf(alice.book, handle);
    ASSERT_NE(group, nullptr);
    // No name was passed, so the group takes one from its members: the user's own name first, then
    // the others, joined by commas.
    EXPECT_EQ(Text(group->GetName()), "tester,bob,carol");
    // The owner's copy reads 0x0200. In the rename test below, a member's copy reads 0x0100, and
    // 0x0300 after the owner dismisses the group.
    EXPECT_EQ(group->GetRelationship(), 0x0200);
    EXPECT_EQ(int(group->GroupFlags), 0x03);
    // Two were passed and the user is counted in, which makes three.
    EXPECT_EQ(int(group->MemberCount), 3);
    EXPECT_EQ(int(group->Info.gender), -1);
    // Compares neighbours, here (0,1) and (1,2). The strict order also rules out a member listed
    // twice.
    for(int i = 0; i + 1 < group->MemberCount; i++)
        EXPECT_TRUE(AddressLess(group->GetMembers()[i].Address, group->GetMembers()[i + 1].Address));
    // The list is sorted by address, so the owner can stand anywhere in it and is found through
    // OwnerIndex, not by being first.
    EXPECT_TRUE(group->IsMember(group->OwnerIndex, alice.social.GetMyAddress()));
    jxq::MrcRootSecretSeed seed;
    // The seed is kept hidden in the record and has to be revealed before it can be compared or
    // used.
    ASSERT_TRUE(ContactKeys::RevealSeed(ContactKeys::Place(*group), seed));
    EXPECT_EQ(int(seed.Bytes[27]), 0);
    jxq::MrcKeyPair pair;
    ASSERT_TRUE(seed.DeriveSocialIdKeypair(pair));
    // The group's address is the public key of the pair its seed gives, so the two must always be
    // made together: a seed that does not lead to the address would fail here.
    EXPECT_EQ(0, std::memcmp(group->Address, pair.GetPublicKey().Bytes, 32));
    // Both bits of 0x000C must be set on the chosen members. The mask leaves out other bits, which
    // the earlier greeting may have set.
    for(osn_contact person : members)
        EXPECT_EQ(static_cast<const Contact*>(alice.book.GetContact(person))->GetRelationship() & 0x000C,
                  0x000C);

    // 0x3000 to the user's own devices: the group, its id, its seed and the others only.
    const std::string envelope = alice.TakeSent();
    // 32 bytes of address, 16 of id, 28 of seed and one count byte, then 64 bytes for each other
    // member: 77 + 2 * 64 = 205. The count is 2 and not 3, as the user is left out.
    std::string expected =
        Bytes(group->Address, 32) + Bytes(group->GroupId, 16) + Bytes(seed.Bytes, 28) + '\x02';
    for(osn_contact person : members)
        expected += Bytes(static_cast<const Contact*>(alice.book.GetContact(person))->Address, 64);
    // The opened content carries a leading \x01 byte before the message's own layout.
    EXPECT_EQ(alice_elsewhere.SealedContent(envelope), '\x01' + expected);

    ASSERT_NE(alice_elsewhere.Receive(envelope), nullptr);
    const ContactGroup* copy = GroupById(alice_elsewhere.book, group->GroupId);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(osn_contact(copy->Handle), handle); // the same identity, the same handle
    EXPECT_EQ(0, std::memcmp(copy->Address, group->Address, 32));
    EXPECT_EQ(int(copy->MemberCount), 3);
    EXPECT_EQ(int(copy->GroupFlags), 0x03);
    jxq::MrcRootSecretSeed copied_seed;
    ASSERT_TRUE(ContactKeys::RevealSeed(ContactKeys::Place(*copy), copied_seed));
    EXPECT_EQ(0, std::memcmp(copied_seed.Bytes, seed.Bytes, 28));
    EXPECT_GE(HandleOf(alice_elsewhere.book, 2), CONTACT_FIRST_DRAWN); // the members became contacts
}

TEST(Groups, TenMembersAtMostAndTheNameCut)
{
    BookRelayUser alice(1);
    std::vector<osn_contact> others;
    // Ten others with names of twelve equal letters: user 2 is "cccccccccccc" and user 11 is all
    // "l". Long names make the joined name overflow.
    for(uint8_t user = 2; user <= 11; user++)
        others.push_back(AddPerson(alice.book, user, std::string(12, char('a' + user))));
    // Ten others and the user would be eleven, so the whole call is refused with -1 and no shorter
    // group is made.
    EXPECT_EQ(alice.book.CreateNewGroup(others.data(), 10), -1);
    // The user belongs to the group anyway; naming CONTACT_MYSELF among the others is refused, not
    // skipped.
    const osn_contact with_me[] = {others[0], CONTACT_MYSELF};
    EXPECT_EQ(alice.book.CreateNewGroup(with_me, 2), -1);
    // Nine others and the user fill the group exactly. The full name would be 6 + 9 * 13 = 123
    // bytes and is cut to 29 + 5 + 29 = 63.
    const osn_contact handle = alice.book.CreateNewGroup(others.data(), 9);
    const ContactGroup* group = GroupOf(alice.book, handle);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(int(group->MemberCount), 10);
    // "tester" and nine names of 12, joined by commas: its first 29 bytes, " ... ", its last 29.
    EXPECT_EQ(Text(group->GetName()), "tester,cccccccccccc,ddddddddd ... iii,jjjjjjjjjjjj,kkkkkkkkkkkk");
    // The tenth other person is a known contact, but the group is already full.
    EXPECT_FALSE(alice.book.AdjustGroupParticipants(handle, &others[9], 1, true));
}

TEST(Groups, MembersHearRenamesAndTheOwnerCheckedLeavesAndDismissals)
{
    BookRelayUser alice(1), bob(2);
    Befriend(alice, bob);
    const osn_contact bob_in_alice = HandleOf(alice.book, 2);
    const osn_contact handle = alice.book.CreateNewGroup(&bob_in_alice, 1);
    const ContactGroup* group = GroupOf(alice.book, handle);
    ASSERT_NE(group, nullptr);
    // The message about the new group is thrown away, so the rename below is the first Bob's relay
    // hears of it.
    alice.sent.clear();

    // Both users are called "tester", so this is the name the group already has. The call
    // succeeds, yet sends nothing.
    EXPECT_TRUE(alice.book.SetGroupProfile(handle, R"({"name":"tester,tester"})"));
    EXPECT_TRUE(alice.sent.empty()); // nothing changed
    // A value out of range refuses the whole change, as does the overlong name after it; had
    // either been applied, the rename below would not be the first message.
    EXPECT_FALSE(alice.book.SetGroupProfile(handle, R"({"location":40000})"));
    EXPECT_FALSE(alice.book.SetGroupProfile(handle, "{\"name\":\"" + std::string(65, 'x') + "\"}"));
    EXPECT_TRUE(alice.book.SetGroupProfile(handle, R"({"name":"club","location":12})"));
    const std::string rename = alice.TakeSent();
    // The lengths are given because the literals hold zero bytes: without the 5, the string would
    // end after \x05. The location 12 appears as \x00\x0C, high byte first, and the 4 before
    // "club" is the length of the name.
    const std::string expected = std::string("\x05\x00\x0C\x00\x00", 5) + char(group->GetSocialFlag()) +
                                 std::string("\x00\x04", 2) + "club";
    EXPECT_EQ(bob.SealedContent(rename), '\x01' + expected);
    EXPECT_EQ(Text(group->GetName()), "club");
    EXPECT_EQ(int(group->Info.location), 12);

    // Bob's relay makes the group from the description every group message carries.
    ASSERT_NE(bob.Receive(rename), nullptr);
    const ContactGroup* bobs = GroupById(bob.book, group->GroupId);
    ASSERT_NE(bobs, nullptr);
    // Bob is a plain member: 0x0100 and flags 0x01, against 0x0200 and 0x03 in the owner's copy.
    EXPECT_EQ(bobs->GetRelationship(), 0x0100);
    EXPECT_EQ(int(bobs->GroupFlags), 0x01);
    osn_contact listed[10];
    // Room for one with two members answers 0, not a shortened list.
    EXPECT_EQ(bob.book.GetGroupParticipants(bobs->Handle, listed, 1), 0);
    ASSERT_EQ(bob.book.GetGroupParticipants(bobs->Handle, listed, 10), 2);
    EXPECT_EQ(listed[0], HandleOf(bob.book, 1)); // the owner first
    EXPECT_EQ(listed[1], CONTACT_MYSELF);

    // The flag must match the caller's part: the owner may not leave with false, and a member may
    // not dismiss with true.
    EXPECT_FALSE(alice.book.LeaveGroup(handle, false)); // the owner dismisses instead
    EXPECT_FALSE(bob.book.LeaveGroup(bobs->Handle, true));
    EXPECT_TRUE(alice.book.LeaveGroup(handle, true));
    ASSERT_NE(bob.Receive(alice.TakeSent(), 2), nullptr);
    // Looked up again by id, because the relay may have put a new record in place of the one bobs
    // points to.
    EXPECT_EQ(GroupById(bob.book, group->GroupId)->GetRelationship(), 0x0300);
}

TEST(Groups, AMemberWhoLeavesIsTakenOutByTheOwnersRelay)
{
    BookRelayUser alice(1), bob(2);
    Befriend(alice, bob);
    const osn_contact bob_in_alice = HandleOf(alice.book, 2);
    // Carol is in the group so that two members are left once Bob is gone.
    const osn_contact carol = AddPerson(alice.book, 3, "carol");
    const osn_contact members[] = {bob_in_alice, carol};
    const osn_contact handle = alice.book.CreateNewGroup(members, 2);
    const ContactGroup* group = GroupOf(alice.book, handle);
    alice.sent.clear();
    // The rename is how the group gets into Bob's book; the message sent at creation was dropped
    // above.
    ASSERT_TRUE(alice.book.SetGroupProfile(handle, R"({"name":"club"})"));
    ASSERT_NE(bob.Receive(alice.TakeSent()), nullptr);
    const ContactGroup* bobs = GroupById(bob.book, group->GroupId);
    ASSERT_NE(bobs, nullptr);
    // Bob's book only sends word of the leaving here. The member list in Alice's book changes when
    // her relay receives it.
    EXPECT_TRUE(bob.book.LeaveGroup(bobs->Handle, false));
    ASSERT_NE(alice.Receive(bob.TakeSent(), 3), nullptr);
    const ContactGroup* after = GroupById(alice.book, group->GroupId);
    ASSERT_NE(after, nullptr);
    // The member list shrinks from three to two, but the handle must stay, since callers hold on
    // to it.
    EXPECT_EQ(osn_contact(after->Handle), handle);
    EXPECT_EQ(int(after->MemberCount), 2);
    EXPECT_EQ(after->FindMember(bob.social.GetMyAddress()), -1);
}

TEST(Groups, AddingRemovingAndBefriendingAreCheckedAndSent)
{
    BookRelayUser alice(1), bob(2);
    Befriend(alice, bob);
    const osn_contact bob_in_alice = HandleOf(alice.book, 2);
    const osn_contact carol = AddPerson(alice.book, 3, "carol"), dave = AddPerson(alice.book, 4, "dave");
    const osn_contact members[] = {bob_in_alice, carol};
    const osn_contact handle = alice.book.CreateNewGroup(members, 2);
    alice.sent.clear();

    EXPECT_FALSE(alice.book.AdjustGroupParticipants(handle, &dave, 1, false)); // not a member
    const osn_contact myself = CONTACT_MYSELF;
    // The owner cannot be taken out this way; leaving and dismissing go through LeaveGroup.
    EXPECT_FALSE(alice.book.AdjustGroupParticipants(handle, &myself, 1, false));
    EXPECT_TRUE(alice.book.AdjustGroupParticipants(handle, &dave, 1, true));
    const Contact* dave_record = static_cast<const Contact*>(alice.book.GetContact(dave));
    // An added member is sent as the 64 bytes that start at the record's address, after \x01\x01.
    EXPECT_EQ(bob.SealedContent(alice.TakeSent()), "\x01\x01" + Bytes(dave_record->Address, 64));
    EXPECT_EQ(int(GroupOf(alice.book, handle)->MemberCount), 3); // until the relay brings it back
    EXPECT_TRUE(alice.book.AdjustGroupParticipants(handle, &carol, 1, false));
    // A removal names the member by one byte, the position in the list. The index can still be
    // read after the call, because the book's own list has not changed yet.
    const int index = GroupOf(alice.book, handle)->FindMember(TestUser(3).Address());
    EXPECT_EQ(bob.SealedContent(alice.TakeSent()), std::string("\x01\x01", 2) + char(index));

    // Befriending: at most 3072 bytes, a member who allows it (flag 0x08).
    auto* carol_record = const_cast<Contact*>(static_cast<const Contact*>(alice.book.GetContact(carol)));
    // Carol is a member, but her record lacks flag 0x08, so the request is refused until the next
    // line sets it.
    EXPECT_FALSE(alice.book.AddCojoinContactAsFriend(carol, handle, "hello"));
    carol_record->SetSocialFlag(carol_record->GetSocialFlag() | 0x08);
    EXPECT_FALSE(alice.book.AddCojoinContactAsFriend(carol, handle, std::string(3073, 't')));
    // The message adding Dave was sent, but the list in the book still holds the three members it
    // began with, so he does not count as one.
    EXPECT_FALSE(alice.book.AddCojoinContactAsFriend(dave, handle, "not a member"));
    // Set to a known value so that the effect shows: the request adds bit 0x0002 and turns 0x000C
    // into 0x000E.
    carol_record->SetRelationship(0x000C);
    EXPECT_TRUE(alice.book.AddCojoinContactAsFriend(carol, handle, "hello"));
    EXPECT_EQ(carol_record->GetRelationship(), 0x000E);
    const ContactGroup* group = GroupOf(alice.book, handle);
    // The group's address tells where the two know each other from. The text length 5 follows low
    // byte first, unlike the numbers in a rename.
    EXPECT_EQ(alice.SealedContent(alice.TakeSent()),
              '\x01' + Bytes(group->Address, 32) + std::string("\x05\x00", 2) + "hello");
}

TEST(Groups, GroupSlotsOverTheBook)
{
    vyra_testing::FakeSocialNode node;
    Contacts book(node);
    ASSERT_TRUE(book.Init(false, 0));
    ContactsRepository repository(book, node);
    // Users 2 and 9 are in the group but not in the book, which is why the participants below come
    // out as -1 for both.
    const osn_contact unknown_member =
        book._InsertContact(vyra_testing::MakeGroup(node, 30, {1, 2, 9}))->Handle;
    const ContactGroup* group = GroupOf(book, unknown_member);
    const uint64_t id = ContactsRepository::IdOf(group);
    const uint8_t group_id[16] = {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30};
    EXPECT_EQ(repository.GetGroup(group_id), id);
    jxq::MrcGroupInfo info;
    ASSERT_TRUE(repository.GetGroupInfo(id, info));
    EXPECT_EQ(int(info.MemberCount), 3);
    // The pointers are compared, not the bytes: the info refers to the id inside the record, so it
    // is good only as long as that record lives.
    EXPECT_EQ(info.GroupId, group->GroupId);
    jxq::MrcGroupMember members[10];
    ASSERT_EQ(repository.GetGroupMembers(id, members, 10), 3u);
    // The key is handed out as a pointer, so it has to be aligned for reading as 32-bit words.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(members[0].Key) % alignof(uint32_t), 0u);
    EXPECT_EQ(0, std::memcmp(members[2].Key->Bytes, TestUser(9).Address().Bytes, 32));
    // Here a short buffer gets as many members as fit, while GetGroupParticipants answers 0 in
    // that case.
    EXPECT_EQ(repository.GetGroupMembers(id, members, 2), 2u);
    EXPECT_EQ(repository.GetGroupMemberIndex(id, TestUser(2).identity.GetPublicKey()), 1);
    EXPECT_EQ(repository.GetGroupMemberIndex(id, TestUser(5).identity.GetPublicKey()), -1);
    // The id is valid but belongs to a person, so there is no group info to give.
    EXPECT_FALSE(repository.GetGroupInfo(ContactsRepository::IdOf(book.GetContact(CONTACT_MYSELF)), info));
    osn_contact listed[10];
    ASSERT_EQ(book.GetGroupParticipants(unknown_member, listed, 10), 3);
    EXPECT_EQ(listed[0], CONTACT_MYSELF);
    EXPECT_EQ(listed[1], -1);
    EXPECT_EQ(listed[2], -1);

    // Eleven members are refused; a member that is a community fails and changes nothing.
    std::vector<jxq::PublicKey> keys;
    // Users 2 to 12, eleven keys. keys[0] is user 2 and keys[1] is user 3, which the cases below
    // rely on.
    for(uint8_t user = 2; user <= 12; user++)
        keys.push_back(TestUser(user).identity.GetPublicKey());
    jxq::MrcContactProfile profile;
    const TestUser group_user(40);
    profile.Key = &group_user.identity.GetPublicKey();
    jxq::MrcGroupInfo eleven;
    eleven.MemberCount = 11, eleven.GroupId = group_id;
    EXPECT_EQ(repository.CreateGroup(profile, eleven, keys.data(), keys.data(), {}, nullptr), 0u);
    // A group's key that names one of its members, or a record of another kind, is refused.
    const ContactCommunity* community = static_cast<const ContactCommunity*>(
        book._InsertContact(vyra_testing::MakeCommunity(node, 41, false, false)));
    jxq::MrcGroupInfo two;
    two.MemberCount = 2, two.GroupId = group_id;
    jxq::PublicKey community_address;
    std::memcpy(community_address.Bytes, community->Address, 32);
    // The two members would be users 2 and 3. First the group's key is user 3's own, then the
    // address of the community in the book.
    for(const jxq::PublicKey* key : {&keys[1], &community_address})
    {
        profile.Key = key;
        EXPECT_EQ(repository.CreateGroup(profile, two, keys.data(), keys.data(), {}, nullptr), 0u);
    }
    // The refused calls must not leave their members behind as contacts.
    EXPECT_EQ(book.GetContact(TestUser(2).Address()), nullptr);
    jxq::MrcGroupMember with_community[2];
    jxq::PublicKey community_key;
    std::memcpy(community_key.Bytes, community->Address, 32);
    // The good entry comes first, so a call that added members one by one before finding the
    // community would be caught by the two checks after it.
    with_community[0].Key = &keys[0], with_community[1].Key = &community_key;
    const int64_t revision = book.GetRevision();
    EXPECT_FALSE(repository.SetGroupCoJoinContacts(id, with_community, keys.data(), nullptr, 2));
    EXPECT_EQ(book.GetContact(TestUser(2).Address()), nullptr);
    EXPECT_EQ(book.GetRevision(), revision);
    // The same array with a count of 1 stops before the community, and user 2 is now added.
    EXPECT_TRUE(repository.SetGroupCoJoinContacts(id, with_community, keys.data(), nullptr, 1));
    const Contact* made = book.GetContact(TestUser(2).Address());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetRelationship(), 0x000C);

    // A co-member who left: still listed by a group the user belongs to, so still a co-member;
    // once no such group lists the person, bit 0x0004 goes.
    const uint64_t made_id = ContactsRepository::IdOf(made);
    repository.UnsetGroupCoJoinContacts(id, &made_id, 1);
    EXPECT_EQ(made->GetRelationship(), 0x000C);
    // Set directly on the record, with the member list untouched: user 2 is still listed, but the
    // user no longer belongs to the group. That alone turns 0x000C into 0x0008.
    const_cast<ContactGroup*>(group)->SetRelationship(0x0400);
    repository.UnsetGroupCoJoinContacts(id, &made_id, 1);
    EXPECT_EQ(made->GetRelationship(), 0x0008);
    book.Term();
    // Flushed after Term, while the node and the book are still in scope, so that records whose
    // release was put off go now.
    os::_details::GarbageBin().Flush();
}
